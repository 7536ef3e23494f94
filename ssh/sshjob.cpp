/*
 * Cancels a job by setting its flag before the wake, so the woken worker finds it set.
 */
#include "ssh/sshjob.h"

#include "ssh/sshworker.h"

SshJob::SshJob() = default;

SshJob::~SshJob() = default;

void SshJob::cancel()
{
    m_cancelled = true;
    wake();
}

void SshJob::wake()
{
    if (SshWorker *worker = m_worker.load())
        worker->wakeLater(this);
}

void SshJob::finish(SshSession &)
{}
