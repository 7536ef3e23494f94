#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>

#include <functional>
#include <memory>

#include "ssh/remoteshell.h"
#include "ssh/sshjob.h"

class SshSession;

// Deletes remote files with rm -f in the order given, in batches on one
// RemoteShell: one rm for all the paths of a batch, and only where that rm failed
// each path of the batch once more on its own, so that every path that could not
// be deleted is traced with the exit status of its own `rm -f 'path'`, as that
// command alone would have been. Carried out in steps that never wait for the
// host: the first batch goes with the shell's start, and the shell's input ends
// with the last batch, so neither costs a round trip of its own. The connection is borrowed.
class RemoteDeletion
{
public:
    RemoteDeletion(SshSession &connection, const QStringList &paths);

    // Called when answers came, with the number of paths done so far.
    void setProgressHandler(std::function<void(int done)> handler);
    // Step, WaitForHost, or Done once every path was answered for or it stopped.
    SshJob::Next step();
    // The host is given no more paths; the deletion ends once it has answered for
    // those it was given, whatever the program does meanwhile.
    void stopGiving() { m_stopGiving = true; }
    // Paths the host has answered for (a batch given up with the shell it went to
    // included).
    int doneCount() const { return m_done; }
    // The paths rm could not delete so far, and the host's reason for each.
    const QStringList &failedPaths() const { return m_failedPaths; }
    const QStringList &failureReasons() const { return m_failureReasons; }
    // Every path was given to rm and no shell or connection failed on the way.
    bool isComplete() const;
    // Why the host's answer stopped the deletion, in the user's words; empty when
    // it did not.
    QString stopReason() const { return m_stopReason; }

    // The command that deletes one path: failures are reported as its own.
    static QString commandFor(const QString &path);

private:
    struct Batch {
        int first;
        int end;
    };
    enum class Stage { Opening, Starting, Running, Ending, Stopped };

    SshJob::Next open();
    SshJob::Next start();
    SshJob::Next run();
    SshJob::Next end();
    SshJob::Next stop(const QString &reason = QString());
    // Queues batches while fewer than mostUnanswered await their answers.
    void giveBatches();
    // The shell ended or failed before these batches' answers: they are given up,
    // as commands of their own would have been.
    void giveUpUnanswered();
    void take(const QList<QStringList> &answers);
    // One past the last path of the batch that starts at `first`, at most `most`
    // bytes as counted in `bytes`.
    int batchEnd(int first, int batchNumber, const QVector<int> &bytes, int most) const;
    QString script(int first, int end) const;
    void takeFailures(const QStringList &lines, int first, int end);

    SshSession &m_connection;
    RemoteShell m_shell;
    QStringList m_paths;
    Stage m_stage = Stage::Opening;
    // Given to the host, in order; the answers come in the same order.
    QList<Batch> m_unanswered;
    int m_given = 0;
    int m_done = 0;
    int m_batch = 0;
    bool m_stopped = false;
    bool m_stopGiving = false;
    bool m_failedBatch = false;
    QString m_stopReason;
    QStringList m_failedPaths;
    QStringList m_failureReasons;
    QStringList m_words;
    // Each quoted path with its separating space, as rm's argument and as part of
    // the quoted command line of the shell's start.
    QVector<int> m_wordBytes;
    QVector<int> m_commandLineBytes;
    std::function<void(int)> m_progress;
};

// A deletion as a job. stopGiving() gives the host nothing more and the job ends
// once the host has answered for what it was given, so that the count said is
// what the host did; cancel() ends it at once, saying what was heard so far.
class RemoteDeletionJob : public SshJob
{
    Q_OBJECT

public:
    explicit RemoteDeletionJob(const QStringList &paths);

    // From any thread: the user's cancel.
    void stopGiving();

signals:
    // Paths done so far, as the host's answers come.
    void progress(int done);
    // Every path is done, or the deletion was cancelled or cut off after `done`
    // paths (what the host had been given included, when its answers could still
    // be heard); complete is false when it stopped before the last path. The paths
    // rm could not delete come with the host's reason for each; stopReason says
    // why the host's answer stopped it, empty when it was not that. Emitted through
    // emitHandedOver(): the receiver calls receiveHandedOver() first.
    void ended(bool complete, int done, const QStringList &failedPaths, const QStringList &reasons,
               const QString &stopReason);

protected:
    Next step(SshSession &session) override;
    void finish(SshSession &session) override;

private:
    void emitEnded(bool complete);

    QStringList m_paths;
    std::unique_ptr<RemoteDeletion> m_deletion;
    std::atomic_bool m_stopGiving{false};
};
