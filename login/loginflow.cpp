#include "login/loginflow.h"

#include "login/addresstext.h"
#include "login/connectionsettings.h"
#include "login/qtalvlogin.h"
#include "ssh/sshconnection.h"

bool askAndConnect(QTalvLogin &dialog, ConnectionSettings &values, SshConnection &connection)
{
    while (dialog.exec() == QDialog::Accepted) {
        const HostAndPort address = splitAddress(dialog.address());
        values.host = address.host;
        values.port = address.port;
        values.user = dialog.user();
        values.password = dialog.password();
        values.save();
        if (connection.connectTo(values.host, values.port, values.user, values.password)) {
            dialog.setStatusText(QString());
            return true;
        }
        dialog.setStatusText(connection.failureReason());
    }
    return false;
}
