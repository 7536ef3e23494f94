#include <QtTest>

#include <QFile>
#include <QTcpServer>

#include <thread>

#include <libssh2.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/hostkeys.h"
#include "app/sshconnection.h"
#include "tests/common/exchangehost.h"
#include "tests/common/stdoutcapture.h"

namespace {

// Answers the host-key questions as told and remembers what it was asked.
class ScriptedPrompt : public HostKeyPrompt
{
public:
    bool accept = true;
    int questions = 0;
    int warnings = 0;
    QString keyType;
    QString fingerprint;

    bool acceptUnknownKey(const QString &, const QString &type, const QString &print) override
    {
        ++questions;
        keyType = type;
        fingerprint = print;
        return accept;
    }
    void warnChangedKey(const QString &, const QString &type, const QString &print) override
    {
        ++warnings;
        keyType = type;
        fingerprint = print;
    }
};

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestSshConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void loginSucceeds();
    void wrongPasswordLeavesNothingOpen();
    void refusedConnection();
    void badAddress_data();
    void badAddress();
    void silentHostIsGivenUp();
    void hostDroppingTheHandshake();
    void unknownKeyAcceptedIsStored();
    void unknownKeyRefused();
    void changedKeyFails();
    void storedKeyTypeIsPreferred();

private:
    bool connectOnce(SshConnection &connection, const QString &password);
    QString hostKeyLine(const QString &type) const;
    QString hostFingerprint(const QString &type) const;

    ExchangeHost m_host;
    QTemporaryDir m_dir;
    QString m_knownHosts;
};

void TestSshConnection::initTestCase()
{
    QCOMPARE(libssh2_init(0), 0);
    QVERIFY(m_host.start());
}

void TestSshConnection::init()
{
    m_knownHosts = m_dir.filePath(QStringLiteral("config/known_hosts"));
    QFile::remove(m_knownHosts);
}

bool TestSshConnection::connectOnce(SshConnection &connection, const QString &password)
{
    return connection.connectTo(QStringLiteral("127.0.0.1"), QString::number(m_host.port()), m_host.user(), password);
}

QString TestSshConnection::hostKeyLine(const QString &type) const
{
    const QString pub = readText(m_host.stateDir() + QStringLiteral("/keys/ssh_host_%1_key.pub").arg(type));
    const QStringList fields = pub.split(QLatin1Char(' '));
    return QStringLiteral("[127.0.0.1]:%1 %2 %3\n").arg(m_host.port()).arg(fields.value(0), fields.value(1));
}

QString TestSshConnection::hostFingerprint(const QString &type) const
{
    QByteArray output;
    ExchangeHost::run(
        QStringLiteral("ssh-keygen -l -E sha256 -f %1/keys/ssh_host_%2_key.pub").arg(m_host.stateDir(), type), &output);
    return QString::fromLatin1(output).section(QLatin1Char(' '), 1, 1);
}

void TestSshConnection::loginSucceeds()
{
    ScriptedPrompt prompt;
    SshConnection connection(m_knownHosts, prompt);
    QVERIFY(connectOnce(connection, m_host.password()));
    QVERIFY(libssh2_userauth_authenticated(connection.session()));
    QCOMPARE(libssh2_session_get_blocking(connection.session()), 1);
    QCOMPARE(libssh2_session_get_timeout(connection.session()), 0L);
    int secondsToNext = 0;
    QCOMPARE(libssh2_keepalive_send(connection.session(), &secondsToNext), 0);
    QVERIFY(secondsToNext > 0 && secondsToNext <= 60);
    QCOMPARE(prompt.questions, 1);
}

void TestSshConnection::wrongPasswordLeavesNothingOpen()
{
    ScriptedPrompt prompt;
    SshConnection connection(m_knownHosts, prompt);
    const int socketsBefore = openSocketCount();
    StdoutCapture capture;
    for (int attempt = 0; attempt < 50; ++attempt) {
        QVERIFY(!connectOnce(connection, QStringLiteral("wrong")));
        QVERIFY(!connection.session());
        QCOMPARE(connection.socketDescriptor(), -1);
    }
    const QList<QByteArray> lines = capture.take().split('\n');
    QCOMPARE(lines.count("Ошибка авторизации ssh2"), 50);
    QCOMPARE(openSocketCount(), socketsBefore);
    const QString log = readText(m_host.stateDir() + QStringLiteral("/sshd.log"));
    QVERIFY(log.contains(QLatin1String("Normal Shutdown, Thank you for playing")));
}

void TestSshConnection::refusedConnection()
{
    ScriptedPrompt prompt;
    SshConnection connection(m_knownHosts, prompt);
    const quint16 closedPort = freeLoopbackPort();
    StdoutCapture capture;
    QVERIFY(!connection.connectTo(QStringLiteral("127.0.0.1"), QString::number(closedPort), m_host.user(),
                                  m_host.password()));
    QCOMPARE(capture.take(), QByteArray("Ошибка Connection refused подключения на ip адрес 127.0.0.1\n"));
    QCOMPARE(connection.socketDescriptor(), -1);
}

void TestSshConnection::badAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addRow("name, no address") << "exchange;rm -rf /"
                                      << "22";
    QTest::addRow("port beyond 16 bits") << "127.0.0.1" << QString::number(65536 + 22);
    QTest::addRow("port not a number") << "127.0.0.1"
                                       << "ssh";
}

void TestSshConnection::badAddress()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    ScriptedPrompt prompt;
    SshConnection connection(m_knownHosts, prompt);
    StdoutCapture capture;
    QVERIFY(!connection.connectTo(host, port, m_host.user(), m_host.password()));
    const QByteArray trace = capture.take();
    QVERIFY2(trace.startsWith("Ошибка "), trace.constData());
    QVERIFY(trace.endsWith(" подключения на ip адрес " + host.toUtf8() + "\n"));
    QCOMPARE(trace.count('\n'), 1);
    QCOMPARE(connection.socketDescriptor(), -1);
}

void TestSshConnection::silentHostIsGivenUp()
{
    // Accepts connections (the kernel does, from the backlog) and never says a word.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    ScriptedPrompt prompt;
    SshConnection connection(m_knownHosts, prompt);
    connection.setLoginTimeouts(2000, 1500);
    StdoutCapture capture;
    QVERIFY(!connection.connectTo(QStringLiteral("127.0.0.1"), QString::number(silent.serverPort()), m_host.user(),
                                  m_host.password()));
    QCOMPARE(capture.take(), QByteArray("Ошибка рукопожатия ssh2\n"));
    QVERIFY(!connection.session());
}

void TestSshConnection::hostDroppingTheHandshake()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    QCOMPARE(::listen(listener, 1), 0);
    std::thread dropper([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        const char banner[] = "SSH-2.0-OpenSSH_9.2\r\n";
        (void)::write(peer, banner, sizeof banner - 1);
        ::close(peer);
    });

    ScriptedPrompt prompt;
    SshConnection connection(m_knownHosts, prompt);
    connection.setLoginTimeouts(2000, 5000);
    StdoutCapture capture;
    QVERIFY(!connection.connectTo(QStringLiteral("127.0.0.1"), QString::number(ntohs(address.sin_port)), m_host.user(),
                                  m_host.password()));
    dropper.join();
    ::close(listener);
    QCOMPARE(capture.take(), QByteArray("Ошибка рукопожатия ssh2\n"));
    QCOMPARE(prompt.questions, 0);
}

void TestSshConnection::unknownKeyAcceptedIsStored()
{
    ScriptedPrompt prompt;
    {
        SshConnection connection(m_knownHosts, prompt);
        QVERIFY(connectOnce(connection, m_host.password()));
    }
    QCOMPARE(prompt.questions, 1);
    QVERIFY(prompt.fingerprint.startsWith(QLatin1String("SHA256:")));
    QVERIFY(!prompt.fingerprint.endsWith(QLatin1Char('=')));
    const QString type = prompt.keyType.toLower();
    QCOMPARE(prompt.fingerprint, hostFingerprint(type));
    QCOMPARE(readText(m_knownHosts), hostKeyLine(type));

    SshConnection again(m_knownHosts, prompt);
    QVERIFY(connectOnce(again, m_host.password()));
    QCOMPARE(prompt.questions, 1);
}

void TestSshConnection::unknownKeyRefused()
{
    ScriptedPrompt prompt;
    prompt.accept = false;
    SshConnection connection(m_knownHosts, prompt);
    QVERIFY(!connectOnce(connection, m_host.password()));
    QCOMPARE(prompt.questions, 1);
    QVERIFY(!connection.session());
    QVERIFY(!QFile::exists(m_knownHosts));
}

void TestSshConnection::changedKeyFails()
{
    // The host's ED25519 entry holds some other key.
    QByteArray other;
    QCOMPARE(ExchangeHost::run(
                 QStringLiteral("rm -f %1/other && ssh-keygen -q -t ed25519 -N '' -f %1/other && cat %1/other.pub")
                     .arg(m_dir.path()),
                 &other),
             0);
    QDir().mkpath(m_dir.filePath(QStringLiteral("config")));
    const QByteArray stored =
        QStringLiteral("[127.0.0.1]:%1 ").arg(m_host.port()).toUtf8() + other.split(' ').mid(0, 2).join(' ') + '\n';
    QFile file(m_knownHosts);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(stored);
    file.close();

    ScriptedPrompt prompt;
    SshConnection connection(m_knownHosts, prompt);
    QVERIFY(!connectOnce(connection, m_host.password()));
    QCOMPARE(prompt.warnings, 1);
    QCOMPARE(prompt.questions, 0);
    QCOMPARE(prompt.keyType, QStringLiteral("ED25519"));
    QCOMPARE(prompt.fingerprint, hostFingerprint(QStringLiteral("ed25519")));
    QCOMPARE(readText(m_knownHosts).toUtf8(), stored);
}

void TestSshConnection::storedKeyTypeIsPreferred()
{
    // Without a preference the handshake would pick the ECDSA key; the stored
    // ED25519 entry must be used instead of asking again.
    for (const QString type : {QStringLiteral("ed25519"), QStringLiteral("ecdsa")}) {
        QDir().mkpath(m_dir.filePath(QStringLiteral("config")));
        QFile file(m_knownHosts);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(hostKeyLine(type).toUtf8());
        file.close();
        ScriptedPrompt prompt;
        SshConnection connection(m_knownHosts, prompt);
        QVERIFY2(connectOnce(connection, m_host.password()), qPrintable(type));
        QCOMPARE(prompt.questions, 0);
    }
}

QTEST_GUILESS_MAIN(TestSshConnection)
#include "tst_sshconnection.moc"
