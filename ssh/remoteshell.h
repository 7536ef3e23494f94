#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "ssh/commandmark.h"
#include "ssh/remotecommand.h"
#include "ssh/sshhandles.h"

class SshSession;

// A POSIX shell on the host on an exec channel of its own, driven in tries that
// never wait for the host. The first script rides on the exec request itself, so
// its answer comes with the shell's start; scripts queued after it are read from
// the shell's input in order, and may be sent before the answers of the earlier
// ones have come back. Each script's answer is the lines it printed, told apart by
// a mark printed after it. What the login shell prints before the shell's own
// start mark (commandmark.h) is no answer. The connection is borrowed; a failure
// of it is noted there.
class RemoteShell
{
public:
    // The most a script's answer may hold: a host whose shell prints without end
    // ends the shell instead of the program's memory.
    static constexpr int mostAnswerBytes = 16 * 1024 * 1024;
    // The most the first script may hold, quoted into the command line: libssh2
    // sends no packet longer than 35,000 bytes, and the exec request carries the
    // command line whole, with the shell's few lines around the script.
    static constexpr int mostFirstScriptBytes = 32000;

    enum class Sending {
        Sent,        // nothing left to send
        WaitForHost, // the channel's window is full: the host's adjustment frees it
        SocketFull,  // the socket's buffer is full: it empties without the host
        Failed,
    };
    enum class Reading {
        Read,        // answers may have come; more may be waiting
        WaitForHost, // nothing more for now
        Ended,       // the shell closed its output
        Failed,      // the connection failed
        TooLong,     // an answer passed mostAnswerBytes
    };

    explicit RemoteShell(SshSession &connection);

    // Opens the channel, in one round trip; false when none could be had.
    bool open();
    bool isOpen() const { return bool(m_channel); }
    // One try of starting the shell with `firstScript`: 0 once started,
    // LIBSSH2_ERROR_EAGAIN while the host has not answered, else failed (the
    // channel let go). With `more`, the shell goes on to read scripts from its
    // input, queued below. Tried again with the same script until it is decided.
    int tryStart(const QString &firstScript, bool more);
    // Queued for trySend(); with `last`, the shell's input ends after it.
    void queue(const QString &script, bool last);
    Sending trySend();
    // Takes in what the host sent; the answers of the scripts that ran since are
    // appended to `answers` in order.
    Reading tryRead(QList<QStringList> *answers);
    // Nothing while the host has not ended the shell; the channel is let go after.
    std::optional<CommandEnd> tryEnd();
    // Lets the channel go; the host ends the shell.
    void close();

private:
    static QByteArray withMark(const QString &script);
    bool noteWriteFailure();

    SshSession &m_connection;
    // For the channel and the shell's end; the command line, which holds the first
    // script, is made at the start.
    RemoteCommand m_command;
    SshChannelPtr m_channel;
    // Chosen anew for each shell opened.
    CommandMark m_mark;
    MarkedStream m_answersStart{m_mark};
    // The command line of a start the host has not answered yet.
    QString m_startLine;
    bool m_started = false;
    // Scripts not yet sent whole; the first's data stays where libssh2 last saw it
    // while a write of it is half done.
    QList<QByteArray> m_outgoing;
    int m_sentOfFirst = 0;
    bool m_endInput = false;
    bool m_inputEnded = false;
    // Output since the last mark.
    QByteArray m_answer;
};
