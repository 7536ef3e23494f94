#include "ssh/sshworker.h"

#include <QSocketNotifier>

namespace {
const int healthCheckMs = 250;
}

SshWorker::SshWorker(const QString &knownHostsPath, HostKeyPrompt &prompt)
    : m_session(knownHostsPath, prompt)
    , m_health(this)
{
    // Children move to the session's thread with the worker.
    m_session.setParent(this);
    m_health.setInterval(healthCheckMs);
    connect(&m_health, &QTimer::timeout, this, &SshWorker::checkHealth);
    // Whatever is open on the session goes before the session does.
    connect(&m_session, &SshSession::aboutToDisconnect, this, &SshWorker::endAll);
    connect(&m_session, &SshSession::channelFreed, this, &SshWorker::wakeIdle);
}

SshWorker::~SshWorker()
{
    endAll();
    m_session.disconnect();
}

void SshWorker::add(const std::shared_ptr<SshJob> &job)
{
    if (!m_health.isActive())
        m_health.start();
    job->m_worker = this;
    m_jobs.append(Entry{job, SshJob::Next::Step});
    schedule();
}

void SshWorker::wakeLater(SshJob *job)
{
    postTo(this, [this, job] { wake(job); });
}

void SshWorker::wake(SshJob *job)
{
    const int index = indexOf(job);
    if (index < 0)
        return;
    // A cancel is taken in this turn, whatever the job waited for.
    if (m_jobs.at(index).next == SshJob::Next::Idle || job->isCancelled()) {
        m_jobs[index].next = SshJob::Next::Step;
        schedule();
    }
}

void SshWorker::wakeIdle()
{
    bool woken = false;
    for (Entry &entry : m_jobs) {
        if (entry.next == SshJob::Next::Idle) {
            entry.next = SshJob::Next::Step;
            woken = true;
        }
    }
    if (woken)
        schedule();
}

void SshWorker::wakeWaiting()
{
    for (Entry &entry : m_jobs)
        if (entry.next == SshJob::Next::WaitForHost)
            entry.next = SshJob::Next::Step;
}

void SshWorker::endAll()
{
    while (!m_jobs.isEmpty())
        end(m_jobs.size() - 1);
}

void SshWorker::end(int index)
{
    const std::shared_ptr<SshJob> job = m_jobs.at(index).job;
    m_jobs.remove(index);
    job->m_worker = nullptr;
    job->finish(m_session);
    emit job->finished();
}

void SshWorker::schedule()
{
    if (m_stepPosted)
        return;
    bool ready = false;
    for (const Entry &entry : m_jobs)
        ready = ready || mayStep(entry);
    if (!ready) {
        watchSocket();
        return;
    }
    m_stepPosted = true;
    QMetaObject::invokeMethod(this, &SshWorker::runStep, Qt::QueuedConnection);
}

bool SshWorker::mayStep(const Entry &entry) const
{
    return entry.next == SshJob::Next::Step || entry.job->isCancelled();
}

void SshWorker::runStep()
{
    m_stepPosted = false;
    // The highest priority that may take a step; among equals, the one that waited
    // longest: a job that took its step goes to the back of the line.
    int chosen = -1;
    for (int i = 0; i < m_jobs.size(); ++i) {
        if (mayStep(m_jobs.at(i)) && (chosen < 0 || m_jobs.at(i).job->priority() > m_jobs.at(chosen).job->priority()))
            chosen = i;
    }
    if (chosen >= 0) {
        m_jobs.append(m_jobs.takeAt(chosen));
        const std::shared_ptr<SshJob> job = m_jobs.last().job;
        const quint64 receipts = m_session.receipts();
        const SshJob::Next next = job->isCancelled() ? SshJob::Next::Done : job->step(m_session);
        // The step may have ended every job (a session that went away).
        const int index = indexOf(job.get());
        if (index >= 0) {
            if (next == SshJob::Next::Done || job->isCancelled())
                end(index);
            else
                m_jobs[index].next = next;
        }
        // What the step's calls took off the socket may be another job's.
        if (m_session.receipts() != receipts)
            wakeWaiting();
    }
    schedule();
}

int SshWorker::indexOf(const SshJob *job) const
{
    for (int i = 0; i < m_jobs.size(); ++i)
        if (m_jobs.at(i).job.get() == job)
            return i;
    return -1;
}

void SshWorker::watchSocket()
{
    const int socket = m_session.isConnected() ? m_session.socketDescriptor() : -1;
    if (socket < 0) {
        m_notifier.reset();
        m_watchedSocket = -1;
        // Nothing will come for a job that waits on a session that is gone.
        bool waiting = false;
        for (const Entry &entry : m_jobs)
            waiting = waiting || entry.next == SshJob::Next::WaitForHost;
        if (waiting) {
            wakeWaiting();
            schedule();
        }
        return;
    }
    if (!m_health.isActive())
        m_health.start();
    if (m_watchedSocket != socket) {
        m_notifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &SshWorker::socketReady);
        m_watchedSocket = socket;
    }
    // Bytes only a job can read wake the loop for nothing until a job waits.
    bool waiting = false;
    for (const Entry &entry : m_jobs)
        waiting = waiting || entry.next == SshJob::Next::WaitForHost;
    m_notifier->setEnabled(waiting || !m_unreadLeft);
}

void SshWorker::socketReady()
{
    m_notifier->setEnabled(false);
    // What came is taken in at once, whoever it is for: the host's own checks are
    // answered, a close is seen, and the jobs it was for are stepped.
    checkHealth();
}

void SshWorker::checkHealth()
{
    const quint64 receipts = m_session.receipts();
    m_unreadLeft = !m_session.checkHealth();
    if (m_session.receipts() != receipts || m_session.isBroken())
        wakeWaiting();
    schedule();
    if (!m_stepPosted)
        watchSocket();
}
