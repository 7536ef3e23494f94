#pragma once

#include <QObject>
#include <QPointer>
#include <QSettings>

#include "login/connectionsettings.h"

class QTalvLogin;
class SshConnection;

// Asks with the login dialog until a login succeeds or the user cancels. Each try
// runs while the dialog stays open: it says so, and Cancel gives the try up. The
// values are saved, as a saved connection, once a login has succeeded; a failed try
// shows its reason in the dialog and saves nothing. The dialog offers the saved
// connections: choosing one fills the fields and its password, and one can be
// forgotten. Nothing here waits: start() opens the dialog, finished() follows. The
// secrets fill their fields when the secret store answers; OK pressed before that
// waits for the answer (a few seconds at most) as part of the login.
class LoginFlow : public QObject
{
    Q_OBJECT

public:
    LoginFlow(QTalvLogin &dialog, ConnectionSettings &values, SshConnection &connection, QObject *parent = nullptr);

    void start();

signals:
    // The dialog has closed: with the session up, or given up.
    void finished(bool connected);

private:
    void chooseSaved(int index);
    void removeSaved(int index);
    void offerSaved();
    void offerSecrets();
    void secretsArrived();
    void requested();
    void startLogin();
    void succeeded();
    void failed(const QString &reason);
    void dialogClosed(int result);
    // The name to save the connection under: the one typed, or the default.
    QString nameToSave(const SavedConnection &account) const;

    QTalvLogin &m_dialog;
    ConnectionSettings &m_values;
    SshConnection &m_connection;
    bool m_running = false;
    // OK was pressed while the secrets were being read.
    bool m_loginWaitsForSecrets = false;
};

// A login asked for from the main window, with the saved values; it keeps what the
// flow needs while the dialog is open.
class WindowLogin : public QObject
{
    Q_OBJECT

public:
    // The dialog opens over `window`, saying `reason` when it is not empty.
    WindowLogin(SshConnection &connection, const QString &reason, QWidget *window);
    ~WindowLogin() override;

    void start() { m_flow.start(); }
    // The address the dialog holds: the one logged into once finished(true).
    QString address() const;
    QTalvLogin &dialog() const { return *m_dialog; }

signals:
    void finished(bool connected);

private:
    QSettings m_settings;
    ConnectionSettings m_values;
    // The window owns it too (as its parent); whoever goes first takes it along.
    QPointer<QTalvLogin> m_dialog;
    LoginFlow m_flow;
};
