// The login dialog through failed tries: it comes back with the fields as the user
// left them and a line that says why, in Russian, naming the host and port.
#include <QtTest>

#include <unistd.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <libssh2.h>

#include "login/connectionsettings.h"
#include "login/loginflow.h"
#include "login/qtalvlogin.h"
#include "ssh/sshconnection.h"
#include "tests/common/exchangehost.h"
#include "tests/common/secretstorewait.h"

namespace {
// An account saved by an earlier start, its password in the secret store.
bool saveAccount(QSettings &settings, const QString &host, const QString &port, const QString &user,
                 const QString &password)
{
    // Only the settings object is the caller's; the password goes into the secret store under the
    // account's name, which does not depend on the settings file.
    ConnectionSettings earlier(settings);
    earlier.host = host;
    earlier.port = port;
    earlier.user = user;
    earlier.password = password;
    // Saving also succeeds without a secret store, but the password is then not kept, so the
    // second condition is needed by callers that count on reading it back.
    return SecretStoreWait::saved(earlier) && earlier.secretStoreAvailable();
}

// The flow from the dialog's opening to its close; true when the session is up.
bool loginThrough(QTalvLogin &dialog, ConnectionSettings &values, SshConnection &connection)
{
    // The caller must have its driver timer running already, because nothing in here presses a
    // button. The flow ends with this function, while the dialog, values and connection stay with
    // the caller.
    LoginFlow flow(dialog, values, connection);
    QSignalSpy finished(&flow, &LoginFlow::finished);
    flow.start();
    // Runs the event loop while waiting, which is what lets the caller's timer work the dialog.
    // Running out of time also gives false, so a caller expecting failure needs a further check,
    // such as counting the showings.
    if (!QTest::qWaitFor([&] { return !finished.isEmpty(); }, 60000))
        return false;
    return finished.first().first().toBool();
}
} // namespace

// Each case that connects keeps known_hosts, and settings if it has them, in its own temporary
// directory. Password logins go to the shared host; a case that needs other authentication methods
// starts a host of its own.
class TestLoginFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reasonOfAFailedTry_data();
    void reasonOfAFailedTry();
    void addressForms_data();
    void addressForms();
    void keyboardInteractiveHost_data();
    void keyboardInteractiveHost();
    void publicKeyHost_data();
    void publicKeyHost();
    void hostWithEveryMethod_data();
    void hostWithEveryMethod();
    void focusStartsInThePassword();
    void okBeforeTheSecretStoreAnswered_data();
    void okBeforeTheSecretStoreAnswered();
    void keyPassphraseKeptForTheNextStart();
    void secretsStayWithTheirAccount_data();
    void secretsStayWithTheirAccount();

private:
    // Started once in initTestCase() and left running for all cases.
    ExchangeHost m_host;
};

void TestLoginFlow::initTestCase()
{
    // Done once up front, before any SshConnection exists; the flag 0 lets libssh2 set up its
    // crypto library too.
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
}

void TestLoginFlow::reasonOfAFailedTry_data()
{
    // The kind picks the port and password in the case: "password" sends a wrong one, "refused"
    // and "silent" change the port, and "host" leaves both right so that the address alone is at
    // fault. A %1 in the reason is the port, known only at run time.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("reason");
    QTest::addRow("wrong password") << "password"
                                    << "127.0.0.1"
                                    << "Неверный пароль или имя пользователя";
    QTest::addRow("refused port") << "refused"
                                  << "127.0.0.1"
                                  << "Соединение отклонено: 127.0.0.1:%1";
    QTest::addRow("silent host") << "silent"
                                 << "127.0.0.1"
                                 << "Сервер 127.0.0.1:%1 не отвечает";
    // The reserved top-level domain never resolves.
    QTest::addRow("unknown name") << "host"
                                  << "no-such-host.invalid"
                                  << "Сервер no-such-host.invalid:%1 не найден";
    // Refused in the dialog, never turned into another address.
    QTest::addRow("three numbers") << "host"
                                   << "10.0.0"
                                   << "Неверный адрес IPv4: 10.0.0";
    // An IPv6 address may shorten zeros with a double colon once; this one has two.
    QTest::addRow("bad IPv6") << "host"
                              << "fe80::1::2"
                              << "Неверный адрес IPv6: fe80::1::2";
}

void TestLoginFlow::reasonOfAFailedTry()
{
    QFETCH(QString, kind);
    QFETCH(QString, host);
    QFETCH(QString, reason);
    // A listener that takes the connection and never says a word.
    QTcpServer silent;
    // No port is given, so the system picks a free one, read back below through serverPort().
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    quint16 port = m_host.port();
    if (kind == QLatin1String("refused"))
        port = freeLoopbackPort();
    else if (kind == QLatin1String("silent"))
        port = silent.serverPort();
    const QString password = kind == QLatin1String("password") ? QStringLiteral("wrong") : m_host.password();

    QTemporaryDir dir;
    TrustingPrompt prompt;
    SshConnection connection(dir.filePath(QStringLiteral("known_hosts")), prompt);
    // Kept short so that the silent host is given up long before loginThrough() stops waiting.
    connection.setTimeout(2000);
    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    ConnectionSettings values(settings);
    // What a login that once succeeded saved.
    values.host = QStringLiteral("10.0.0.5");
    // These values differ from what the dialog gets below, so the end of the case can tell whether
    // a failed try wrote over them.
    values.port = QStringLiteral("22");
    values.user = QStringLiteral("saved-user");
    values.password = QStringLiteral("saved-secret");
    QVERIFY(SecretStoreWait::saved(values));
    QTalvLogin dialog(host, QString::number(port), m_host.user(), password);
    // Starts from a fixed size, so the greater height checked later has to come from the dialog
    // making room by itself.
    dialog.setFixedSize(dialog.size());
    const int firstHeight = dialog.height();
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("loginStatusLabel"));
    QVERIFY(status);

    // First showing: OK. Second: note what it says, then Cancel.
    int shown = 0;
    QString seenReason;
    bool reasonVisible = false;
    QSize secondSize;
    QTimer driver;
    // loginThrough() does not return until the flow is over, so the buttons are pressed from a
    // timer that runs inside its wait.
    connect(&driver, &QTimer::timeout, &dialog, [&] {
        // A try in progress keeps the dialog open: its outcome is awaited.
        if (!dialog.isVisible() || dialog.isConnecting())
            return;
        auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        if (++shown == 1) {
            // A failing QVERIFY leaves just this lambda; the failure is recorded all the same and
            // the case goes on.
            QVERIFY(status->isHidden());
            buttons->button(QDialogButtonBox::Ok)->click();
        } else {
            // Text, visibility and size are noted before Cancel, because a closed dialog no longer
            // counts as visible.
            seenReason = status->text();
            reasonVisible = status->isVisible();
            secondSize = dialog.size();
            buttons->button(QDialogButtonBox::Cancel)->click();
        }
    });
    driver.start(50);
    QVERIFY(!loginThrough(dialog, values, connection));
    // Tells a cancelled second showing from a wait that ran out, as both make loginThrough()
    // return false.
    QCOMPARE(shown, 2);
    QCOMPARE(seenReason, reason.contains(QLatin1String("%1")) ? reason.arg(port) : reason);
    QVERIFY(reasonVisible);
    // The dialog keeps its width and grows to show the line.
    QCOMPARE(secondSize.width(), 350);
    QVERIFY(secondSize.height() > firstHeight);
    // The field still holds what was tried, right or wrong, so the user can correct it.
    QCOMPARE(dialog.password(), password);

    // A try that failed saves nothing: what the last good login saved is kept.
    ConnectionSettings kept(settings);
    QVERIFY(SecretStoreWait::loaded(kept));
    QCOMPARE(kept.host, QStringLiteral("10.0.0.5"));
    QCOMPARE(kept.user, QStringLiteral("saved-user"));
    // Needs a working secret store, since saving writes no password to the settings file.
    QCOMPARE(kept.password, QStringLiteral("saved-secret"));
}

void TestLoginFlow::addressForms_data()
{
    QTest::addColumn<QString>("host");
    QTest::addRow("IPv4") << "127.0.0.1";
    QTest::addRow("host name") << "localhost";
    QTest::addRow("IPv6") << "::1";
}

// Each form of address reaches the host; the key is kept under the name as typed.
void TestLoginFlow::addressForms()
{
    QFETCH(QString, host);
    // Without an IPv6 loopback, or with a host that does not listen on it, this row is skipped,
    // not failed.
    if (host == QLatin1String("::1")) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHostIPv6, m_host.port());
        if (!probe.waitForConnected(2000))
            QSKIP("no IPv6 loopback here");
    }
    QTemporaryDir dir;
    TrustingPrompt prompt;
    const QString knownHosts = dir.filePath(QStringLiteral("known_hosts"));
    SshConnection connection(knownHosts, prompt);
    connection.setTimeout(5000);
    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    ConnectionSettings values(settings);
    QTalvLogin dialog(host, QString::number(m_host.port()), m_host.user(), m_host.password());
    // An IPv6 host is bracketed to keep its colons apart from the port's: ::1 with port 40022
    // gives [::1]:40022.
    QCOMPARE(dialog.address(),
             QStringLiteral("%1:%2").arg(host.contains(':') ? "[" + host + "]" : host).arg(m_host.port()));
    QTimer driver;
    // Presses OK whenever the dialog is open and idle, so a failed try is repeated until the login
    // succeeds or loginThrough() gives up.
    connect(&driver, &QTimer::timeout, &dialog, [&] {
        if (dialog.isVisible() && !dialog.isConnecting())
            dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    });
    driver.start(50);
    QVERIFY(loginThrough(dialog, values, connection));
    QVERIFY(connection.isConnected());
    QFile file(knownHosts);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file did not exist before, so the new entry is its first line. OpenSSH's form for a port
    // other than 22 is [host]:port, here with the host as typed; the closing space makes sure that
    // the port is complete.
    QVERIFY(file.readAll().startsWith(QStringLiteral("[%1]:%2 ").arg(host).arg(m_host.port()).toUtf8()));
}

void TestLoginFlow::keyboardInteractiveHost_data()
{
    QTest::addColumn<bool>("rightPassword");
    QTest::addRow("right password") << true;
    QTest::addRow("wrong password") << false;
}

// A host that asks for the password through PAM, its password method off: the
// password answers its prompt.
void TestLoginFlow::keyboardInteractiveHost()
{
    QFETCH(bool, rightPassword);
    // A separate host, because the shared one is already running with its own methods.
    ExchangeHost host;
    host.setAuthentication(QStringLiteral("keyboard-interactive"));
    QVERIFY(host.start());
    QTemporaryDir dir;
    TrustingPrompt prompt;
    SshConnection connection(dir.filePath(QStringLiteral("known_hosts")), prompt);
    connection.setTimeout(5000);
    // Both spies are in place before connectTo(), so neither outcome can be missed.
    QSignalSpy connected(&connection, &SshConnection::connected);
    QSignalSpy failed(&connection, &SshConnection::connectFailed);
    connection.connectTo(QStringLiteral("127.0.0.1"), QString::number(host.port()), host.user(),
                         rightPassword ? host.password() : QStringLiteral("wrong"));
    // Checks the counts and not QSignalSpy::wait(), which would wait for a further signal if one
    // had already come.
    QVERIFY(QTest::qWaitFor([&] { return connected.count() + failed.count() > 0; }, 20000));
    QCOMPARE(connection.isConnected(), rightPassword);
    // The user reads the same words as for a refused password method, whichever way the host
    // asked.
    if (!rightPassword)
        QCOMPARE(failed.first().first().toString(), QStringLiteral("Неверный пароль или имя пользователя"));
}

void TestLoginFlow::publicKeyHost_data()
{
    // The case tests these words in parts: a kind starting with "link" gets a symbolic link, one
    // ending in "open to others" gets wider permissions, and "link, open to others" gets both.
    // Changing a text here changes the setup.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // empty: the login succeeds
    QTest::addRow("key file") << "file"
                              << "";
    QTest::addRow("encrypted key file") << "encrypted"
                                        << "";
    QTest::addRow("wrong passphrase") << "wrong passphrase"
                                      << "ключ %1 не прочитан: неверная фраза-пароль или формат";
    QTest::addRow("key readable by others") << "open to others"
                                            << "файл ключа %1 доступен не только владельцу";
    // A link is judged by the file it leads to, as OpenSSH judges it.
    QTest::addRow("link to a key") << "link"
                                   << "";
    QTest::addRow("link to a key readable by others") << "link, open to others"
                                                      << "файл ключа %1 доступен не только владельцу";
    // The case gives the key to user id 65534 with chown(), which takes root rights.
    QTest::addRow("key of another user") << "another owner"
                                         << "файл ключа %1 принадлежит другому пользователю";
    QTest::addRow("key the host does not know") << "unknown"
                                                << "сервер не принял ключ %1";
    QTest::addRow("SSH agent") << "agent"
                               << "";
}

// A host that lets only keys in: the agent's identities, or the chosen key file.
void TestLoginFlow::publicKeyHost()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("id_ed25519"));
    // Just these two kinds get an encrypted key; an empty passphrase makes ssh-keygen write a
    // plain one.
    const QString passphrase = kind == QLatin1String("encrypted") || kind == QLatin1String("wrong passphrase")
                                   ? QStringLiteral("key-secret")
                                   : QString();
    // With -N and -f given, ssh-keygen asks nothing; it writes the private key and, next to it,
    // the .pub file.
    QCOMPARE(QProcess::execute(QStringLiteral("ssh-keygen"),
                               {"-q", "-t", "ed25519", "-N", passphrase, "-C", "test", "-f", key}),
             0);
    // ssh-keygen leaves the key readable by its owner alone, mode 0600; with the two added bits it
    // becomes 0644.
    if (kind.endsWith(QLatin1String("open to others")))
        QVERIFY(QFile::setPermissions(key, QFile::permissions(key) | QFile::ReadGroup | QFile::ReadOther));
    // nobody's
    if (kind == QLatin1String("another owner"))
        QCOMPARE(::chown(QFile::encodeName(key).constData(), 65534, 65534), 0);
    // The path handed to the connection and expected in the message: for a link it is the link's
    // own path, not that of the key behind it.
    QString chosen = key;
    if (kind.startsWith(QLatin1String("link"))) {
        chosen = dir.filePath(QStringLiteral("chosen_key"));
        QVERIFY(QFile::link(key, chosen));
    }

    ExchangeHost host;
    host.setAuthentication(QStringLiteral("publickey"));
    QVERIFY(host.start());
    QFile publicKey(key + QStringLiteral(".pub"));
    QVERIFY(publicKey.open(QIODevice::ReadOnly));
    // Rows with a bad file or passphrase have their key authorized too, so their failure comes
    // from the key file and not from the host.
    if (kind != QLatin1String("unknown"))
        QVERIFY(host.authorizeKey(publicKey.readAll()));

    QProcess agent;
    const QString agentSocket = dir.filePath(QStringLiteral("agent.sock"));
    const QByteArray savedSocket = qgetenv("SSH_AUTH_SOCK");
    // An agent of the session running the tests could offer keys of its own and change the
    // outcome, so it is hidden in every row.
    qunsetenv("SSH_AUTH_SOCK");
    if (kind == QLatin1String("agent")) {
        // With -D the agent stays in the foreground, so kill() below ends the agent itself; -a
        // fixes the socket path.
        agent.start(QStringLiteral("ssh-agent"), {"-D", "-a", agentSocket});
        QVERIFY(agent.waitForStarted());
        // A started process may not have made its socket yet, and ssh-add needs it.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(agentSocket); }, 5000));
        QProcess add;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Handed to ssh-add alone; the test's own environment gets the socket below, once the key
        // has been added.
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), agentSocket);
        add.setProcessEnvironment(environment);
        add.start(QStringLiteral("ssh-add"), {"-q", key});
        QVERIFY(add.waitForFinished(5000) && add.exitCode() == 0);
        qputenv("SSH_AUTH_SOCK", agentSocket.toUtf8());
    }

    TrustingPrompt prompt;
    SshConnection connection(dir.filePath(QStringLiteral("known_hosts")), prompt);
    connection.setTimeout(5000);
    // The agent row names no key file, so the login has to come from the agent's identity.
    if (kind != QLatin1String("agent"))
        connection.setLoginKey(chosen, kind == QLatin1String("wrong passphrase") ? QStringLiteral("wrong") : passphrase);
    QSignalSpy connected(&connection, &SshConnection::connected);
    QSignalSpy failed(&connection, &SshConnection::connectFailed);
    connection.connectTo(QStringLiteral("127.0.0.1"), QString::number(host.port()), host.user(), QString());
    // The result is checked after the cleanup, because a failing QVERIFY returns at once and would
    // leave the environment changed.
    const bool ended = QTest::qWaitFor([&] { return connected.count() + failed.count() > 0; }, 20000);
    qputenv("SSH_AUTH_SOCK", savedSocket);
    // qgetenv() gives an empty value for an unset variable, so an empty one is removed again.
    if (savedSocket.isEmpty())
        qunsetenv("SSH_AUTH_SOCK");
    agent.kill();
    // Waits for the end of the process, as a QProcess destroyed while still running prints a
    // warning.
    agent.waitForFinished();
    QVERIFY(ended);
    QCOMPARE(connection.isConnected(), reason.isEmpty());
    if (!reason.isEmpty())
        QCOMPARE(failed.first().first().toString(), QStringLiteral("Вход по ключу не удался: ") + reason.arg(chosen));
}

void TestLoginFlow::hostWithEveryMethod_data()
{
    QTest::addColumn<QString>("key"); // none, known (authorized), unknown
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<QString>("reason"); // empty: the login succeeds
    // Without a key file, and with the agent hidden, the password decides alone.
    QTest::addRow("password") << "none" << true << "";
    QTest::addRow("wrong password") << "none" << false << "Неверный пароль или имя пользователя";
    // Succeeds in spite of the wrong password, because the key is accepted before the password is
    // tried.
    QTest::addRow("key the host knows, wrong password") << "known" << false << "";
    // The refused key must not end the login; the password still gets its turn.
    QTest::addRow("key the host does not know, password") << "unknown" << true << "";
    QTest::addRow("both refused")
        << "unknown" << false
        << "Неверный пароль или имя пользователя; вход по ключу не удался: сервер не принял ключ %1";
}

// A host that leaves password, keyboard-interactive and keys on: the key goes
// first, then the password; when both are refused the reason names each.
void TestLoginFlow::hostWithEveryMethod()
{
    QFETCH(QString, key);
    QFETCH(bool, rightPassword);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("id_ed25519"));
    // The key is made for each row, also where it is not used, with an empty passphrase so that
    // nothing but the host can refuse it.
    QCOMPARE(
        QProcess::execute(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-C", "test", "-f", keyPath}),
        0);
    ExchangeHost host;
    host.setAuthentication(QStringLiteral("all"));
    QVERIFY(host.start());
    // Both "known" and "unknown" pass the key to the connection below; the difference is that the
    // host has been told about this one.
    if (key == QLatin1String("known")) {
        QFile publicKey(keyPath + QStringLiteral(".pub"));
        QVERIFY(publicKey.open(QIODevice::ReadOnly));
        QVERIFY(host.authorizeKey(publicKey.readAll()));
    }
    const QByteArray savedSocket = qgetenv("SSH_AUTH_SOCK");
    // An identity from the session's agent would be one more key and could let a row in that has
    // to fail.
    qunsetenv("SSH_AUTH_SOCK");
    TrustingPrompt prompt;
    SshConnection connection(dir.filePath(QStringLiteral("known_hosts")), prompt);
    connection.setTimeout(5000);
    if (key != QLatin1String("none"))
        connection.setLoginKey(keyPath, QString());
    QSignalSpy connected(&connection, &SshConnection::connected);
    QSignalSpy failed(&connection, &SshConnection::connectFailed);
    connection.connectTo(QStringLiteral("127.0.0.1"), QString::number(host.port()), host.user(),
                         rightPassword ? host.password() : QStringLiteral("wrong"));
    // Kept for later, so that the variable is restored even when neither signal came.
    const bool ended = QTest::qWaitFor([&] { return connected.count() + failed.count() > 0; }, 20000);
    if (!savedSocket.isEmpty())
        qputenv("SSH_AUTH_SOCK", savedSocket);
    QVERIFY(ended);
    QCOMPARE(connection.isConnected(), reason.isEmpty());
    // The marker is the key's path and occurs just in the row where both are refused.
    if (!reason.isEmpty())
        QCOMPARE(failed.first().first().toString(),
                 reason.contains(QLatin1String("%1")) ? reason.arg(keyPath) : reason);
}

void TestLoginFlow::focusStartsInThePassword()
{
    // Host, port and user are filled in and the password is empty, so that is where the user has
    // to type next.
    QTalvLogin dialog(QStringLiteral("10.0.0.5"), QStringLiteral("22"), QStringLiteral("atsuser"), QString());
    dialog.show();
    // QApplication::focusWidget() gives null until one of the program's windows is active.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(QApplication::focusWidget(), dialog.findChild<QLineEdit *>(QStringLiteral("lineEditPassword")));
}

void TestLoginFlow::okBeforeTheSecretStoreAnswered_data()
{
    // An empty user leaves the saved one in the field.
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("connects");
    QTest::addRow("the saved account") << QString() << true;
    // Typed over the saved one: its password is not sent for another account.
    QTest::addRow("another user typed") << QStringLiteral("someone-else") << false;
}

// OK pressed at once, before the secret store has said the saved password: the
// login waits for it, and uses it only for the account it was saved for.
void TestLoginFlow::okBeforeTheSecretStoreAnswered()
{
    QFETCH(QString, user);
    QFETCH(bool, connects);
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    // The right password for the shared host, so the first row can succeed through the stored
    // value alone.
    QVERIFY(saveAccount(settings, QStringLiteral("127.0.0.1"), QString::number(m_host.port()), m_host.user(),
                        m_host.password()));
    TrustingPrompt prompt;
    SshConnection connection(dir.filePath(QStringLiteral("known_hosts")), prompt);
    connection.setTimeout(5000);
    ConnectionSettings values(settings);
    // Starts the reading without waiting for it, unlike SecretStoreWait::loaded(); the case needs
    // the time before the answer.
    values.load();
    QVERIFY(values.readingSecrets());
    QTalvLogin dialog(values.host, values.port, values.user, values.password);
    // The store has not answered, so the dialog starts without a password.
    QCOMPARE(dialog.password(), QString());
    // Typed before the flow exists, so from its start the dialog shows another account than the
    // settings do.
    if (!user.isEmpty())
        dialog.findChild<QLineEdit *>(QStringLiteral("lineEditUser"))->setText(user);

    LoginFlow flow(dialog, values, connection);
    QSignalSpy finished(&flow, &LoginFlow::finished);
    flow.start();
    // Pressed directly, with no wait after load(), so the request to the store is still open.
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    // The dialog already counts as connecting while the login is still waiting for the store.
    QVERIFY(dialog.isConnecting());
    if (connects) {
        QVERIFY(finished.wait(20000));
        QVERIFY(finished.first().first().toBool());
        QVERIFY(connection.isConnected());
        return;
    }
    // The try ends refused; the field stays as the user left it.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isConnecting(), 20000);
    // The saved password must not turn up in the field either, as it belongs to the other user.
    QCOMPARE(dialog.password(), QString());
    QVERIFY(!connection.isConnected());
    QVERIFY(!dialog.statusText().isEmpty());
    // A refused try does not end the flow; closing the dialog does, and the count shows that
    // finished came once in all.
    dialog.reject();
    QCOMPARE(finished.count(), 1);
}

namespace {
QLineEdit *field(QTalvLogin &dialog, const char *name)
{
    // Finds the field by its object name and gives null when there is none, so a name changed in
    // the dialog has to be changed in the cases too.
    return dialog.findChild<QLineEdit *>(QLatin1String(name));
}

void pressOk(QTalvLogin &dialog)
{
    // Sends a press and a release as a mouse would, where click() on the button skips the mouse
    // events.
    QTest::mouseClick(dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
}
} // namespace

// A login with an encrypted key keeps its passphrase under the account; the next
// start fills it in and gets in with it.
void TestLoginFlow::keyPassphraseKeptForTheNextStart()
{
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("id_ed25519"));
    const QString passphrase = QStringLiteral("фраза ключа 7f2");
    QCOMPARE(QProcess::execute(QStringLiteral("ssh-keygen"),
                               {"-q", "-t", "ed25519", "-N", passphrase, "-C", "test", "-f", key}),
             0);
    ExchangeHost host;
    // Keys are the sole way in, so a successful login proves that the passphrase opened the key.
    host.setAuthentication(QStringLiteral("publickey"));
    QVERIFY(host.start());
    QFile publicKey(key + QStringLiteral(".pub"));
    QVERIFY(publicKey.open(QIODevice::ReadOnly));
    QVERIFY(host.authorizeKey(publicKey.readAll()));
    const QByteArray savedSocket = qgetenv("SSH_AUTH_SOCK");
    // With an agent in reach the login could succeed without the key file and its passphrase.
    qunsetenv("SSH_AUTH_SOCK");

    // Shared by the two blocks below, each of which acts as one start of the program with its own
    // connection, values, dialog and flow.
    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    TrustingPrompt prompt;
    {
        SshConnection connection(dir.filePath(QStringLiteral("known_hosts")), prompt);
        ConnectionSettings values(settings);
        QVERIFY(SecretStoreWait::loaded(values));
        QTalvLogin dialog(values.host, values.port, values.user, values.password);
        LoginFlow flow(dialog, values, connection);
        QSignalSpy finished(&flow, &LoginFlow::finished);
        // Made before the flow starts, because the passphrase may be written before or after the
        // flow reports its end.
        QSignalSpy written(&values, &ConnectionSettings::secretsWritten);
        flow.start();
        // This one field takes host and port together.
        field(dialog, "lineEditIP")->setText(host.address());
        field(dialog, "lineEditUser")->setText(host.user());
        // Leaves the key as the only thing to log in with.
        field(dialog, "lineEditPassword")->clear();
        field(dialog, "keyFileEdit")->setText(key);
        field(dialog, "keyPassphraseEdit")->setText(passphrase);
        pressOk(dialog);
        QVERIFY(finished.wait(20000));
        QVERIFY(finished.first().first().toBool());
        // The count is looked at first, since wait() would miss a signal that has already come.
        // The block must not end earlier: the next start reads what is written here.
        QVERIFY(written.count() > 0 || written.wait(10000));
    }
    {
        SshConnection connection(dir.filePath(QStringLiteral("known_hosts")), prompt);
        ConnectionSettings values(settings);
        // Not waited for, as at a real start: the dialog opens while the store is still being
        // read.
        values.load();
        QTalvLogin dialog(values.host, values.port, values.user, values.password);
        LoginFlow flow(dialog, values, connection);
        QSignalSpy finished(&flow, &LoginFlow::finished);
        flow.start();
        // The key file is a plain setting and is there at once; the passphrase comes from the
        // store, so the next check keeps trying for up to 10 seconds.
        QCOMPARE(dialog.keyFile(), key);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.keyPassphrase(), passphrase, 10000);
        // Nothing has been typed in this start; file and passphrase are both the saved ones.
        pressOk(dialog);
        QVERIFY(finished.wait(20000));
        QVERIFY(finished.first().first().toBool());
        QVERIFY(connection.isConnected());
    }
    if (!savedSocket.isEmpty())
        qputenv("SSH_AUTH_SOCK", savedSocket);
}

void TestLoginFlow::secretsStayWithTheirAccount_data()
{
    // The saved account and what the user types over it; the host the typing leads
    // to would take the saved password, so any try with it would get in.
    QTest::addColumn<QString>("savedHost");
    // In each row one part of the account differs from the running host, and the typing puts that
    // part right.
    QTest::addColumn<QString>("savedPort"); // empty: the host's own
    QTest::addColumn<QString>("savedUser");
    QTest::addColumn<QString>("editedField");
    // Even if localhost leads to the same machine, the typed address is a different text and so a
    // different account. The user is not typed in this row, so atsuser has to be the host's own.
    QTest::addRow("address edited") << "localhost"
                                    << ""
                                    << "atsuser"
                                    << "lineEditIP";
    // The address field holds the port as well, so typing the host's address over it changes the
    // port from 1.
    QTest::addRow("port edited") << "127.0.0.1"
                                 << "1"
                                 << "atsuser"
                                 << "lineEditIP";
    QTest::addRow("user edited") << "127.0.0.1"
                                 << ""
                                 << "operator"
                                 << "lineEditUser";
}

// A password filled in for one account never goes to another: typing over the
// address, port or user of a saved connection empties what the store filled in,
// and the connection box no longer names the saved one.
void TestLoginFlow::secretsStayWithTheirAccount()
{
    QFETCH(QString, savedHost);
    QFETCH(QString, savedPort);
    QFETCH(QString, savedUser);
    QFETCH(QString, editedField);
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    // Stores the password the running host accepts, but under the account of this row.
    QVERIFY(saveAccount(settings, savedHost, savedPort.isEmpty() ? QString::number(m_host.port()) : savedPort,
                        savedUser, m_host.password()));
    TrustingPrompt prompt;
    SshConnection connection(dir.filePath(QStringLiteral("known_hosts")), prompt);
    connection.setTimeout(5000);
    ConnectionSettings values(settings);
    QVERIFY(SecretStoreWait::loaded(values));
    QTalvLogin dialog(values.host, values.port, values.user, values.password);
    LoginFlow flow(dialog, values, connection);
    QSignalSpy finished(&flow, &LoginFlow::finished);
    flow.start();
    // The values were fully loaded before the dialog was made, so the password is there without
    // waiting.
    QCOMPARE(dialog.password(), m_host.password());
    auto *box = dialog.findChild<QComboBox *>(QStringLiteral("savedConnectionsBox"));
    QCOMPARE(box->currentIndex(), 0);

    // The temporary byte array lives until the end of this statement, long enough for the lookup.
    QLineEdit *edited = field(dialog, editedField.toLatin1().constData());
    // Selected so that the first key replaces the old text and does not add to it.
    edited->selectAll();
    // Key events make a QLineEdit emit textEdited(), as a user's typing does; setText() does not.
    QTest::keyClicks(edited, editedField == QLatin1String("lineEditIP") ? m_host.address() : m_host.user());
    QCOMPARE(dialog.address(), m_host.address());
    QCOMPARE(dialog.user(), m_host.user());
    QCOMPARE(dialog.password(), QString());
    // No entry is selected any more, though the saved connection itself has not been removed.
    QCOMPARE(box->currentIndex(), -1);
    QCOMPARE(box->currentText(), QString());

    pressOk(dialog);
    // The try goes out with an empty password and has to fail; had the stored one been sent, the
    // host would have let it in.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isConnecting(), 20000);
    QVERIFY(!connection.isConnected());
    // The user corrects the password: it is selected, so typing replaces it.
    QCOMPARE(dialog.focusWidget(), field(dialog, "lineEditPassword"));
    // Ends the flow, which the refused try has left open, with a single finished signal.
    dialog.reject();
    QCOMPARE(finished.count(), 1);
}

// These cases show widgets, so they need a full QApplication and a display platform.
QTEST_MAIN(TestLoginFlow)
#include "tst_loginflow.moc"
