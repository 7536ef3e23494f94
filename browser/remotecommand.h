#pragma once

#include <QString>
#include <QStringList>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

// One shell command on the exchange host, run on an exec channel of its own that
// is opened for the command and freed when it ends. The session is borrowed.
class RemoteCommand
{
public:
    RemoteCommand(LIBSSH2_SESSION *session, const QString &command);

    // Runs the command and returns its standard output split into lines, empty
    // lines dropped. The output is read in blocks of blockSize bytes (one byte of
    // each kept for the terminating zero) until the host closes it, and decoded
    // from UTF-8 as a whole. Empty when no channel could be opened.
    QStringList outputLines(int blockSize) const;

    // Runs the command, dropping its output; returns once the host has ended it.
    // False when the command could not be started.
    bool run() const;

    // The text as one shell word: in single quotes, each embedded single quote
    // written as '\''.
    static QString quoted(const QString &text);

private:
    LIBSSH2_SESSION *m_session;
    QString m_command;
};
