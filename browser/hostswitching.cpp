// Logging in again from the window: after a reconnect the host refused, and to
// another exchange host without leaving the program.
#include "browser/qtdaradorirav.h"
#include "browser/statusline.h"
#include "ui_qtdaradorirav.h"

#include "login/loginflow.h"
#include "login/qtalvlogin.h"
#include "player/sshplayer.h"
#include "ssh/sshconnection.h"

void QTDaraDorirav::attachConnection()
{
    // Queued: the session may fail inside the audio output's pull, where playback
    // must not be stopped.
    connect(connection, &SshConnection::broken, this, &QTDaraDorirav::connectionBroken, Qt::QueuedConnection);
    connect(connection, &SshConnection::connected, this, &QTDaraDorirav::reconnected);
    connect(connection, &SshConnection::connectFailed, this, &QTDaraDorirav::reconnectFailed);
}

void QTDaraDorirav::askForLogin(SshConnection &target, const QString &reason, std::function<void(bool, QString)> done)
{
    pendingLogin = new WindowLogin(target, reason, this);
    connect(pendingLogin, &WindowLogin::finished, this, [this, done = std::move(done)](bool connected) {
        const QString typedAddress = pendingLogin->address();
        pendingLogin->deleteLater();
        pendingLogin = nullptr;
        done(connected, typedAddress);
        updateActions();
    });
    pendingLogin->start();
    updateActions();
}

void QTDaraDorirav::on_switchHostButton_clicked()
{
    if (pendingLogin)
        return;
    stopPlayback();
    cancelWork();
    // The session in use stays as it is until the new one is up: giving the switch
    // up leaves the window as it was.
    switchCandidate = std::make_unique<SshConnection>(connection->knownHostsPath(), connection->hostKeyPrompt());
    switchCandidate->setTimeout(connection->timeout());
    askForLogin(*switchCandidate, QString(), [this](bool connected, const QString &typedAddress) {
        std::unique_ptr<SshConnection> fresh = std::move(switchCandidate);
        if (connected)
            switchTo(std::move(fresh), typedAddress);
        emit hostSwitchFinished(connected);
    });
}

void QTDaraDorirav::switchTo(std::unique_ptr<SshConnection> fresh, const QString &newAddress)
{
    stopPlayback();
    cancelWork();
    // What the old host does with a cancelled deletion is no longer this window's.
    cancelledDeletion.reset();
    QObject::disconnect(connection, nullptr, this, nullptr);
    // The old session is closed in order; the one the window was made with stays
    // its maker's to free.
    if (ownedConnection)
        ownedConnection.reset();
    else
        connection->disconnectFromHost();
    ownedConnection = std::move(fresh);
    connection = ownedConnection.get();
    player->setConnection(connection);
    attachConnection();
    address = newAddress;
    statusLine->sayPassing(tr("Подключено к %1").arg(address));

    // Nothing of the old host may be acted on through the new session.
    ui->tableWidget->setRowCount(0);
    ui->tableWidget->setColumnCount(directoryColumn);
    rowsDirectory = QVariant();
    {
        const QSignalBlocker blocker(ui->comboBoxPath);
        ui->comboBoxPath->clear();
    }
    refreshFilterChoices();
    showConnectionState();
    fillDirectoryList();
    tableDueAfterDirectories = true;
}
