/*
 * Runs a script that starts and stops an SSH server, fills the local folder it serves, and logs
 * clients in to it. start() launches the script on a free port and sets m_running, which decides
 * whether stop() has anything to do. The add functions write straight to the fixture folder and
 * give what they create to the test uid. Both client classes take user and password from the host,
 * and its port by default, so start() has to come before them.
 */
#include "tests/common/exchangehost.h"

#include <QSignalSpy>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QUuid>

#include <unistd.h>

namespace {
const int testUid = 4242;

QString scriptPath()
{
    return QStringLiteral(DARADORIRAV_SOURCE_DIR "/scripts/exchange-host");
}
} // namespace

// Port 0 lets the system pick one. It is free again once the local server is destroyed on return,
// so another process can take it; start() asks anew for each attempt.
quint16 freeLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

ExchangeHost::ExchangeHost()
    : m_password(QUuid::createUuid().toString(QUuid::Id128).left(16))
{}

ExchangeHost::~ExchangeHost()
{
    // Has to run here, while the members still exist: the script needs the state folder to stop
    // the server.
    stop();
    // Tests leave names that are not valid UTF-8, which QDir cannot remove.
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--"), m_fixture.path()});
}

int ExchangeHost::run(const QString &command, QByteArray *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // Also false when the shell could not be started, so -1 stands for that, for a run over 60
    // seconds and, below, for a crash.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool ExchangeHost::start()
{
    if (!m_state.isValid() || !m_fixture.isValid())
        return false;
    QDir().mkpath(m_state.path());
    for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
        m_port = freeLoopbackPort();
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{QStringLiteral("start"), QStringLiteral("--state"), m_state.path(),
                              QStringLiteral("--fixture"), m_fixture.path(), QStringLiteral("--port"),
                              QString::number(m_port), QStringLiteral("--password"), m_password,
                              QStringLiteral("--auth"), m_authentication};
        arguments << QStringLiteral("--shell") << m_shell;
        for (const QString &option : m_options)
            arguments << QStringLiteral("--option") << option;
        process.start(scriptPath(), arguments);
        // Waits for the script, not the server: exit code 0 within 30 seconds counts as running.
        // Anything else leads to another attempt on a new port, five in all.
        m_running =
            process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (!m_running)
            qWarning("exchange-host start failed: %s", process.readAll().constData());
    }
    return m_running;
}

bool ExchangeHost::authorizeKey(const QByteArray &publicKey)
{
    QFile file(QDir(m_state.path()).filePath(QStringLiteral("authorized_keys")));
    // Appending keeps the keys added earlier; trimming and then adding one newline puts each key
    // on its own line, whether or not the input ended with one.
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(publicKey.trimmed() + '\n') > 0;
}

void ExchangeHost::stop()
{
    // Lets a test stop the host itself: the destructor's call then does nothing.
    if (!m_running)
        return;
    QProcess::execute(scriptPath(), {QStringLiteral("stop"), QStringLiteral("--state"), m_state.path()});
    m_running = false;
}

bool ExchangeHost::handOver(const QString &path)
{
    return ::chown(QFile::encodeName(path).constData(), testUid, testUid) == 0;
}

// For "a/b" the loop hands over b, then a, and ends at the fixture folder, whose path lacks the
// trailing slash it looks for.
bool ExchangeHost::addDirectory(const QString &relativePath)
{
    const QString path = m_fixture.filePath(relativePath);
    if (!QDir().mkpath(path))
        return false;
    // Hand over every folder created on the way.
    for (QString dir = path; dir.startsWith(m_fixture.path() + QLatin1Char('/')); dir = QFileInfo(dir).path())
        handOver(dir);
    return true;
}

bool ExchangeHost::addFile(const QString &relativePath, const QByteArray &content)
{
    const QString path = m_fixture.filePath(relativePath);
    if (!addDirectory(QFileInfo(relativePath).path()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return handOver(path);
}

bool ExchangeHost::addSparseFile(const QString &relativePath, qint64 size)
{
    const QString path = m_fixture.filePath(relativePath);
    if (!addDirectory(QFileInfo(relativePath).path()))
        return false;
    QFile file(path);
    // Sets the length without writing data, so a huge file takes hardly any disk space.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(size))
        return false;
    file.close();
    return handOver(path);
}

bool ExchangeHost::exists(const QString &relativePath) const
{
    return QFileInfo::exists(m_fixture.filePath(relativePath));
}

TestSession::TestSession(const ExchangeHost &host)
    : TestSession(host, host.port())
{}

TestSession::TestSession(const ExchangeHost &host, quint16 port)
    : m_connection(m_dir.filePath(QStringLiteral("known_hosts")), m_prompt)
{
    m_connection.connectTo(QStringLiteral("127.0.0.1"), QString::number(port), host.user(), host.password());
}

TestConnection::TestConnection(const ExchangeHost &host)
    : TestConnection(host, host.port())
{}

TestConnection::TestConnection(const ExchangeHost &host, quint16 port)
    : m_connection(m_dir.filePath(QStringLiteral("known_hosts")), m_prompt)
{
    // Both spies exist before connectTo(), so an early signal is not missed.
    QSignalSpy ended(&m_connection, &SshConnection::connected);
    QSignalSpy failed(&m_connection, &SshConnection::connectFailed);
    m_connection.connectTo(QStringLiteral("127.0.0.1"), QString::number(port), host.user(), host.password());
    // At most 300 waits of 100 ms, about 30 seconds. Success ends a wait at once; a failure is
    // noticed when the current wait is over.
    for (int i = 0; i < 300 && ended.isEmpty() && failed.isEmpty(); ++i)
        ended.wait(100);
}

qint64 ExchangeHost::sshdPid() const
{
    QFile file(QDir(m_state.path()).filePath(QStringLiteral("sshd.pid")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}
