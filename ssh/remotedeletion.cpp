#include "ssh/remotedeletion.h"

#include <limits>

#include "ssh/handover.h"
#include "ssh/remotecommand.h"
#include "ssh/remotename.h"
#include "ssh/remoteshell.h"
#include "ssh/sshsession.h"
#include "ssh/trace.h"

namespace {
// Quoted paths per batch: rm's arguments stay well inside 128 KiB, the smallest
// argument limit a Linux host has had.
const int batchBytes = 100000;

// Batches grow fourfold from a single path: the first answer comes after one round
// trip whatever the selection, the host never runs far ahead of what the program
// has heard when the link fails, and thousands of paths take a handful of trips.
int mostPathsIn(int batchNumber)
{
    return batchNumber < 15 ? 1 << (2 * batchNumber) : std::numeric_limits<int>::max();
}
} // namespace

RemoteDeletion::RemoteDeletion(SshSession &connection, const QStringList &paths)
    : m_connection(connection)
    , m_shell(connection)
    , m_paths(paths)
{
    m_words.reserve(paths.size());
    m_wordBytes.reserve(paths.size());
    for (const QString &path : paths) {
        m_words << RemoteCommand::quoted(path);
        m_wordBytes << remoteNameBytes(m_words.last()).size() + 1;
    }
}

void RemoteDeletion::setProgressHandler(std::function<void(int)> handler)
{
    m_progress = std::move(handler);
}

bool RemoteDeletion::run()
{
    while (runBatch()) {
    }
    return isComplete();
}

bool RemoteDeletion::runBatch()
{
    if (m_done >= m_paths.size() || m_stopped)
        return false;
    // A shell that ended before its batch did gives that batch up, as a command
    // of its own would have; the next batch gets a new shell, whose start also
    // tells whether the connection still works.
    if (!m_shell.isRunning() && !m_shell.start()) {
        m_stopped = true;
        return false;
    }
    const int end = batchEnd(m_done, m_batch++);
    const QString text = script(m_done, end);
    const std::optional<QStringList> lines = end < m_paths.size() ? m_shell.run(text) : m_shell.runLast(text);
    if (lines) {
        takeFailures(*lines, m_done, end);
    } else if (m_connection.isBroken()) {
        m_stopped = true;
        return false;
    } else {
        m_failedBatch = true;
    }
    m_done = end;
    if (m_progress)
        m_progress(m_done);
    return m_done < m_paths.size();
}

bool RemoteDeletion::isComplete() const
{
    return !m_stopped && !m_failedBatch && m_done >= m_paths.size();
}

RemoteDeletionJob::RemoteDeletionJob(const QStringList &paths)
    : m_paths(paths)
{}

SshJob::Next RemoteDeletionJob::step(SshSession &session)
{
    if (!m_deletion)
        m_deletion = std::make_unique<RemoteDeletion>(session, m_paths);
    if (m_deletion->runBatch()) {
        emit progress(m_deletion->doneCount());
        return Next::Step;
    }
    emit progress(m_deletion->doneCount());
    emitHandedOver([&] {
        emit ended(m_deletion->isComplete(), m_deletion->doneCount(), m_deletion->failedPaths(),
                   m_deletion->failureReasons());
    });
    m_deletion.reset();
    return Next::Done;
}

// Cancelled or cut off between batches: what the host did up to here is said.
void RemoteDeletionJob::finish(SshSession &)
{
    if (!m_deletion)
        return;
    emitHandedOver(
        [&] { emit ended(false, m_deletion->doneCount(), m_deletion->failedPaths(), m_deletion->failureReasons()); });
    m_deletion.reset();
}

QString RemoteDeletion::commandFor(const QString &path)
{
    return QLatin1String("rm -f ") + RemoteCommand::quoted(path);
}

int RemoteDeletion::batchEnd(int first, int batchNumber) const
{
    const int most = mostPathsIn(batchNumber);
    int end = first;
    int bytes = 0;
    while (end < m_paths.size() && end - first < most) {
        bytes += m_wordBytes.at(end);
        if (end > first && bytes > batchBytes)
            break;
        ++end;
    }
    return end;
}

// The paths become the shell's positional parameters; a path that failed is
// printed as its exit status, its place in the whole list and rm's complaint on
// one line.
QString RemoteDeletion::script(int first, int end) const
{
    QString text = QStringLiteral("set --");
    for (int i = first; i < end; ++i)
        text += QLatin1Char(' ') + m_words.at(i);
    text += QStringLiteral(
                "\nrm -f \"$@\" 2>/dev/null || { i=%1; for p in \"$@\"; do r=$(rm -f \"$p\" 2>&1) || "
                "printf '%s %s %s\\n' \"$?\" \"$i\" \"$(printf %s \"$r\" | tr '\\n' ' ')\"; i=$((i + 1)); done; }")
                .arg(first);
    return text;
}

void RemoteDeletion::takeFailures(const QStringList &lines, int first, int end)
{
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '));
        bool statusRead = false;
        bool indexRead = false;
        const int status = fields.value(0).toInt(&statusRead);
        const int index = fields.value(1).toInt(&indexRead);
        if (fields.size() < 2 || !statusRead || !indexRead || index < first || index >= end)
            continue;
        traceMessage("Команда ssh завершилась с кодом %d: %s", status,
                     commandFor(m_paths.at(index)).toUtf8().constData());
        m_failedPaths << m_paths.at(index);
        m_failureReasons << QStringList(fields.mid(2)).join(QLatin1Char(' ')).trimmed();
    }
}
