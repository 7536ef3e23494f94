#pragma once

#include <QObject>

#include <atomic>
#include <memory>

class SshSession;
class SshWorker;

// A piece of work on the SSH session, carried out in steps on the thread that
// owns the session. It is made on the user-interface thread, which connects to
// its signals and hands it to SshConnection::start(); from then on it lives on
// the session's thread, so its signals reach the window queued and by value.
// cancel() and wake() may be called from any thread; the job is deleted on its
// own thread once nobody holds it.
//
// The contract with the worker:
// - A step returns at the first call that would block on something the host
//   takes its time over (a command's start, input, output or end) with
//   WaitForHost, and makes the same call again in its next step. What is still
//   waited for inside a step is bounded by a round trip: opening a channel or an
//   SFTP handle (libssh2 keeps one of each kind in progress per session, so they
//   are not left half done), and the playback's own reads.
// - It is stepped again when the host has sent anything, through whichever call
//   received it, so data another job's call took in is never left unread.
// - The highest priority that is ready goes first (the playback's while its
//   buffer wants sound); equals take turns, the one that waited longest first.
// - cancel() is taken in the same turn of the worker's loop, whatever the job
//   waits for; finish() then releases what it holds, the playback going first.
// - The session's health is not the job's: the worker reads the socket, answers
//   the host and ends every job when the session breaks.
class SshJob : public QObject
{
    Q_OBJECT

public:
    enum class Next {
        Step,        // ready for another step
        WaitForHost, // a call would have blocked: step again when the host sends
        Idle,        // nothing to do until wake()
        Done,
    };

    SshJob();
    ~SshJob() override;

    // Higher goes first among the jobs ready for a step.
    virtual int priority() const { return 0; }

    // The job ends before its next step; its finished() still comes.
    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }
    // An idle job is stepped again.
    void wake();

    // Makes a job with a deleter that lets its own thread delete it.
    template <typename Job, typename... Args> static std::shared_ptr<Job> make(Args &&...args)
    {
        return std::shared_ptr<Job>(new Job(std::forward<Args>(args)...), [](Job *job) { job->deleteLater(); });
    }

signals:
    // The job has ended, by its last step, a cancel or the session going away.
    void finished();

protected:
    // On the session's thread.
    virtual Next step(SshSession &session) = 0;
    // On the session's thread, once, after the last step or when the session goes:
    // every handle the job opened on the session is released here.
    virtual void finish(SshSession &session);

private:
    friend class SshWorker;

    std::atomic_bool m_cancelled{false};
    std::atomic<SshWorker *> m_worker{nullptr};
};
