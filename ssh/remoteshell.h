#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include "ssh/remotecommand.h"
#include "ssh/sshhandles.h"

class SshSession;

// A POSIX shell on the host that reads its commands from its standard input, on an
// exec channel of its own: scripts sent one after another run in it, each costing
// one round trip where a command of its own costs three or four. The connection is
// borrowed; a failure of it is noted there.
class RemoteShell
{
public:
    // The most a script's answer may hold: a host whose shell prints without end
    // ends the script instead of the program's memory.
    static constexpr int mostAnswerBytes = 16 * 1024 * 1024;

    explicit RemoteShell(SshSession &connection);

    // False when no channel could be had or the host refused the shell.
    bool start();
    // Started, and not ended by the last script or a failure.
    bool isRunning() const { return bool(m_channel); }
    // Sends the script and waits until the shell has run it. Returns the lines the
    // script printed, empty ones dropped; nothing when the connection failed or the
    // shell ended before the script did.
    std::optional<QStringList> run(const QString &script);
    // As run() for the last script: the shell's input ends after it and the shell
    // is waited for, which takes no round trip of its own.
    std::optional<QStringList> runLast(const QString &script);

private:
    bool send(const QByteArray &bytes);
    // Reads until the output ends with `end`, or until the host closes it when
    // `end` is empty. False when the output was cut off or passed mostAnswerBytes.
    bool readUntil(const QByteArray &end, QByteArray *output);
    std::optional<QStringList> fail();

    SshSession &m_connection;
    RemoteCommand m_command;
    SshChannelPtr m_channel;
};
