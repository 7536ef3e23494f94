#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include "ssh/commandmark.h"
#include "ssh/sshhandles.h"
#include "ssh/sshjob.h"

// What the host may send to a listing, so that one that prints without end (a
// loop in the shell's start-up, a file system that lists forever) ends the listing
// with a reason instead of the program's memory.
struct ListingLimits {
    int longestRecordBytes = 64 * 1024;
    int mostRecords = 1000000;
    // Of what the login shell prints before the command's mark.
    int mostLeadInBytes = 1024 * 1024;
};

// One listing command on the host, as a job: its standard output is read as it
// arrives, in steps that never wait for the host (other work on the session, the
// playback's among it, goes on in between), and split into records at the end:
// lines, or records ended by another separator such as the NUL of find's
// -print0, empty ones dropped, decoded as a whole (remotename.h). What the host's
// login shell prints before the command's mark, on either stream, is dropped.
class RemoteListing : public SshJob
{
    Q_OBJECT

public:
    explicit RemoteListing(const QString &command, QChar separator = QLatin1Char('\n'),
                           ListingLimits limits = ListingLimits());

signals:
    // How many records have arrived so far; said now and then while they arrive,
    // and when the command has been started.
    void progress(int records);
    // The host allows one channel at a time and it is taken (a recording being
    // read): the listing starts once it is free.
    void waitingForChannel();
    // The whole output.
    void listed(const QStringList &records);
    // The command could not be started, its output was cut off or it failed on
    // the host (what it said on its error stream, or how it ended; empty when the
    // host said nothing): part of a listing is not the listing.
    void failed(const QString &reason);

protected:
    Next step(SshSession &session) override;
    void finish(SshSession &session) override;

private:
    Next fail(SshSession &session, const QString &reason = QString());
    // Takes what has come on the error stream; false when the connection failed.
    bool readErrors(SshSession &session);
    QString errorText() const;
    // Takes the bytes [from, to) of the output into the counts; a reason when they
    // pass a limit.
    QString count(int from, int to);
    QString leadInTooLong() const;

    enum class Stage { Opening, Starting, Reading, Ending };
    Next open(SshSession &session);
    Next startCommand(SshSession &session);
    Next read(SshSession &session);
    Next end(SshSession &session);

    QString m_command;
    CommandMark m_mark;
    MarkedStream m_outputStart{m_mark};
    MarkedStream m_errorStart{m_mark};
    char m_separator;
    Stage m_stage = Stage::Opening;
    SshChannelPtr m_channel;
    QByteArray m_output;
    QByteArray m_errors;
    ListingLimits m_limits;
    int m_records = 0;
    // Bytes of the record still open at the end of the output.
    qint64 m_openRecordBytes = 0;
    QElapsedTimer m_sinceProgress;
    bool m_waitingForChannel = false;
};
