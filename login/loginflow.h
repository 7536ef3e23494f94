#pragma once

class ConnectionSettings;
class QTalvLogin;
class SshConnection;

// Asks with the login dialog and tries to connect until a try succeeds or the
// user cancels. The values are saved after every accepted dialog, before any
// network activity; a failed try shows its reason when the dialog comes back.
bool askAndConnect(QTalvLogin &dialog, ConnectionSettings &values, SshConnection &connection);
