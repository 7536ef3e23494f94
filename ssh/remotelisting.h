#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include "ssh/sshhandles.h"
#include "ssh/sshjob.h"

// One listing command on the host, as a job: its standard output is read as it
// arrives, in steps that never wait for the host (other work on the session, the
// playback's among it, goes on in between), and split into records at the end:
// lines, or records ended by another separator such as the NUL of find's
// -print0, empty ones dropped, decoded as a whole (remotename.h).
class RemoteListing : public SshJob
{
    Q_OBJECT

public:
    explicit RemoteListing(const QString &command, QChar separator = QLatin1Char('\n'));

signals:
    // How many records have arrived so far; said now and then while they arrive.
    void progress(int records);
    // The whole output.
    void listed(const QStringList &records);
    // The command could not be started or its output was cut off: part of a
    // listing is not the listing.
    void failed();

protected:
    Next step(SshSession &session) override;
    void finish(SshSession &session) override;

private:
    Next fail(SshSession &session);

    QString m_command;
    char m_separator;
    SshChannelPtr m_channel;
    QByteArray m_output;
    int m_records = 0;
    QElapsedTimer m_sinceProgress;
};
