/*
 * Runs SshSession and KnownHosts against a real SSH server started for the test, and against bare
 * listening sockets that stay silent, close or speak another protocol. A test writes the
 * known-hosts file it needs, connects with a ScriptedPrompt in the user's place, then compares the
 * prompt's counters, the failure reason, the captured trace and the file's contents. Whole logins
 * go through connectTo(); tests of a single key verdict make a Handshake and hand its session to
 * KnownHosts::verify(). The server in m_host is shared, while init() removes the known-hosts file
 * first, so that a key stored by one test is not known to the next.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <thread>

#include <libssh2.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ssh/hostkeys.h"
#include "ssh/sshsession.h"
#include "tests/common/exchangehost.h"
#include "tests/common/stdoutcapture.h"

namespace {

// Answers the host-key questions as told and remembers what it was asked.
class ScriptedPrompt : public HostKeyPrompt
{
public:
    // The answer to every question about an unknown key; a changed key is only warned about, so
    // this has no say there.
    bool accept = true;
    // Kept apart from warnings, so that the two counters tell an unknown key from a changed one.
    // They add up over the life of the prompt, also when several sessions share it.
    int questions = 0;
    int warnings = 0;
    QString server; // host:port
    QString keyType;
    QString fingerprint;

    bool acceptUnknownKey(const QString &host, int port, const QString &type, const QString &print) override
    {
        ++questions;
        note(host, port, type, print);
        return accept;
    }
    void warnChangedKey(const QString &host, int port, const QString &type, const QString &print) override
    {
        ++warnings;
        note(host, port, type, print);
    }

private:
    void note(const QString &host, int port, const QString &type, const QString &print)
    {
        server = QStringLiteral("%1:%2").arg(host).arg(port);
        keyType = type;
        fingerprint = print;
    }
};

// A file that cannot be opened reads as an empty array, which compares equal to the contents of an
// empty file. Where the difference matters, the test has to ask QFile::exists().
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString readText(const QString &path)
{
    return QString::fromUtf8(readBytes(path));
}

// Makes the parent directories first, because the config directory in the path of m_knownHosts
// need not exist yet. A failure there shows when the file is opened, and a short write counts as
// failure too.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool writeText(const QString &path, const QString &text)
{
    return writeBytes(path, text.toUtf8());
}

// A handshaken session on the exchange host in which the client offers only the
// given host-key algorithms, so that the host shows its key of that type alone.
class Handshake
{
public:
    // A failure at any step leaves session() null, which the tests check before they use it. The
    // socket, once made, stays open until the destructor in either case.
    Handshake(quint16 port, const char *algorithms)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (m_socket < 0 || ::connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return;
        // A new libssh2 session blocks by default, so the handshake below runs to its end in one
        // call. SshSession differs: its sessions do not block, and it repeats the calls itself.
        m_session = libssh2_session_init();
        // The preference must be set before the handshake, which settles the host-key algorithm.
        // If it is refused, the handshake is not tried, since the host could then show a key of
        // another type.
        if (m_session
            && (libssh2_session_method_pref(m_session, LIBSSH2_METHOD_HOSTKEY, algorithms) != 0
                || libssh2_session_handshake(m_session, m_socket) != 0)) {
            libssh2_session_free(m_session);
            m_session = nullptr;
        }
    }
    ~Handshake()
    {
        // The session goes before its socket, because the disconnect message still has to be sent
        // over it.
        if (m_session) {
            libssh2_session_disconnect(m_session, "");
            libssh2_session_free(m_session);
        }
        if (m_socket >= 0)
            ::close(m_socket);
    }
    LIBSSH2_SESSION *session() const { return m_session; }

private:
    int m_socket = -1;
    LIBSSH2_SESSION *m_session = nullptr;
};

// A lower rank is stronger, and equal ranks may stand in any order. "ecdsa-sha2-nistp256" gives 1,
// "rsa-sha2-512" and "ssh-rsa" both give 2. Ed25519 is compared as a whole name, so a longer name
// that merely starts with it falls through to 3.
int strengthRank(const QString &algorithm)
{
    if (algorithm == QLatin1String("ssh-ed25519"))
        return 0;
    if (algorithm.startsWith(QLatin1String("ecdsa-")))
        return 1;
    if (algorithm.contains(QLatin1String("rsa")))
        return 2;
    return 3;
}

} // namespace

// QtTest calls initTestCase() once, then for each test its _data slot, if there is one, and init()
// before each row. The _data slots can therefore read the keys and port of m_host, which is
// running by then, but they must not count on init() having run for their own test.
class TestSshSession : public QObject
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
    void handshakeFailureSaysWhy_data();
    void handshakeFailureSaysWhy();
    void foreignServiceIsNamed_data();
    void foreignServiceIsNamed();
    void strongestAlgorithmsFirst();
    void unknownKeyAcceptedIsStored_data();
    void unknownKeyAcceptedIsStored();
    void unknownKeyRefused();
    void changedKeyFails();
    void otherTypeOrPortStored_data();
    void otherTypeOrPortStored();
    void hostNameCaseIsIgnored_data();
    void hostNameCaseIsIgnored();
    void storedKeyTypeIsPreferred_data();
    void storedKeyTypeIsPreferred();
    void damagedStoreRefuses_data();
    void damagedStoreRefuses();
    void damagedStoreIsReported();

private:
    bool connectOnce(SshSession &connection, const QString &password);
    QString hostEntry() const;
    QString hostKeyLine(const QString &type, const QString &entry = QString()) const;
    QString changedKeyLine() const;
    QString hostFingerprint(const QString &type) const;
    QString otherKey(const QString &type) const;

    // Started once for the whole run. A test that needs other server options starts a host of its
    // own.
    ExchangeHost m_host;
    // Holds the known-hosts file and the keys that otherKey() makes; it is deleted with its
    // contents when the test object goes.
    QTemporaryDir m_dir;
    QString m_knownHosts;
};

void TestSshSession::initTestCase()
{
    QCOMPARE(libssh2_init(0), 0);
    QVERIFY(m_host.start());
}

void TestSshSession::init()
{
    m_knownHosts = m_dir.filePath(QStringLiteral("config/known_hosts"));
    // The result is not checked, since there may be no file to remove. This does not remove a
    // directory, so a test that puts one at this path has to take it away itself.
    QFile::remove(m_knownHosts);
}

// Connects by the numeric loopback address, the same text that hostEntry() writes, so entries made
// with hostEntry() apply to this login.
bool TestSshSession::connectOnce(SshSession &connection, const QString &password)
{
    return connection.connectTo(QStringLiteral("127.0.0.1"), QString::number(m_host.port()), m_host.user(), password);
}

QString TestSshSession::hostEntry() const
{
    return QStringLiteral("[127.0.0.1]:%1").arg(m_host.port());
}

// Joins a name field with the algorithm and base64 key from the server's public key file, leaving
// out the comment at its end. An empty entry means hostEntry(). If the key file cannot be read,
// value() gives empty fields, so the result is a line without a key, not an access out of range.
QString TestSshSession::hostKeyLine(const QString &type, const QString &entry) const
{
    const QString pub = readText(m_host.stateDir() + QStringLiteral("/keys/ssh_host_%1_key.pub").arg(type));
    const QStringList fields = pub.split(QLatin1Char(' '));
    return QStringLiteral("%1 %2 %3\n").arg(entry.isEmpty() ? hostEntry() : entry, fields.value(0), fields.value(1));
}

// The host's entry with some other Ed25519 key.
QString TestSshSession::changedKeyLine() const
{
    return hostEntry() + QLatin1Char(' ') + otherKey(QStringLiteral("ed25519")) + QLatin1Char('\n');
}

QString TestSshSession::hostFingerprint(const QString &type) const
{
    // ssh-keygen -l prints the key size, the fingerprint, the comment and the type, separated by
    // spaces, so section 1 is the fingerprint with its "SHA256:" prefix. The expected value thus
    // comes from OpenSSH and not from the code under test.
    QByteArray output;
    ExchangeHost::run(
        QStringLiteral("ssh-keygen -l -E sha256 -f %1/keys/ssh_host_%2_key.pub").arg(m_host.stateDir(), type), &output);
    return QString::fromLatin1(output).section(QLatin1Char(' '), 1, 1);
}

// A freshly made public key of the type, as "algorithm base64".
QString TestSshSession::otherKey(const QString &type) const
{
    QByteArray pub;
    // The old key file is removed first, because ssh-keygen asks before it overwrites one. Each
    // call therefore makes a new key, and two calls for the same type give different ones.
    const int status = ExchangeHost::run(
        QStringLiteral("rm -f %1/other-%2 && ssh-keygen -q -t %2 -N '' -f %1/other-%2 && cat %1/other-%2.pub")
            .arg(m_dir.path(), type),
        &pub);
    // Sections 0 to 1 are the algorithm and the key, without the comment. A failed command gives a
    // null string, so a caller can tell it from a key.
    return status == 0 ? QString::fromLatin1(pub).section(QLatin1Char(' '), 0, 1) : QString();
}

void TestSshSession::loginSucceeds()
{
    ScriptedPrompt prompt;
    SshSession connection(m_knownHosts, prompt);
    QVERIFY(connectOnce(connection, m_host.password()));
    QVERIFY(libssh2_userauth_authenticated(connection.session()));
    // The session waits for the host in its own calls, never inside libssh2.
    QCOMPARE(libssh2_session_get_blocking(connection.session()), 0);
    QCOMPARE(connection.timeout(), SshSession::defaultTimeoutMs);
    // libssh2 reports here the seconds until the next keep-alive is due, and leaves 0 when no
    // interval is set. A positive value therefore shows that logging in has configured the
    // keep-alive.
    int secondsToNext = 0;
    QCOMPARE(libssh2_keepalive_send(connection.session(), &secondsToNext), 0);
    QVERIFY(secondsToNext > 0 && secondsToNext <= 60);
    // init() removed the known-hosts file, so the key was unknown and had to be asked about once.
    QCOMPARE(prompt.questions, 1);
}

void TestSshSession::wrongPasswordLeavesNothingOpen()
{
    ScriptedPrompt prompt;
    SshSession connection(m_knownHosts, prompt);
    // Counted before the first try, so that the comparison after fifty tries shows even one socket
    // left behind.
    const int socketsBefore = openSocketCount();
    StdoutCapture capture;
    for (int attempt = 0; attempt < 50; ++attempt) {
        QVERIFY(!connectOnce(connection, QStringLiteral("wrong")));
        QVERIFY(!connection.session());
        QCOMPARE(connection.socketDescriptor(), -1);
    }
    // The trace may hold other lines as well; count() takes only those equal to the whole message,
    // and there must be one for each try.
    const QList<QByteArray> lines = capture.take().split('\n');
    QCOMPARE(lines.count("Ошибка авторизации ssh2"), 50);
    QCOMPARE(openSocketCount(), socketsBefore);
    const QString log = readText(m_host.stateDir() + QStringLiteral("/sshd.log"));
    QVERIFY(log.contains(QLatin1String("Normal Shutdown, Thank you for playing")));
}

void TestSshSession::refusedConnection()
{
    ScriptedPrompt prompt;
    SshSession connection(m_knownHosts, prompt);
    // Nobody listens on this port, so the try ends at once with the system's own "Connection
    // refused", and the trace must carry those words followed by the address.
    const quint16 closedPort = freeLoopbackPort();
    StdoutCapture capture;
    QVERIFY(!connection.connectTo(QStringLiteral("127.0.0.1"), QString::number(closedPort), m_host.user(),
                                  m_host.password()));
    QCOMPARE(capture.take(), QByteArray("Ошибка Connection refused подключения на ip адрес 127.0.0.1\n"));
    QCOMPARE(connection.socketDescriptor(), -1);
}

void TestSshSession::badAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    // Spaces and a semicolon make this no valid host name. The text must still come back unchanged
    // in the trace.
    QTest::addRow("name, no address") << "exchange;rm -rf /"
                                      << "22";
    // The port is 65558, which cut to 16 bits would be 22. A conversion without a range check
    // would turn it into a valid port and try to connect there.
    QTest::addRow("port beyond 16 bits") << "127.0.0.1" << QString::number(65536 + 22);
    QTest::addRow("port not a number") << "127.0.0.1"
                                       << "ssh";
}

void TestSshSession::badAddress()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    ScriptedPrompt prompt;
    SshSession connection(m_knownHosts, prompt);
    StdoutCapture capture;
    QVERIFY(!connection.connectTo(host, port, m_host.user(), m_host.password()));
    const QByteArray trace = capture.take();
    // Only the fixed words and the address are pinned; the reason between them differs from row to
    // row. The count of line ends makes sure that it stays a single line.
    QVERIFY2(trace.startsWith("Ошибка "), trace.constData());
    QVERIFY(trace.endsWith(" подключения на ip адрес " + host.toUtf8() + "\n"));
    QCOMPARE(trace.count('\n'), 1);
    QCOMPARE(connection.socketDescriptor(), -1);
}

void TestSshSession::silentHostIsGivenUp()
{
    // Accepts connections (the kernel does, from the backlog) and never says a word.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    ScriptedPrompt prompt;
    SshSession connection(m_knownHosts, prompt);
    // Shorter than the default of 15000 ms to keep the test quick. Connecting itself succeeds, so
    // the time runs out in the handshake, which is what the trace line below is checked for.
    connection.setTimeout(1500);
    StdoutCapture capture;
    QVERIFY(!connection.connectTo(QStringLiteral("127.0.0.1"), QString::number(silent.serverPort()), m_host.user(),
                                  m_host.password()));
    QVERIFY(capture.take().startsWith("Ошибка рукопожатия ssh2: "));
    QVERIFY(!connection.session());
}

void TestSshSession::handshakeFailureSaysWhy_data()
{
    // Each row depends on libssh2 supporting none of the algorithms that the host offers. With a
    // libssh2 that knows one of them the handshake would go through, and the row would fail.
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("reason");
    // The expected text stops where the client's own list begins, because that list depends on the
    // libssh2 in use.
    const QString ours = QStringLiteral("; программа умеет ");
    QTest::addRow("AEAD ciphers only")
        << "Ciphers chacha20-poly1305@openssh.com,aes256-gcm@openssh.com"
        << "Нет общего шифра с сервером: сервер предлагает chacha20-poly1305@openssh.com, aes256-gcm@openssh.com"
               + ours;
    QTest::addRow("-etm MACs only")
        << "MACs hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com"
        << "Нет общего алгоритма MAC с сервером: сервер предлагает hmac-sha2-512-etm@openssh.com, "
           "hmac-sha2-256-etm@openssh.com"
               + ours;
    // The client's list is not part of the expected text here, so the size check at the end of the
    // test passes over this row.
    QTest::addRow("post-quantum key exchange only")
        << "KexAlgorithms sntrup761x25519-sha512@openssh.com"
        << "Нет общего алгоритма обмена ключами с сервером: сервер предлагает sntrup761x25519-sha512@openssh.com";
}

// A hardened host: the reason names the kind that did not match, with both sides'
// lists; the trace keeps libssh2's own words.
void TestSshSession::handshakeFailureSaysWhy()
{
    QFETCH(QString, option);
    QFETCH(QString, reason);
    // The option has to be given before the server starts, and m_host is running already.
    ExchangeHost host;
    host.addOption(option);
    QVERIFY(host.start());
    ScriptedPrompt prompt;
    SshSession connection(m_knownHosts, prompt);
    connection.setTimeout(5000);
    StdoutCapture capture;
    QVERIFY(!connection.connectTo(QStringLiteral("127.0.0.1"), QString::number(host.port()), host.user(),
                                  host.password()));
    QVERIFY2(connection.failureReason().startsWith(reason), qPrintable(connection.failureReason()));
    QVERIFY(capture.take().startsWith("Ошибка рукопожатия ssh2: "));
    // The algorithms are agreed on before the host shows its key, so there was nothing to ask the
    // user about.
    QCOMPARE(prompt.questions, 0);
    // The client's list is not compared, but at least something must follow the words that
    // introduce it.
    if (reason.endsWith(QStringLiteral("программа умеет ")))
        QVERIFY(connection.failureReason().size() > reason.size());
}

void TestSshSession::foreignServiceIsNamed_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QByteArray>("answer"); // to what the program sends; none: closed
    QTest::addColumn<QString>("reason");    // %1: the address
    // The reason quotes the greeting's first line without its line end.
    QTest::addRow("mail server") << QByteArray("220 mail.example ESMTP ready\r\n")
                                 << QByteArray("500 5.5.2 Error: bad syntax\r\n")
                                 << "Это не сервер SSH: он начал с «220 mail.example ESMTP ready»";
    // As an sshd does whose start-ups are all taken (MaxStartups).
    QTest::addRow("closed before a word") << QByteArray() << QByteArray()
                                          << "Сервер закрыл соединение до начала SSH (перегружен?); повторите попытку";
    // The version line is a proper one, so the reason cannot call this another service; it says
    // only that the server does not answer as an SSH server should.
    QTest::addRow("closed after its version line") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << QByteArray()
                                                   << "Сервер %1 не отвечает как сервер SSH";
}

// Not an SSH server on the port, or one that closes before the key exchange: said
// so, with the greeting it gave; no key is asked about.
void TestSshSession::foreignServiceIsNamed()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, answer);
    QFETCH(QString, reason);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in address is still 0, so the kernel picks a free one. getsockname() then writes
    // the chosen port into the same structure in network byte order, hence the ntohs() further
    // down.
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    // Listening starts before the thread does, so the client can connect even if accept() has not
    // been reached yet: the kernel holds the connection in the backlog.
    QCOMPARE(::listen(listener, 1), 0);
    // Serves a single connection with blocking calls on a thread of its own, because connectTo()
    // keeps the test's thread busy until it has failed. The texts are captured by copy.
    std::thread server([listener, greeting, answer] {
        const int peer = ::accept(listener, nullptr, nullptr);
        (void)::write(peer, greeting.constData(), size_t(greeting.size()));
        // Waits for the client's first bytes before it answers, as a server does that takes them
        // for a command. Without an answer the connection is closed right after the greeting.
        if (!answer.isEmpty()) {
            char ignored[4096];
            (void)::read(peer, ignored, sizeof ignored);
            (void)::write(peer, answer.constData(), size_t(answer.size()));
        }
        ::close(peer);
    });
    ScriptedPrompt prompt;
    SshSession connection(m_knownHosts, prompt);
    connection.setTimeout(5000);
    StdoutCapture capture;
    QVERIFY(!connection.connectTo(QStringLiteral("127.0.0.1"), QString::number(ntohs(address.sin_port)), m_host.user(),
                                  m_host.password()));
    server.join();
    ::close(listener);
    // A reason without %1 comes out of arg() unchanged, apart from a warning that Qt prints.
    QCOMPARE(connection.failureReason(), reason.arg(QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port))));
    QVERIFY(capture.take().startsWith("Ошибка рукопожатия ssh2: "));
    QCOMPARE(prompt.questions, 0);
}

void TestSshSession::strongestAlgorithmsFirst()
{
    // No connection is needed: the session only supplies the list of algorithms that this libssh2
    // supports.
    LIBSSH2_SESSION *session = libssh2_session_init();
    QVERIFY(session);
    // There is no known-hosts file at this point, so no stored key changes the order, and what
    // comes back is the order by strength alone.
    const QStringList preferred = KnownHosts(m_knownHosts)
                                      .preferredAlgorithms(session, QStringLiteral("127.0.0.1"), m_host.port())
                                      .split(QLatin1Char(','));
    const char **supported = nullptr;
    const int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &supported);
    QStringList available;
    for (int i = 0; i < count; ++i)
        available << QString::fromLatin1(supported[i]);
    // libssh2 allocates the list only when the count is positive. It has to be given back before
    // the session is freed, because the session's allocator made it; the names were copied into
    // QStrings above.
    if (count > 0)
        libssh2_free(session, supported);
    libssh2_session_free(session);

    QCOMPARE(preferred.value(0), QStringLiteral("ssh-ed25519"));
    // Together with the loop below this shows that the list was only put in order: no algorithm
    // was dropped and none was added.
    QCOMPARE(preferred.count(), available.count());
    for (const QString &algorithm : available)
        QVERIFY2(preferred.contains(algorithm), qPrintable(algorithm));
    // Comparing neighbours is enough for the whole order: ranks 0, 1, 1, 2 pass, while 0, 2, 1
    // fail at the last pair.
    for (int i = 1; i < preferred.count(); ++i)
        QVERIFY2(strengthRank(preferred[i - 1]) <= strengthRank(preferred[i]), qPrintable(preferred.join(',')));
}

void TestSshSession::unknownKeyAcceptedIsStored_data()
{
    QTest::addColumn<QString>("before"); // known-hosts file, none when null
    QTest::addRow("no file") << QString();
    QTest::addRow("empty file") << QString(QLatin1String(""));
    // One entry has another address, the other has the right port under another name. Neither may
    // be taken for the host, so the question is still asked.
    QTest::addRow("keys of other hosts only")
        << hostKeyLine(QStringLiteral("ecdsa"), QStringLiteral("127.0.0.2"))
               + hostKeyLine(QStringLiteral("rsa"), QStringLiteral("[localhost]:%1").arg(m_host.port()));
    // Written by hand elsewhere: the new entry goes on a line of its own.
    QTest::addRow("comments, blank lines, CRLF, no last line end")
        << QStringLiteral("# kept by hand\r\n\r\n  \t\r\n")
               + hostKeyLine(QStringLiteral("ecdsa"), QStringLiteral("127.0.0.2"))
                     .replace(QLatin1Char('\n'), QLatin1String("\r\n"))
               + hostKeyLine(QStringLiteral("rsa"), QStringLiteral("127.0.0.3")).chopped(1);
}

void TestSshSession::unknownKeyAcceptedIsStored()
{
    // The question shows the Ed25519 key, the one the user is told to compare.
    QFETCH(QString, before);
    // A null string means no file at all, whereas an empty one still makes a file without any
    // bytes in it.
    if (!before.isNull())
        QVERIFY(writeText(m_knownHosts, before));
    ScriptedPrompt prompt;
    {
        // The block ends the first session before the file is read and a second session logs in.
        SshSession connection(m_knownHosts, prompt);
        QVERIFY(connectOnce(connection, m_host.password()));
    }
    QCOMPARE(prompt.questions, 1);
    QCOMPARE(prompt.server, QStringLiteral("127.0.0.1:%1").arg(m_host.port()));
    QCOMPARE(prompt.keyType, QStringLiteral("ED25519"));
    QCOMPARE(prompt.fingerprint, hostFingerprint(QStringLiteral("ed25519")));
    QVERIFY(prompt.fingerprint.startsWith(QLatin1String("SHA256:")));
    // The 32 bytes of a SHA-256 digest make 44 base64 characters, the last of them a padding "=".
    // OpenSSH leaves it out, and the prompt must show the same text for a user to compare.
    QVERIFY(!prompt.fingerprint.endsWith(QLatin1Char('=')));
    // What the store has to add before its own line: nothing when the file was missing, empty or
    // ended with a line end, one newline when the last line was left open. The comparison below
    // then requires every earlier character, CRLF line ends included, to be as it was.
    const QString lineEnd = before.isEmpty() || before.endsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n");
    QCOMPARE(readText(m_knownHosts), before + lineEnd + hostKeyLine(QStringLiteral("ed25519")));

    // The prompt is shared with the first session, so a count that stays at 1 proves that the
    // stored line was found and matched.
    SshSession again(m_knownHosts, prompt);
    QVERIFY(connectOnce(again, m_host.password()));
    QCOMPARE(prompt.questions, 1);
}

void TestSshSession::unknownKeyRefused()
{
    ScriptedPrompt prompt;
    prompt.accept = false;
    SshSession connection(m_knownHosts, prompt);
    QVERIFY(!connectOnce(connection, m_host.password()));
    QCOMPARE(prompt.questions, 1);
    QVERIFY(!connection.session());
    // A refusal must not even create an empty file.
    QVERIFY(!QFile::exists(m_knownHosts));
}

void TestSshSession::changedKeyFails()
{
    // The host's ED25519 entry holds some other key.
    const QString other = otherKey(QStringLiteral("ed25519"));
    // Without this check a failed ssh-keygen would leave a line without a key. The login would
    // then stop at a damaged file and not at a changed key.
    QVERIFY(!other.isEmpty());
    const QString stored = hostEntry() + QLatin1Char(' ') + other + QLatin1Char('\n');
    QVERIFY(writeText(m_knownHosts, stored));

    ScriptedPrompt prompt;
    SshSession connection(m_knownHosts, prompt);
    QVERIFY(!connectOnce(connection, m_host.password()));
    QCOMPARE(prompt.warnings, 1);
    // The prompt would have accepted, as accept is still true, but a changed key must not be put
    // to the user as a question.
    QCOMPARE(prompt.questions, 0);
    QCOMPARE(prompt.server, QStringLiteral("127.0.0.1:%1").arg(m_host.port()));
    QCOMPARE(prompt.keyType, QStringLiteral("ED25519"));
    QCOMPARE(prompt.fingerprint, hostFingerprint(QStringLiteral("ed25519")));
    QCOMPARE(readText(m_knownHosts), stored);
    QCOMPARE(connection.failureReason(),
             QStringLiteral("Ключ сервера 127.0.0.1:%1 изменился: подключение прервано").arg(m_host.port()));
}

void TestSshSession::otherTypeOrPortStored_data()
{
    // The host shows only its Ed25519 key. Any other key stored for its port means
    // a changed key; keys stored for other ports of the host count for nothing.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("hashed"); // names hashed with ssh-keygen -H
    QTest::addColumn<int>("verdict");

    const QString ecdsa = QStringLiteral("ecdsa");
    const int changed = int(KnownHosts::Verdict::Changed);
    // The test's prompt declines, so a key that was asked about ends as Refused. Seeing that
    // verdict means the stored line did not count for this port.
    const int asked = int(KnownHosts::Verdict::Refused);
    // Even the server's real ECDSA key gives Changed: the handshake shows the Ed25519 key only,
    // and a stored key of another type does not vouch for it.
    QTest::addRow("host's own ECDSA key") << hostKeyLine(ecdsa) << false << changed;
    QTest::addRow("another ECDSA key") << hostEntry() + QLatin1Char(' ') + otherKey(ecdsa) + QLatin1Char('\n') << false
                                       << changed;
    QTest::addRow("hashed name") << hostKeyLine(ecdsa) << true << changed;
    QTest::addRow("with a matching key of another host")
        << hostKeyLine(ecdsa) + hostKeyLine(QStringLiteral("ed25519"), QStringLiteral("127.0.0.2")) << false << changed;
    QTest::addRow("for another port") << hostKeyLine(ecdsa, QStringLiteral("[127.0.0.1]:%1").arg(m_host.port() + 1))
                                      << false << asked;
    QTest::addRow("for port 22") << hostKeyLine(ecdsa, QStringLiteral("127.0.0.1")) << false << asked;
    QTest::addRow("for port 22, hashed") << hostKeyLine(ecdsa, QStringLiteral("127.0.0.1")) << true << asked;
    // The very key that the host shows does not count either, since it is stored for port 22 and
    // not for this one.
    QTest::addRow("host's Ed25519 key for port 22")
        << hostKeyLine(QStringLiteral("ed25519"), QStringLiteral("127.0.0.1")) << false << asked;
}

void TestSshSession::otherTypeOrPortStored()
{
    QFETCH(QString, stored);
    QFETCH(bool, hashed);
    QFETCH(int, verdict);
    QVERIFY(writeText(m_knownHosts, stored));
    if (hashed) {
        // ssh-keygen -H rewrites the file with hashed names and keeps the plain original beside it
        // as .old. The check for "|1|" makes sure the hashing took place, as the row would
        // otherwise repeat the one with plain names.
        QCOMPARE(ExchangeHost::run(QStringLiteral("ssh-keygen -q -H -f %1").arg(m_knownHosts)), 0);
        QFile::remove(m_knownHosts + QStringLiteral(".old"));
        QVERIFY(readText(m_knownHosts).startsWith(QLatin1String("|1|")));
    }
    // Read after the hashing, so this is the form that verify() finds and must leave alone.
    const QString before = readText(m_knownHosts);

    // Offering Ed25519 alone keeps the stored keys from steering the choice of algorithm. In a
    // whole login they do steer it, as storedKeyTypeIsPreferred() shows, and a stored ECDSA key
    // would then simply match.
    Handshake handshake(m_host.port(), "ssh-ed25519");
    QVERIFY(handshake.session());
    ScriptedPrompt prompt;
    prompt.accept = false;
    const KnownHosts::Verdict result =
        KnownHosts(m_knownHosts).verify(handshake.session(), QStringLiteral("127.0.0.1"), m_host.port(), prompt);
    QCOMPARE(int(result), verdict);
    const bool changed = verdict == int(KnownHosts::Verdict::Changed);
    QCOMPARE(prompt.warnings, changed ? 1 : 0);
    QCOMPARE(prompt.questions, changed ? 0 : 1);
    QCOMPARE(prompt.keyType, QStringLiteral("ED25519"));
    QCOMPARE(prompt.fingerprint, hostFingerprint(QStringLiteral("ed25519")));
    QCOMPARE(readText(m_knownHosts), before);
}

void TestSshSession::hostNameCaseIsIgnored_data()
{
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<bool>("hashed");
    QTest::addColumn<QString>("typedName");
    QTest::addRow("stored in capitals") << "Exchange.LOCAL" << false << "exchange.local";
    QTest::addRow("typed in capitals") << "exchange.local" << false << "EXCHANGE.Local";
    // ssh-keygen -H hashes the name as OpenSSH looks it up: in lower case.
    QTest::addRow("hashed, typed in capitals") << "exchange.local" << true << "Exchange.Local";
}

// Host names compare as OpenSSH compares them: without case. The key stored for
// the name is known, whatever case either was written in.
void TestSshSession::hostNameCaseIsIgnored()
{
    QFETCH(QString, storedName);
    QFETCH(bool, hashed);
    QFETCH(QString, typedName);
    QVERIFY(writeText(m_knownHosts, hostKeyLine(QStringLiteral("ed25519"),
                                                QStringLiteral("[%1]:%2").arg(storedName).arg(m_host.port()))));
    if (hashed) {
        QCOMPARE(ExchangeHost::run(QStringLiteral("ssh-keygen -q -H -f %1").arg(m_knownHosts)), 0);
        QFile::remove(m_knownHosts + QStringLiteral(".old"));
    }
    // The handshake goes to the loopback address and the typed name is given to verify() only, so
    // the name need not resolve to get this far.
    Handshake handshake(m_host.port(), "ssh-ed25519");
    QVERIFY(handshake.session());
    ScriptedPrompt prompt;
    // If the key were wrongly taken for unknown, declining would give Refused and store nothing,
    // so the mistake would show in the verdict.
    prompt.accept = false;
    QCOMPARE(int(KnownHosts(m_knownHosts).verify(handshake.session(), typedName, m_host.port(), prompt)),
             int(KnownHosts::Verdict::Known));
    QCOMPARE(prompt.questions + prompt.warnings, 0);
}

void TestSshSession::storedKeyTypeIsPreferred_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("ed25519") << QStringLiteral("ed25519");
    QTest::newRow("ecdsa") << QStringLiteral("ecdsa");
}

void TestSshSession::storedKeyTypeIsPreferred()
{
    // The host has keys of several types; the stored one must be used instead of asking
    // again, or of refusing an Ed25519 key when the ECDSA one is stored.
    QFETCH(QString, type);
    const QString stored = hostKeyLine(type);
    QVERIFY(writeText(m_knownHosts, stored));
    ScriptedPrompt prompt;
    SshSession connection(m_knownHosts, prompt);
    QVERIFY(connectOnce(connection, m_host.password()));
    // With the ECDSA key stored, a login that was shown the Ed25519 key would end in a warning. No
    // question, no warning and an unchanged file mean that the handshake was led to the stored
    // type.
    QCOMPARE(prompt.questions, 0);
    QCOMPARE(prompt.warnings, 0);
    QCOMPARE(readText(m_knownHosts), stored);
}

void TestSshSession::damagedStoreRefuses_data()
{
    // The host's changed key lies after the damage: read only up to it, the host
    // would look unknown and the user be asked instead of refused.
    QTest::addColumn<QByteArray>("stored"); // none when null: a directory in its place
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("marker");

    const QByteArray changed = changedKeyLine().toUtf8();
    // Cutting off the name field leaves "algorithm key" with its line end, ready to be put after
    // another name or marker.
    const QByteArray ed25519 = hostKeyLine(QStringLiteral("ed25519")).section(QLatin1Char(' '), 1).toUtf8();
    QTest::addRow("a line without a key") << "not-a-host-line\n" + changed << 1 << QString();
    QTest::addRow("key cut short, after comments and blank lines")
        << "# kept by hand\n\n   \n127.0.0.2 ssh-ed25519 AAAA\n" + changed << 4 << QString();
    // A hashed name has two parts after "|1|", the salt and the hash, with a bar between them.
    // Here the second part is absent, though the key after it is whole.
    QTest::addRow("hashed name without its hash") << "|1|c2FsdA== " + ed25519 + changed << 1 << QString();
    QTest::addRow("zero byte") << hostKeyLine(QStringLiteral("ecdsa"), QStringLiteral("127.0.0.2")).toUtf8()
                                      + QByteArray("127.0.0.3 ssh-ed25519 AAAAC3Nz") + '\0' + "aC1lZDI1NTE5\n" + changed
                               << 2 << QString();
    // libssh2 would read the marker as a host name, and the revoked key as unknown.
    QTest::addRow("revoked key") << "@revoked " + hostEntry().toUtf8() + ' ' + ed25519 << 1 << "@revoked";
    // A tab follows the marker here, where the row above has a space, so both must be taken as its
    // end.
    QTest::addRow("certificate authority") << hostKeyLine(QStringLiteral("ecdsa"), QStringLiteral("127.0.0.2")).toUtf8()
                                                  + "@cert-authority\t*.example " + ed25519 + changed
                                           << 2 << "@cert-authority";
    QTest::addRow("a directory in its place") << QByteArray() << 0 << QString();
}

void TestSshSession::damagedStoreRefuses()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, line);
    QFETCH(QString, marker);
    if (stored.isNull())
        QVERIFY(QDir().mkpath(m_knownHosts));
    else
        QVERIFY(writeBytes(m_knownHosts, stored));

    Handshake handshake(m_host.port(), "ssh-ed25519");
    QVERIFY(handshake.session());
    ScriptedPrompt prompt;
    // Kept in a variable, because damage() has to be asked of the same object that ran verify().
    KnownHosts knownHosts(m_knownHosts);
    QCOMPARE(knownHosts.verify(handshake.session(), QStringLiteral("127.0.0.1"), m_host.port(), prompt),
             KnownHosts::Verdict::Unreadable);
    QCOMPARE(knownHosts.damage().line, line);
    QCOMPARE(knownHosts.damage().marker, marker);
    QCOMPARE(knownHosts.damage().error.isEmpty(), line != 0);
    QCOMPARE(prompt.questions, 0);
    QCOMPARE(prompt.warnings, 0);
    // init() would not remove a directory, and later tests would find it in place of their file.
    // Since rmdir() takes only an empty one, this also shows that nothing was written into it.
    if (stored.isNull())
        QVERIFY(QDir().rmdir(m_knownHosts));
    else
        QCOMPARE(readBytes(m_knownHosts), stored);
}

// The login says which file and line stopped it, and leaves the file as it was.
void TestSshSession::damagedStoreIsReported()
{
    const QString stored = QStringLiteral("# kept by hand\n%1 ssh-ed25519\n").arg(hostEntry()) + changedKeyLine();
    QVERIFY(writeText(m_knownHosts, stored));
    ScriptedPrompt prompt;
    SshSession connection(m_knownHosts, prompt);
    StdoutCapture capture;
    QVERIFY(!connectOnce(connection, m_host.password()));
    const QString reason = QStringLiteral("Файл известных ключей %1 повреждён в строке 2: подключение к 127.0.0.1:%2 "
                                          "прервано")
                               .arg(m_knownHosts)
                               .arg(m_host.port());
    QCOMPARE(connection.failureReason(), reason);
    // The trace holds the same words as failureReason() and nothing else.
    QCOMPARE(QString::fromUtf8(capture.take()), reason + QLatin1Char('\n'));
    QCOMPARE(prompt.questions, 0);
    QCOMPARE(prompt.warnings, 0);
    QVERIFY(!connection.session());
    QCOMPARE(connection.socketDescriptor(), -1);
    QCOMPARE(readText(m_knownHosts), stored);
}

// Makes a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestSshSession)
#include "tst_sshconnection.moc"
