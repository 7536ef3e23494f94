/*
 * Runs the delay proxy, ssh and sftp as child processes, times the two clients, and measures how
 * long an event loop was held up. DelayProxy::start reads from the proxy's output the port that
 * clients then connect to. OpenSshClient logs in once in its constructor; later calls reach that
 * master through a control socket in its temporary folder, which also holds the password helper
 * and the sftp batch. StallMeter works separately, on timer ticks. Client times are in seconds,
 * and -1 marks a failure.
 */
#include "bench/common/benchsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {
const int stallTickMs = 10;

void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Asks the process to end, then kills it; each wait may take waitMs, so 5000 can mean 10 seconds.
// True when it no longer runs.
bool finish(QProcess &process, int waitMs)
{
    if (process.state() == QProcess::NotRunning)
        return true;
    process.terminate();
    if (process.waitForFinished(waitMs))
        return true;
    process.kill();
    return process.waitForFinished(waitMs);
}
} // namespace

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    // An even count gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
    return values[values.size() / 2];
}

void installQuietMessageHandler()
{
    qInstallMessageHandler(quietHandler);
}

DelayProxy::~DelayProxy()
{
    finish(m_process, 5000);
}

bool DelayProxy::start(quint16 targetPort, int delayMs, int maxSeconds, qint64 bytesPerSecond)
{
    QStringList arguments;
    arguments << QStringLiteral("--listen") << QStringLiteral("0") << QStringLiteral("--target")
              << QString::number(targetPort) << QStringLiteral("--delay-ms") << QString::number(delayMs)
              << QStringLiteral("--max-seconds") << QString::number(maxSeconds);
    if (bytesPerSecond > 0)
        arguments << QStringLiteral("--rate") << QString::number(bytesPerSecond);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(DELAY_PROXY_PATH), arguments);
    if (!m_process.waitForStarted(5000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (!m_process.canReadLine() && timer.elapsed() < 5000 && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(200);
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("listening "))
        return false;
    // The prefix is 10 characters long, so "listening 40123" gives 40123; text that is no number
    // gives 0 and so false.
    m_port = quint16(line.mid(10).toUInt());
    return m_port != 0;
}

OpenSshClient::OpenSshClient(const ExchangeHost &host, quint16 port)
    : m_host(host)
    , m_port(port)
{
    // ssh runs this script to get the password, which stays in the environment and is not written
    // to the file.
    QFile askpass(m_dir.filePath(QStringLiteral("askpass")));
    askpass.open(QIODevice::WriteOnly);
    askpass.write("#!/bin/sh\nprintf '%s\\n' \"$BENCH_PASSWORD\"\n");
    askpass.close();
    askpass.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    // With -f ssh goes to the background only after logging in, so exit code 0 means the master is
    // ready for use.
    m_ok = ssh({QStringLiteral("-M"), QStringLiteral("-f"), QStringLiteral("-N")}, false) == 0;
}

OpenSshClient::~OpenSshClient()
{
    if (!m_ok)
        return;
    ssh({QStringLiteral("-O"), QStringLiteral("exit")}, true);
    // The master removes its socket after it has answered; the folder goes only
    // once it is empty.
    const QString control = m_dir.filePath(QStringLiteral("control"));
    QElapsedTimer timer;
    timer.start();
    while (QFileInfo::exists(control) && timer.elapsed() < 5000)
        QThread::msleep(20);
}

QProcessEnvironment OpenSshClient::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSH_ASKPASS"), m_dir.filePath(QStringLiteral("askpass")));
    environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    environment.insert(QStringLiteral("BENCH_PASSWORD"), m_host.password());
    return environment;
}

// Options common to ssh and sftp: the master's socket, the port, no host key file.
QStringList OpenSshClient::options() const
{
    return {"-o", "ControlPath=" + m_dir.filePath(QStringLiteral("control")),
            "-o", QStringLiteral("Port=%1").arg(m_port),
            "-o", "StrictHostKeyChecking=no",
            "-o", "UserKnownHostsFile=/dev/null",
            "-o", "LogLevel=ERROR",
            "-o", "PreferredAuthentications=password",
            "-o", "User=" + m_host.user()};
}

// Gives ssh's exit code, or -1 when it did not start, crashed or ran past ten minutes. The
// arguments follow the host name, where ssh still reads options such as -M before taking the rest
// as the command.
int OpenSshClient::ssh(const QStringList &arguments, bool quiet)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    if (quiet) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    } else {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    process.start(QStringLiteral("ssh"), options() + QStringList{"127.0.0.1"} + arguments);
    // The command sees the end of its input at once instead of waiting for some.
    process.closeWriteChannel();
    if (!process.waitForFinished(600000)) {
        finish(process, 5000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

double OpenSshClient::time(const QString &command)
{
    QElapsedTimer timer;
    timer.start();
    if (ssh({QStringLiteral("-o"), QStringLiteral("ControlMaster=no"), command}, true) != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

double OpenSshClient::firstByte(const QString &command)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("ssh"), options()
                                             + QStringList{QStringLiteral("-o"), QStringLiteral("ControlMaster=no"),
                                                           QStringLiteral("127.0.0.1"), command});
    process.closeWriteChannel();
    double seconds = -1;
    // waitForReadyRead returns as soon as data comes, so the 100 ms does not round the result; it
    // only sets how often the limit is looked at.
    while (timer.elapsed() < 30000 && process.state() != QProcess::NotRunning && process.bytesAvailable() == 0)
        process.waitForReadyRead(100);
    // Tested again because a short command may have ended with its output already buffered.
    if (process.bytesAvailable() > 0)
        seconds = timer.nsecsElapsed() / 1e9;
    process.waitForFinished(30000);
    finish(process, 5000);
    return seconds;
}

double OpenSshClient::sftpBatch(const QStringList &lines)
{
    const QString batchPath = m_dir.filePath(QStringLiteral("batch"));
    QFile batch(batchPath);
    if (!batch.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    batch.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    batch.close();

    QProcess process;
    process.setProcessEnvironment(environment());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("sftp"), QStringList{QStringLiteral("-q"), QStringLiteral("-b"), batchPath} + options()
                                              + QStringList{QStringLiteral("-o"), QStringLiteral("ControlMaster=no"),
                                                            QStringLiteral("127.0.0.1")});
    if (!process.waitForFinished(600000)) {
        finish(process, 5000);
        return -1;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    // In batch mode sftp stops at a failing transfer with a non-zero status, so a partial run
    // gives -1 and not a short time.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? seconds : -1;
}

StallMeter::StallMeter(QObject *parent)
    : QObject(parent)
{
    // A coarse timer may be off by 5 percent, which would show up as a stall.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(stallTickMs);
    connect(&m_timer, &QTimer::timeout, this, &StallMeter::tick);
}

void StallMeter::start()
{
    m_longestNs = 0;
    m_clock.start();
    m_last = 0;
    m_timer.start();
}

void StallMeter::stop()
{
    // A second stop must not count the idle time since the first as a stall.
    if (!m_timer.isActive())
        return;
    // Counts a stall still going on, for which no tick has come yet.
    tick();
    m_timer.stop();
}

void StallMeter::tick()
{
    const qint64 now = m_clock.nsecsElapsed();
    // Only lateness counts: 35 ms since the last tick is a stall of 25 ms. A tick that comes early
    // gives a negative value, which the maximum drops.
    m_longestNs = std::max(m_longestNs, now - m_last - qint64(stallTickMs) * 1000000);
    m_last = now;
}
