/*
 * Runs the relay program as a child process and talks to it in lines: commands go to its standard
 * input, reports come back on its standard output. start() has to succeed first, since it learns
 * the port from the first report. Output read but not yet used stays in m_output, which start()
 * and waitForFault() share, so a report that arrives in pieces or early is not lost.
 */
#include "tests/common/faultrelay.h"

#include <QTest>

#include <QElapsedTimer>

FaultRelay::~FaultRelay()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool FaultRelay::start(quint16 targetPort, int delayMs, qint64 bytesPerSecond)
{
    // Listening on port 0 leaves the choice to the relay, so no port has to be found beforehand.
    QStringList arguments{QStringLiteral("--listen"),      QStringLiteral("0"),          QStringLiteral("--target"),
                          QString::number(targetPort),     QStringLiteral("--delay-ms"), QString::number(delayMs),
                          QStringLiteral("--max-seconds"), QStringLiteral("900")};
    if (bytesPerSecond > 0)
        arguments << QStringLiteral("--rate") << QString::number(bytesPerSecond);
    m_process.start(QStringLiteral(DELAY_PROXY_PATH), arguments);
    if (!m_process.waitForStarted(5000))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (!m_output.contains('\n') && clock.elapsed() < 5000)
        if (m_process.waitForReadyRead(200))
            m_output += m_process.readAllStandardOutput();
    const int end = m_output.indexOf('\n');
    const QByteArray first = m_output.left(end);
    m_output.remove(0, end + 1);
    if (!first.startsWith("listening "))
        return false;
    // Skips the ten characters of "listening ": "listening 40123" gives 40123. Text that is no
    // number gives 0, which counts as a failed start.
    m_port = quint16(first.mid(10).toUInt());
    return m_port != 0;
}

void FaultRelay::send(const QByteArray &line)
{
    m_process.write(line + '\n');
    // write() only queues the line; waiting pushes it out even if the test does not return to the
    // event loop.
    m_process.waitForBytesWritten(1000);
}

void FaultRelay::pause()
{
    send("pause");
}

void FaultRelay::resume()
{
    send("resume");
}

void FaultRelay::cut()
{
    send("cut");
}

void FaultRelay::arm(Fault fault, qint64 bytes, qint64 sshdPid)
{
    switch (fault) {
    case Fault::Silent:
        send("pause-after " + QByteArray::number(bytes));
        break;
    case Fault::Cut:
        send("cut-after " + QByteArray::number(bytes));
        break;
    case Fault::HostKilled:
    {
        // The session's privileged process, the one talking to the network, and
        // what runs below them.
        const QByteArray pid = QByteArray::number(sshdPid);
        // For each child of the listener, kills from the bottom up: its grandchildren, its
        // children, then itself. The other way round, orphans would get a new parent and -P would
        // no longer find them. The listener itself is spared.
        send("run-after " + QByteArray::number(bytes) + " for c in $(pgrep -P " + pid
             + "); do pkill -KILL -P $(pgrep -d, -P $c) 2>/dev/null; pkill -KILL -P $c; kill -KILL $c; done");
    }
        break;
    }
}

qint64 FaultRelay::waitForFault(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        m_output += m_process.readAllStandardOutput();
        int end;
        // Takes complete lines only and drops those that report no fault; "cut 81234" returns
        // 81234. Lines after the match stay for the next call.
        while ((end = m_output.indexOf('\n')) >= 0) {
            const QByteArray line = m_output.left(end);
            m_output.remove(0, end + 1);
            const QList<QByteArray> words = line.split(' ');
            if (words.size() == 2 && (words[0] == "paused" || words[0] == "cut" || words[0] == "ran"))
                return words[1].toLongLong();
        }
        if (clock.elapsed() > timeoutMs)
            return -1;
        // The event loop goes on meanwhile: what the window does next may be what
        // brings the fault about. The time is the relay's own, not when it is read.
        QTest::qWait(10);
    }
}

QString FaultRelay::faultName(Fault fault)
{
    switch (fault) {
    case Fault::Silent:
        return QStringLiteral("silent");
    case Fault::Cut:
        return QStringLiteral("cut");
    case Fault::HostKilled:
        return QStringLiteral("sshd killed");
    }
    return QString();
}
