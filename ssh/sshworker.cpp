#include "ssh/sshworker.h"

#include <QSocketNotifier>

namespace {
const int silenceCheckMs = 250;
}

SshWorker::SshWorker(const QString &knownHostsPath, HostKeyPrompt &prompt)
    : m_session(knownHostsPath, prompt)
    , m_silence(this)
{
    // Children move to the session's thread with the worker.
    m_session.setParent(this);
    m_silence.setInterval(silenceCheckMs);
    connect(&m_silence, &QTimer::timeout, this, &SshWorker::checkSilence);
    // Whatever is open on the session goes before the session does.
    connect(&m_session, &SshSession::aboutToDisconnect, this, &SshWorker::endAll);
}

SshWorker::~SshWorker()
{
    endAll();
    m_session.disconnect();
}

void SshWorker::add(const std::shared_ptr<SshJob> &job)
{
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
    if (index >= 0 && m_jobs.at(index).next == SshJob::Next::Idle) {
        m_jobs[index].next = SshJob::Next::Step;
        schedule();
    }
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
        ready = ready || entry.next == SshJob::Next::Step || entry.job->isCancelled();
    if (!ready) {
        watchSocket();
        return;
    }
    m_stepPosted = true;
    QMetaObject::invokeMethod(this, &SshWorker::runStep, Qt::QueuedConnection);
}

void SshWorker::runStep()
{
    m_stepPosted = false;
    // The highest priority that is ready; among equals, the one after the last turn.
    int chosen = -1;
    for (int k = 0; k < m_jobs.size(); ++k) {
        const int i = (m_turn + 1 + k) % m_jobs.size();
        const Entry &entry = m_jobs.at(i);
        if (entry.next != SshJob::Next::Step && !entry.job->isCancelled())
            continue;
        if (chosen < 0 || entry.job->priority() > m_jobs.at(chosen).job->priority())
            chosen = i;
    }
    if (chosen >= 0) {
        m_turn = chosen;
        const std::shared_ptr<SshJob> job = m_jobs.at(chosen).job;
        const SshJob::Next next = job->isCancelled() ? SshJob::Next::Done : job->step(m_session);
        // The step may have ended every job (a session that went away).
        const int index = indexOf(job.get());
        if (index >= 0) {
            if (next == SshJob::Next::WaitForHost && !anyWaitsForHost())
                m_sinceHostSpoke.start();
            if (next == SshJob::Next::Done || job->isCancelled())
                end(index);
            else
                m_jobs[index].next = next;
        }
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

bool SshWorker::anyWaitsForHost() const
{
    for (const Entry &entry : m_jobs)
        if (entry.next == SshJob::Next::WaitForHost)
            return true;
    return false;
}

void SshWorker::watchSocket()
{
    const bool waiting = anyWaitsForHost();
    const int socket = m_session.isConnected() ? m_session.socketDescriptor() : -1;
    if (!waiting || socket < 0) {
        m_notifier.reset();
        m_watchedSocket = -1;
        m_silence.stop();
        // Nothing will come for a job that waits on a session that is gone.
        for (Entry &entry : m_jobs)
            if (entry.next == SshJob::Next::WaitForHost)
                entry.next = SshJob::Next::Step;
        if (waiting)
            schedule();
        return;
    }
    if (m_watchedSocket != socket) {
        m_notifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &SshWorker::socketReady);
        m_watchedSocket = socket;
    }
    m_notifier->setEnabled(true);
    if (!m_silence.isActive())
        m_silence.start();
}

void SshWorker::socketReady()
{
    m_notifier->setEnabled(false);
    m_sinceHostSpoke.start();
    for (Entry &entry : m_jobs)
        if (entry.next == SshJob::Next::WaitForHost)
            entry.next = SshJob::Next::Step;
    schedule();
}

void SshWorker::checkSilence()
{
    if (m_sinceHostSpoke.isValid() && m_sinceHostSpoke.hasExpired(m_session.timeout()))
        m_session.markSilent();
    if (m_session.isBroken()) {
        m_silence.stop();
        for (Entry &entry : m_jobs)
            if (entry.next == SshJob::Next::WaitForHost)
                entry.next = SshJob::Next::Step;
        schedule();
    }
}
