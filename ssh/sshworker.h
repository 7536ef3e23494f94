#pragma once

#include <QElapsedTimer>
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
// between two steps. A job whose call would have blocked waits for the socket; when
// jobs wait for it and the host sends nothing for the session's time-out, the
// session is broken and every job then ends at its next step.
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
    int indexOf(const SshJob *job) const;
    bool anyWaitsForHost() const;
    void schedule();
    void runStep();
    void end(int index);
    void watchSocket();
    void socketReady();
    void checkSilence();

    SshSession m_session;
    QVector<Entry> m_jobs;
    int m_turn = 0;
    bool m_stepPosted = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_watchedSocket = -1;
    QTimer m_silence;
    QElapsedTimer m_sinceHostSpoke;
};
