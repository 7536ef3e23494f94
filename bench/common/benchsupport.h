#pragma once

#include <QEventLoop>
#include <QTimer>

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <vector>

#include "tests/common/exchangehost.h"

// Shared parts of the benchmarks: the delayed link, OpenSSH's clients over it,
// and a meter of the event loop's stalls.

double median(std::vector<double> values);

// Drops Qt's debug messages (the reader traces every pull of the output) and
// passes warnings on to standard error.
void installQuietMessageHandler();

// bench/delay-proxy in front of a port on 127.0.0.1; stopped by the destructor.
class DelayProxy
{
public:
    ~DelayProxy();
    // Starts the proxy with the one-way delay and, when bytesPerSecond is not 0, at
    // most that many bytes a second each way; false when it did not come up.
    bool start(quint16 targetPort, int delayMs, int maxSeconds, qint64 bytesPerSecond = 0);
    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// An authenticated session to the exchange host through some port (a proxy's),
// the way the program logs in.
using BenchSession = TestConnection;

// Runs the event loop until the signal comes or the time is up; true when it came.
template <typename Sender, typename Signal> bool waitForSignal(Sender *sender, Signal signal, int limitMs)
{
    bool came = false;
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, [&] {
        came = true;
        loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return came;
}

// OpenSSH's client logged in once by password (SSH_ASKPASS) as a master
// connection, so that every later ssh or sftp pays for its work and not for
// logging in, as the program does on its one session. Nothing in ~/.ssh is read
// or written.
class OpenSshClient
{
public:
    OpenSshClient(const ExchangeHost &host, quint16 port);
    ~OpenSshClient();
    bool isOk() const { return m_ok; }

    // Seconds for one run of the command, output to /dev/null; -1 on failure.
    double time(const QString &command);
    // Seconds from starting `ssh host command` until the first byte of its output
    // arrives; -1 on failure.
    double firstByte(const QString &command);
    // Seconds for one `sftp -b` run of the batch lines; -1 on failure.
    double sftpBatch(const QStringList &lines);

private:
    QProcessEnvironment environment() const;
    QStringList options() const;
    int ssh(const QStringList &arguments, bool quiet);

    const ExchangeHost &m_host;
    const quint16 m_port;
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// Measures how late a 10 ms timer fires on the thread that runs it: the longest
// time the event loop was kept from handling anything.
class StallMeter : public QObject
{
    Q_OBJECT

public:
    explicit StallMeter(QObject *parent = nullptr);
    void start();
    void stop();
    // Longest stall since start, in milliseconds.
    double longestMs() const { return m_longestNs / 1e6; }

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longestNs = 0;
};
