#pragma once

#include <QProcess>
#include <QString>

// The link between program and host, with its faults: bench/delay-proxy run as a
// real TCP relay on 127.0.0.1, of a limited bandwidth if asked, that can go
// silent, resume, cut every connection, or do one of these once a number of bytes
// have reached the program.
class FaultRelay
{
public:
    enum class Fault { Silent, Cut, HostKilled };

    ~FaultRelay();

    // Relays to the port, each way at most bytesPerSecond when that is not 0;
    // false when the relay did not come up.
    bool start(quint16 targetPort, int delayMs = 0, qint64 bytesPerSecond = 0);
    quint16 port() const { return m_port; }

    void pause();
    void resume();
    void cut();
    // The fault happens once `bytes` more bytes have reached the program. A killed
    // host kills every session process of the sshd whose listener has the pid.
    void arm(Fault fault, qint64 bytes, qint64 sshdPid = 0);

    // Waits for the relay to report the fault; returns the monotonic time (ms) at
    // which it happened, or -1.
    qint64 waitForFault(int timeoutMs);

    static QString faultName(Fault fault);

private:
    void send(const QByteArray &line);

    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_output;
};
