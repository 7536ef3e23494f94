#include "login/loginflow.h"

#include "login/addresstext.h"
#include "login/connectionsettings.h"
#include "login/qtalvlogin.h"
#include "ssh/sshconnection.h"

bool askAndConnect(QTalvLogin &dialog, ConnectionSettings &values, SshConnection &connection)
{
    QObject context;
    dialog.holdAccept(true);
    dialog.setKey(values.keyFile, values.keyPassphrase);
    QObject::connect(&dialog, &QTalvLogin::loginRequested, &context, [&] {
        const HostAndPort address = splitAddress(dialog.address());
        dialog.setConnecting(true);
        connection.setLoginKey(dialog.keyFile(), dialog.keyPassphrase());
        connection.connectTo(address.host, address.port, dialog.user(), dialog.password());
    });
    QObject::connect(&connection, &SshConnection::connected, &context, [&] {
        if (!dialog.isConnecting())
            return;
        // Only values that got in are kept: a mistyped password never replaces the
        // one that works.
        const HostAndPort address = splitAddress(dialog.address());
        values.host = address.host;
        values.port = address.port;
        values.user = dialog.user();
        values.password = dialog.password();
        values.keyFile = dialog.keyFile();
        values.keyPassphrase = dialog.keyPassphrase();
        values.save();
        dialog.setConnecting(false);
        dialog.setStatusText(QString());
        dialog.acceptLogin();
    });
    QObject::connect(&connection, &SshConnection::connectFailed, &context, [&](const QString &reason) {
        if (!dialog.isConnecting())
            return;
        dialog.setConnecting(false);
        dialog.setStatusText(reason);
    });
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (dialog.isConnecting()) {
        dialog.setConnecting(false);
        connection.cancelConnecting();
    }
    dialog.holdAccept(false);
    return accepted && connection.isConnected();
}
