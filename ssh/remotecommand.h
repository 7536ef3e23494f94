#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "ssh/sshhandles.h"

class SshSession;

// One shell command on the exchange host, run on an exec channel of its own that
// is opened for the command and freed when it ends. The connection is borrowed;
// a failure of it is noted there.
class RemoteCommand
{
public:
    RemoteCommand(SshSession &connection, const QString &command);

    // Runs the command and returns its standard output split into lines (or into
    // records ended by another separator, such as the NUL of find's -print0),
    // empty ones dropped. The output is read in blocks of blockSize bytes (one byte
    // of each kept for the terminating zero) until the host closes it, and decoded
    // as a whole (remotename.h). Nothing when the command could not be started or
    // its output was cut off: part of a listing is not the listing.
    std::optional<QStringList> outputLines(int blockSize, QChar separator = QLatin1Char('\n')) const;

    // Runs the command, dropping its output; returns once the host has ended it.
    // False when the command could not be started or did not run to its end.
    bool run() const;

    // For commands that talk with the program on their standard input and output:
    // opens a channel and starts the command on it, its error stream dropped. Null
    // when no channel could be had or the host refused the command.
    SshChannelPtr start() const;
    // Closes the channel of start(), which waits for the host to end the command,
    // and traces a command that failed. False when the connection failed first.
    bool waitForEnd(LIBSSH2_CHANNEL *channel) const;

    // The text as one shell word: in single quotes, each embedded single quote
    // written as '\''.
    static QString quoted(const QString &text);

private:
    SshSession &m_connection;
    QString m_command;
};
