#pragma once

#include <QByteArray>
#include <QString>

// A mark that a command prints first on both of its output streams, so that what
// the host's login shell prints before the command runs (a greeting in ~/.bashrc,
// say) is not taken for the command's output or its complaint. Chosen at random
// for each command: nothing on the host can print it ahead of time.
class CommandMark
{
public:
    CommandMark();

    // The command line sent to the host: the locale set to C, so that the host's
    // messages come in one encoding (sshd usually refuses an environment request),
    // then the mark on standard output and on the error stream, then the command.
    QString commandLine(const QString &command) const;
    const QByteArray &bytes() const { return m_bytes; }

private:
    // Printed as two words that the command line holds apart: a host that echoes
    // the command line does not print the mark by that.
    QByteArray m_head;
    QByteArray m_tail;
    QByteArray m_bytes;
};

// One output stream of a marked command: what comes before the mark is dropped,
// and only the few bytes that may start a mark are kept while it has not come.
class MarkedStream
{
public:
    explicit MarkedStream(const CommandMark &mark);

    // Takes out of the start of `buffer`, whose end arrived last, what came before
    // the mark and the mark itself; leaves it as it is once the mark has passed.
    void dropLeadIn(QByteArray *buffer);
    bool markPassed() const { return m_passed; }
    // Bytes dropped before the mark: a start-up that prints without end is ended
    // by the reader's limit.
    qint64 droppedBytes() const { return m_dropped; }

private:
    QByteArray m_mark;
    bool m_passed = false;
    qint64 m_dropped = 0;
};
