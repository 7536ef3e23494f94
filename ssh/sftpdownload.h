#pragma once

#include <QByteArray>
#include <mutex>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <deque>
#include <memory>

#include "ssh/linkpace.h"
#include "ssh/remotefilewindow.h"
#include "ssh/sshhandles.h"
#include "ssh/sshjob.h"

class SftpStats;

// Downloads remote files over an SFTP subsystem of its own, as a job. The stats
// of all the paths go out together first; then each file is opened when the
// receiver asks for it (openFile) and its bytes come in pieces, read with large
// pipelined reads. The job pauses while it is maxAhead bytes or more ahead of
// what the receiver has acknowledged, so that a slow disk never piles a file up
// in memory. It ends only when cancelled, when the SFTP subsystem or the
// connection fails, or when the session goes.
class SftpDownload : public SshJob
{
    Q_OBJECT

public:
    // At most 4 MiB in flight behind each read (more than OpenSSH's sftp keeps by
    // default), as much as the link carries in a round trip and a quarter second.
    static constexpr qint64 copyReadSize = 1024 * 1024;
    static constexpr int pieceSize = 256 * 1024;
    static constexpr qint64 maxAhead = 8 * 1024 * 1024;

    explicit SftpDownload(const QStringList &paths);
    ~SftpDownload() override;

    // From any thread. Opens the file at the index of the paths; the file read
    // before is closed in the same round trip.
    void openFile(int index);
    // Stops reading the current file; pieces already on their way still arrive.
    void dropFile();
    // The receiver is done with this many more bytes.
    void acknowledge(qint64 bytes);

signals:
    // The size of each path from the stats, -1 where it is not known.
    void statted(const QVector<qint64> &sizes);
    void opened(int index, qint64 size);
    // The host would not open the file or tell its size.
    void openFailed(int index);
    void received(int index, const QByteArray &piece);
    // The last piece of the file has been sent (whole), or reading failed or
    // ended before the size the file had.
    void fileEnded(int index, bool whole);

protected:
    Next step(SshSession &session) override;
    void finish(SshSession &session) override;

private:
    struct Command {
        int open = -1; // the index to open, or -1 to drop the current file
    };

    void push(Command command);
    bool take(Command &command);
    Next startSftp(SshSession &session);
    Next collectStats(SshSession &session);
    Next open(SshSession &session, int index);
    qint64 sizeOfOpenFile(SshSession &session, int index);
    Next readPiece(SshSession &session);
    void endFile(bool whole);

    const QStringList m_paths;
    LinkPace m_pace;
    QVector<qint64> m_sizes;
    SftpSessionPtr m_sftp;
    std::unique_ptr<SftpStats> m_stats;
    bool m_statted = false;
    SftpHandlePtr m_handle;
    RemoteFileWindow m_reader{copyReadSize};
    int m_current = -1;
    qint64 m_size = 0;
    qint64 m_done = 0;
    qint64 m_sent = 0;
    std::atomic<qint64> m_acknowledged{0};
    // std::mutex rather than QMutex: a ThreadSanitizer build sees it.
    std::mutex m_commandLock;
    std::deque<Command> m_commands;
};
