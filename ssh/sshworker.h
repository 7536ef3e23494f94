#pragma once

#include <QObject>
#include <QTimer>
#include <QVector>

#include <memory>

#include "ssh/handover.h"
#include "ssh/sshjob.h"
#include "ssh/sshsession.h"

class QSocketNotifier;

// Lives on the thread that owns the SSH session and runs the jobs on it: one step
// of one job a turn of the thread's event loop, the highest priority that is ready
// first and in turns among equals, so requests, cancels and timers come through
// between two steps. A job whose call would have blocked waits for the socket, or
// for whatever the host sends reaching libssh2 through another job's call. The
// socket is watched while the session is up whether jobs wait or not: what the
// host sends unasked is read at once, and the session's health is checked four
// times a second; a session that breaks ends every job at its next step.
class SshWorker : public PostedCallReceiver
{
    Q_OBJECT

public:
    SshWorker(const QString &knownHostsPath, HostKeyPrompt &prompt);
    ~SshWorker() override;

    SshSession &session() { return m_session; }

    // On the worker's thread.
    void add(const std::shared_ptr<SshJob> &job);
    // Ends every job, releasing what each holds on the session.
    void endAll();
    // From any thread.
    void wakeLater(SshJob *job);

private:
    struct Entry {
        std::shared_ptr<SshJob> job;
        SshJob::Next next = SshJob::Next::Step;
    };

    void wake(SshJob *job);
    void wakeIdle();
    // Jobs that wait for the host are stepped: it sent something, or went away.
    void wakeWaiting();
    int indexOf(const SshJob *job) const;
    bool mayStep(const Entry &entry) const;
    void schedule();
    void runStep();
    void end(int index);
    void watchSocket();
    void socketReady();
    void checkHealth();

    SshSession m_session;
    QVector<Entry> m_jobs;
    bool m_stepPosted = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_watchedSocket = -1;
    // Bytes were left on the socket that only a job can read.
    bool m_unreadLeft = false;
    QTimer m_health;
};
