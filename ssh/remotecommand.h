#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "ssh/commandmark.h"
#include "ssh/sshhandles.h"

class SshSession;

// How a command ended on the host, as far as the connection let it be heard.
struct CommandEnd {
    bool heard = false; // false: the connection failed before the end came
    int status = 0;
    QString signal; // the signal that killed the command, if one did
    bool succeeded() const { return heard && status == 0 && signal.isEmpty(); }
    // Why it failed, in the user's words; empty when it succeeded or was not heard.
    QString failureText() const;
};

// One shell command on the exchange host, run on an exec channel of its own that
// is opened for the command and freed when it ends. It is sent behind its mark
// (commandmark.h): a caller that reads the output of start() drops what comes
// before the mark, as outputLines() does. The connection is borrowed; a failure
// of it is noted there.
class RemoteCommand
{
public:
    // A caller that starts the command in steps keeps its mark for all of them.
    RemoteCommand(SshSession &connection, const QString &command, const CommandMark &mark = CommandMark());

    // Runs the command and returns its standard output split into lines (or into
    // records ended by another separator, such as the NUL of find's -print0),
    // empty ones dropped. The output is read in blocks of blockSize bytes (one byte
    // of each kept for the terminating zero) until the host closes it, and decoded
    // as a whole (remotename.h). Nothing when the command could not be started, its
    // output was cut off or it failed on the host: part of a listing is not the
    // listing. What the host prints before the mark is no part of it.
    std::optional<QStringList> outputLines(int blockSize, QChar separator = QLatin1Char('\n')) const;

    // Runs the command, dropping its output; returns once the host has ended it.
    // False when the command could not be started or did not run to its end.
    bool run() const;

    enum class ErrorStream { Dropped, Kept };
    // For commands that talk with the program on their standard input and output:
    // opens a channel and starts the command on it. Its error stream is dropped as
    // it arrives, or kept for the caller, who must then read it as it comes (stream
    // 1), or it would hold up the standard output. Null when no channel could be
    // had or the host refused the command.
    SshChannelPtr start(ErrorStream errors = ErrorStream::Dropped) const;
    // The same in steps that never wait for the host: the channel (opened in one
    // round trip), then tries of starting the command (0 once started,
    // LIBSSH2_ERROR_EAGAIN while the host has not answered, else failed) and of
    // closing the channel once the output has ended (nothing while the host has
    // not ended the command).
    SshChannelPtr openChannel(ErrorStream errors = ErrorStream::Dropped) const;
    int tryStart(LIBSSH2_CHANNEL *channel) const;
    std::optional<CommandEnd> tryEnd(LIBSSH2_CHANNEL *channel) const;
    // Closes the channel of start(), which waits for the host to end the command,
    // and traces a command that failed.
    CommandEnd waitForExit(LIBSSH2_CHANNEL *channel) const;
    // As waitForExit(); false when the connection failed first.
    bool waitForEnd(LIBSSH2_CHANNEL *channel) const { return waitForExit(channel).heard; }

    // The text as one shell word: in single quotes, each embedded single quote
    // written as '\''.
    static QString quoted(const QString &text);

private:
    SshSession &m_connection;
    QString m_command;
    CommandMark m_mark;
};
