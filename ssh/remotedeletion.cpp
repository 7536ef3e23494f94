#include "ssh/remotedeletion.h"

#include <QCoreApplication>

#include <limits>

#include "ssh/handover.h"
#include "ssh/remotecommand.h"
#include "ssh/remotename.h"
#include "ssh/sshsession.h"
#include "ssh/trace.h"

namespace {
// Quoted paths per batch: rm's arguments stay well inside 128 KiB, the smallest
// argument limit a Linux host has had. The first batch, on the command line, is
// smaller (RemoteShell::mostFirstScriptBytes).
const int batchBytes = 100000;

// Batches grow fourfold from a single path: the first answer comes with the
// shell's start whatever the selection, the host never runs far ahead of what the
// program has heard when the link fails or the user cancels, and thousands of
// paths take a handful of batches.
int mostPathsIn(int batchNumber)
{
    return batchNumber < 15 ? 1 << (2 * batchNumber) : std::numeric_limits<int>::max();
}

// Batches given to the host ahead of its answers. One: with the next batch sent
// ahead, a large deletion on a fast link is given whole before a cancel can keep
// any of it.
const int mostUnanswered = 1;
} // namespace

RemoteDeletion::RemoteDeletion(SshSession &connection, const QStringList &paths)
    : m_connection(connection)
    , m_shell(connection)
    , m_paths(paths)
{
    m_words.reserve(paths.size());
    m_wordBytes.reserve(paths.size());
    m_commandLineBytes.reserve(paths.size());
    for (const QString &path : paths) {
        m_words << RemoteCommand::quoted(path);
        const QByteArray word = remoteNameBytes(m_words.last());
        m_wordBytes << word.size() + 1;
        // Quoted once more on the command line: each quote becomes four bytes.
        m_commandLineBytes << word.size() + 1 + 3 * int(word.count('\''));
    }
}

void RemoteDeletion::setProgressHandler(std::function<void(int)> handler)
{
    m_progress = std::move(handler);
}

SshJob::Next RemoteDeletion::step()
{
    switch (m_stage) {
    case Stage::Opening:
        return open();
    case Stage::Starting:
        return start();
    case Stage::Running:
        return run();
    case Stage::Ending:
        return end();
    case Stage::Stopped:
        break;
    }
    return SshJob::Next::Done;
}

// The channel comes in one round trip; the host is given nothing before the next
// step, so that a cancel meanwhile leaves every path where it is.
SshJob::Next RemoteDeletion::open()
{
    if (m_done >= m_paths.size())
        return SshJob::Next::Done;
    if (m_stopGiving)
        return stop();
    if (!m_shell.open())
        return stop();
    m_stage = Stage::Starting;
    return SshJob::Next::Step;
}

SshJob::Next RemoteDeletion::start()
{
    if (m_unanswered.isEmpty()) {
        // Nothing has gone to the host yet.
        if (m_stopGiving)
            return stop();
        const int end = batchEnd(m_done, m_batch++, m_commandLineBytes, RemoteShell::mostFirstScriptBytes);
        m_unanswered << Batch{m_done, end};
        m_given = end;
    }
    const Batch &first = m_unanswered.first();
    const int started = m_shell.tryStart(script(first.first, first.end), first.end < m_paths.size());
    if (started == LIBSSH2_ERROR_EAGAIN)
        return SshJob::Next::WaitForHost;
    if (started != 0) {
        // Refused: the host was given nothing.
        m_unanswered.clear();
        m_given = m_done;
        return stop();
    }
    m_stage = Stage::Running;
    return run();
}

SshJob::Next RemoteDeletion::run()
{
    giveBatches();
    const RemoteShell::Sending sending = m_shell.trySend();
    if (sending == RemoteShell::Sending::Failed && m_connection.isBroken())
        return stop();
    QList<QStringList> answers;
    const RemoteShell::Reading reading =
        sending == RemoteShell::Sending::Failed ? RemoteShell::Reading::Ended : m_shell.tryRead(&answers);
    take(answers);
    if (m_stopGiving && m_unanswered.isEmpty()) {
        // Answered for all it was given: the shell is of no more use.
        m_shell.close();
        return stop();
    }
    switch (reading) {
    case RemoteShell::Reading::Failed:
        return stop();
    case RemoteShell::Reading::TooLong:
        giveUpUnanswered();
        m_shell.close();
        return stop(QCoreApplication::translate("RemoteDeletion", "ответ сервера длиннее %1 МиБ")
                        .arg(RemoteShell::mostAnswerBytes / (1024 * 1024)));
    case RemoteShell::Reading::Ended:
        // A shell that ended before its batches did gives them up; the paths left
        // go to a new shell, whose start also tells whether the connection works.
        giveUpUnanswered();
        m_stage = Stage::Ending;
        return end();
    case RemoteShell::Reading::Read:
        return SshJob::Next::Step;
    case RemoteShell::Reading::WaitForHost:
        break;
    }
    // Answers free room for the next batch; a full socket empties by itself,
    // without anything from the host.
    if (!answers.isEmpty() || sending == RemoteShell::Sending::SocketFull)
        return SshJob::Next::Step;
    return SshJob::Next::WaitForHost;
}

SshJob::Next RemoteDeletion::end()
{
    const std::optional<CommandEnd> ended = m_shell.tryEnd();
    if (!ended)
        return SshJob::Next::WaitForHost;
    if (!ended->heard)
        return stop();
    m_stage = Stage::Opening;
    return m_done < m_paths.size() ? SshJob::Next::Step : SshJob::Next::Done;
}

SshJob::Next RemoteDeletion::stop(const QString &reason)
{
    m_stopped = true;
    m_stopReason = reason;
    m_stage = Stage::Stopped;
    return SshJob::Next::Done;
}

void RemoteDeletion::giveBatches()
{
    while (!m_stopGiving && m_unanswered.size() < mostUnanswered && m_given < m_paths.size()) {
        const int end = batchEnd(m_given, m_batch++, m_wordBytes, batchBytes);
        m_shell.queue(script(m_given, end), end >= m_paths.size());
        m_unanswered << Batch{m_given, end};
        m_given = end;
    }
}

void RemoteDeletion::giveUpUnanswered()
{
    if (m_unanswered.isEmpty())
        return;
    m_failedBatch = true;
    m_done = m_unanswered.last().end;
    m_unanswered.clear();
    m_given = m_done;
    if (m_progress)
        m_progress(m_done);
}

void RemoteDeletion::take(const QList<QStringList> &answers)
{
    for (const QStringList &lines : answers) {
        if (m_unanswered.isEmpty())
            break;
        const Batch batch = m_unanswered.takeFirst();
        takeFailures(lines, batch.first, batch.end);
        m_done = batch.end;
    }
    if (!answers.isEmpty() && m_progress)
        m_progress(m_done);
}

bool RemoteDeletion::isComplete() const
{
    return !m_stopped && !m_failedBatch && m_done >= m_paths.size();
}

RemoteDeletionJob::RemoteDeletionJob(const QStringList &paths)
    : m_paths(paths)
{}

void RemoteDeletionJob::stopGiving()
{
    m_stopGiving = true;
    wake();
}

SshJob::Next RemoteDeletionJob::step(SshSession &session)
{
    if (!m_deletion) {
        m_deletion = std::make_unique<RemoteDeletion>(session, m_paths);
        m_deletion->setProgressHandler([this](int done) { emit progress(done); });
    }
    if (m_stopGiving)
        m_deletion->stopGiving();
    const Next next = m_deletion->step();
    if (next != Next::Done)
        return next;
    emitEnded(m_deletion->isComplete());
    m_deletion.reset();
    return Next::Done;
}

// Cancelled or cut off: what the host answered for up to here is said.
void RemoteDeletionJob::finish(SshSession &)
{
    if (!m_deletion)
        return;
    emitEnded(false);
    m_deletion.reset();
}

void RemoteDeletionJob::emitEnded(bool complete)
{
    const int done = m_deletion->doneCount();
    const QStringList failedPaths = m_deletion->failedPaths();
    const QStringList reasons = m_deletion->failureReasons();
    const QString stopReason = m_deletion->stopReason();
    emitHandedOver([&] { emit ended(complete, done, failedPaths, reasons, stopReason); });
}

QString RemoteDeletion::commandFor(const QString &path)
{
    return QLatin1String("rm -f ") + RemoteCommand::quoted(path);
}

int RemoteDeletion::batchEnd(int first, int batchNumber, const QVector<int> &bytes, int most) const
{
    const int mostPaths = mostPathsIn(batchNumber);
    int end = first;
    int total = 0;
    while (end < m_paths.size() && end - first < mostPaths) {
        total += bytes.at(end);
        if (end > first && total > most)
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
