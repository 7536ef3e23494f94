/*
 * Runs a login from the opening of the dialog to its close, joining the dialog, the saved values
 * and the SSH connection by signals. OK leads through requested() to startLogin(), at once or
 * after the secrets have arrived. The connection then answers with succeeded(), which saves the
 * values and closes the dialog, or failed(), which leaves it open for another try. Closing the
 * dialog leads to dialogClosed(), which cancels an unfinished try and emits finished().
 * WindowLogin bundles the settings, dialog and flow for one login over a window.
 */
#include "login/loginflow.h"

#include "login/addresstext.h"
#include "login/qtalvlogin.h"
#include "ssh/sshconnection.h"

LoginFlow::LoginFlow(QTalvLogin &dialog, ConnectionSettings &values, SshConnection &connection, QObject *parent)
    : QObject(parent)
    , m_dialog(dialog)
    , m_values(values)
    , m_connection(connection)
{
    connect(&m_dialog, &QTalvLogin::loginRequested, this, &LoginFlow::requested);
    connect(&m_dialog, &QTalvLogin::savedConnectionChosen, this, &LoginFlow::chooseSaved);
    connect(&m_dialog, &QTalvLogin::removeConnectionRequested, this, &LoginFlow::removeSaved);
    connect(&m_dialog, &QDialog::finished, this, &LoginFlow::dialogClosed);
    connect(&m_connection, &SshConnection::connected, this, &LoginFlow::succeeded);
    connect(&m_connection, &SshConnection::connectFailed, this, &LoginFlow::failed);
    connect(&m_values, &ConnectionSettings::secretsRead, this, &LoginFlow::secretsArrived);
}

// Expects load() to have been called and the dialog to show its host, port and user already; of
// the fields, only those for the key are set here.
void LoginFlow::start()
{
    m_running = true;
    m_dialog.holdAccept(true);
    m_dialog.setKey(m_values.keyFile, m_values.keyPassphrase);
    // Read before the flow began: nobody has offered them yet.
    if (!m_values.readingSecrets())
        offerSecrets();
    offerSaved();
    m_dialog.open();
}

void LoginFlow::offerSaved()
{
    // Same order as saved(), since the box's index comes back to choose() and remove().
    QStringList names;
    for (const SavedConnection &saved : m_values.saved())
        names << saved.shownName();
    m_dialog.setSavedConnections(names, m_values.current());
}

void LoginFlow::chooseSaved(int index)
{
    m_values.choose(index);
    // The secrets follow.
    m_dialog.setValues(m_values.host, m_values.port, m_values.user, QString(), m_values.keyFile, QString());
    m_dialog.setStatusText(QString());
}

void LoginFlow::offerSecrets()
{
    // Secrets go only with the account they were read for: never to another host
    // or user typed in meanwhile.
    if (m_dialog.address() == joinAddress(m_values.host, m_values.port) && m_dialog.user() == m_values.user)
        m_dialog.offerSecrets(m_values.password, m_values.keyPassphrase);
}

void LoginFlow::secretsArrived()
{
    if (!m_running)
        return;
    // Filled in first, because startLogin() reads the password from the dialog's fields.
    offerSecrets();
    if (m_loginWaitsForSecrets) {
        m_loginWaitsForSecrets = false;
        startLogin();
    }
}

void LoginFlow::removeSaved(int index)
{
    m_values.remove(index);
    offerSaved();
}

void LoginFlow::requested()
{
    // Locks the fields even while the secrets are awaited, so the account they belong to cannot
    // change under them.
    m_dialog.setConnecting(true);
    if (m_values.readingSecrets())
        m_loginWaitsForSecrets = true;
    else
        startLogin();
}

void LoginFlow::startLogin()
{
    const HostAndPort address = splitAddress(m_dialog.address());
    m_connection.setLoginKey(m_dialog.keyFile(), m_dialog.keyPassphrase());
    m_connection.connectTo(address.host, address.port, m_dialog.user(), m_dialog.password());
}

QString LoginFlow::nameToSave(const SavedConnection &account) const
{
    const QString typed = m_dialog.connectionName();
    // A saved connection's name left in the box while the fields were changed to
    // another account names that one, not this.
    const QVector<SavedConnection> saved = m_values.saved();
    // If office is shown for op@ats1 and the login went to root@ats1, a box still saying office
    // yields an empty name, and the new connection gets its default one.
    const int shown = m_values.current();
    if (shown >= 0 && shown < saved.size() && saved.at(shown).account() != account.account()
        && typed == saved.at(shown).shownName())
        return QString();
    return typed;
}

void LoginFlow::succeeded()
{
    // Takes in only the outcome of a try this dialog has started.
    if (!m_dialog.isConnecting() || m_loginWaitsForSecrets)
        return;
    // Only values that got in are kept: a mistyped password never replaces the
    // one that works.
    const HostAndPort address = splitAddress(m_dialog.address());
    SavedConnection account;
    account.host = address.host;
    account.port = address.port;
    account.user = m_dialog.user();
    m_values.name = nameToSave(account);
    m_values.host = account.host;
    m_values.port = account.port;
    m_values.user = account.user;
    m_values.password = m_dialog.password();
    m_values.keyFile = m_dialog.keyFile();
    m_values.keyPassphrase = m_dialog.keyPassphrase();
    m_values.save();
    // Before acceptLogin(): dialogClosed() would take a dialog still connecting for a cancelled
    // one and call cancelConnecting().
    m_dialog.setConnecting(false);
    m_dialog.setStatusText(QString());
    m_dialog.acceptLogin();
}

void LoginFlow::failed(const QString &reason)
{
    if (!m_dialog.isConnecting() || m_loginWaitsForSecrets)
        return;
    // The fields are enabled first, as a disabled password field could not take the focus.
    m_dialog.setConnecting(false);
    m_dialog.setStatusText(reason);
    m_dialog.focusPasswordToCorrect();
}

void LoginFlow::dialogClosed(int result)
{
    if (!m_running)
        return;
    m_running = false;
    // A login still waiting for secrets has not reached the connection, so there is nothing to
    // cancel there.
    if (m_loginWaitsForSecrets) {
        m_loginWaitsForSecrets = false;
        m_dialog.setConnecting(false);
    } else if (m_dialog.isConnecting()) {
        m_dialog.setConnecting(false);
        m_connection.cancelConnecting();
    }
    m_dialog.holdAccept(false);
    emit finished(result == QDialog::Accepted && m_connection.isConnected());
}

namespace {
QTalvLogin *dialogWithSavedValues(ConnectionSettings &values, QWidget *window)
{
    // Comes first, as the dialog is built from these values; the secrets follow through the flow.
    values.load();
    auto *dialog = new QTalvLogin(values.host, values.port, values.user, values.password, window);
    dialog->setFixedSize(dialog->size());
    return dialog;
}
} // namespace

// The members are built in the order they are declared, and later ones use earlier ones: settings,
// values, dialog, flow.
WindowLogin::WindowLogin(SshConnection &connection, const QString &reason, QWidget *window)
    : QObject(window)
    , m_values(m_settings)
    , m_dialog(dialogWithSavedValues(m_values, window))
    , m_flow(*m_dialog, m_values, connection)
{
    if (!reason.isEmpty())
        m_dialog->setStatusText(reason);
    connect(&m_flow, &LoginFlow::finished, this, &WindowLogin::finished);
}

WindowLogin::~WindowLogin()
{
    // Null here if the window deleted the dialog first, which delete accepts.
    delete m_dialog;
}

QString WindowLogin::address() const
{
    return m_dialog->address();
}
