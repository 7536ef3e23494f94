#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

#include "ssh/remoteshell.h"
#include "ssh/sshjob.h"

class SshSession;

// Deletes remote files with rm -f in the order given, in batches on one
// RemoteShell: one rm for all the paths of a batch, and only where that rm failed
// each path of the batch once more on its own, so that every path that could not
// be deleted is traced with the exit status of its own `rm -f 'path'`, as that
// command alone would have been. The connection is borrowed.
class RemoteDeletion
{
public:
    RemoteDeletion(SshSession &connection, const QStringList &paths);

    // Called after each batch with the number of paths done so far.
    void setProgressHandler(std::function<void(int done)> handler);
    // False when it stopped before the last path: no shell could be started, or
    // the connection or the shell failed on the way.
    bool run();
    // One batch; true while more are left and the deletion can go on.
    bool runBatch();
    int doneCount() const { return m_done; }
    // The paths rm could not delete so far, and the host's reason for each.
    const QStringList &failedPaths() const { return m_failedPaths; }
    const QStringList &failureReasons() const { return m_failureReasons; }
    // Every path was given to rm and no shell or connection failed on the way.
    bool isComplete() const;

    // The command that deletes one path: failures are reported as its own.
    static QString commandFor(const QString &path);

private:
    // One past the last path of the batch that starts at `first`.
    int batchEnd(int first, int batchNumber) const;
    QString script(int first, int end) const;
    void takeFailures(const QStringList &lines, int first, int end);

    SshSession &m_connection;
    RemoteShell m_shell;
    QStringList m_paths;
    int m_done = 0;
    int m_batch = 0;
    bool m_stopped = false;
    bool m_failedBatch = false;
    QStringList m_failedPaths;
    QStringList m_failureReasons;
    QStringList m_words;
    QVector<int> m_wordBytes;
    std::function<void(int)> m_progress;
};

// A deletion as a job: one batch a step, so that a cancel takes effect after the
// batch in progress.
class RemoteDeletionJob : public SshJob
{
    Q_OBJECT

public:
    explicit RemoteDeletionJob(const QStringList &paths);

signals:
    // Paths done so far, after each batch.
    void progress(int done);
    // The last batch is done, or the deletion was cancelled or cut off after `done`
    // paths (the batch the host had been given included); complete is false when it
    // stopped before the last path. The paths rm could not delete come with the
    // host's reason for each.
    void ended(bool complete, int done, const QStringList &failedPaths, const QStringList &reasons);

protected:
    Next step(SshSession &session) override;
    void finish(SshSession &session) override;

private:
    QStringList m_paths;
    std::unique_ptr<RemoteDeletion> m_deletion;
};
