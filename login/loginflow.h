#pragma once

class ConnectionSettings;
class QTalvLogin;
class SshConnection;

// Asks with the login dialog until a login succeeds or the user cancels. Each try
// runs while the dialog stays open: it says so, and Cancel gives the try up. The
// values are saved once a login has succeeded; a failed try shows its reason in the
// dialog and saves nothing.
bool askAndConnect(QTalvLogin &dialog, ConnectionSettings &values, SshConnection &connection);
