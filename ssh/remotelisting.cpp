#include "ssh/remotelisting.h"

#include <QLocale>

#include <libssh2.h>

#include "ssh/handover.h"
#include "ssh/remotecommand.h"
#include "ssh/remotename.h"
#include "ssh/sharedsftp.h"
#include "ssh/sshsession.h"
#include "ssh/trace.h"

namespace {
// Read per call; a step reads on while the host has more, up to this many calls.
const int readSize = 256 * 1024;
const int readsPerStep = 16;
const qint64 progressIntervalMs = 100;
// Of the error stream the start is kept, which says why; the rest is read and dropped.
const int keptErrorBytes = 4096;
} // namespace

RemoteListing::RemoteListing(const QString &command, QChar separator, ListingLimits limits)
    : m_command(command)
    , m_separator(char(separator.unicode()))
    , m_limits(limits)
{}

SshJob::Next RemoteListing::step(SshSession &session)
{
    switch (m_stage) {
    case Stage::Opening:
        return open(session);
    case Stage::Starting:
        return startCommand(session);
    case Stage::Reading:
        return read(session);
    case Stage::Ending:
        return end(session);
    }
    return Next::Done;
}

// The channel comes in one round trip; the command's start and end, which may
// take the host long, are waited for between steps.
SshJob::Next RemoteListing::open(SshSession &session)
{
    m_channel = RemoteCommand(session, m_command, m_mark).openChannel(RemoteCommand::ErrorStream::Kept);
    if (!m_channel && session.channelRefused() && session.isConnected()) {
        // Said when a recording holds the channel, not for a slot the host is
        // still letting go of.
        if (!m_waitingForChannel && session.sftp().isLent()) {
            m_waitingForChannel = true;
            emit waitingForChannel();
        }
        return Next::Idle;
    }
    if (!m_channel)
        return fail(session);
    m_stage = Stage::Starting;
    return startCommand(session);
}

SshJob::Next RemoteListing::startCommand(SshSession &session)
{
    const int started = RemoteCommand(session, m_command, m_mark).tryStart(m_channel.get());
    if (started == LIBSSH2_ERROR_EAGAIN)
        return Next::WaitForHost;
    if (started != 0)
        return fail(session);
    m_stage = Stage::Reading;
    m_sinceProgress.start();
    emit progress(0);
    return Next::Step;
}

SshJob::Next RemoteListing::read(SshSession &session)
{
    for (int i = 0; i < readsPerStep; ++i) {
        // The error stream first: left unread it would hold up the output, and data
        // already taken in raises no notice of the socket.
        if (!readErrors(session))
            return fail(session);
        const int had = m_output.size();
        m_output.resize(had + readSize);
        const ssize_t received = libssh2_channel_read_ex(m_channel.get(), 0, m_output.data() + had, readSize);
        m_output.resize(had + int(qMax<ssize_t>(received, 0)));
        if (received == LIBSSH2_ERROR_EAGAIN)
            return Next::WaitForHost;
        if (received < 0) {
            traceMessage("Ошибка чтения канала ssh: %s", session.lastErrorText().constData());
            session.noteFailure();
            return fail(session);
        }
        if (received == 0) {
            // The command has closed its output: its end is heard when the channel closes.
            if (!readErrors(session))
                return fail(session);
            m_stage = Stage::Ending;
            return end(session);
        }
        int from = had;
        if (!m_outputStart.markPassed()) {
            m_outputStart.dropLeadIn(&m_output);
            from = 0;
            if (m_outputStart.droppedBytes() > m_limits.mostLeadInBytes)
                return fail(session, leadInTooLong());
            if (!m_outputStart.markPassed())
                continue;
        }
        const QString beyond = count(from, m_output.size());
        if (!beyond.isEmpty()) {
            traceMessage("Вывод команды ssh превысил предел: %s", beyond.toUtf8().constData());
            return fail(session, beyond);
        }
    }
    if (m_sinceProgress.hasExpired(progressIntervalMs)) {
        m_sinceProgress.start();
        emit progress(m_records);
    }
    return Next::Step;
}

SshJob::Next RemoteListing::end(SshSession &session)
{
    const std::optional<CommandEnd> end = RemoteCommand(session, m_command, m_mark).tryEnd(m_channel.get());
    if (!end)
        return Next::WaitForHost;
    m_channel.reset();
    // A shell that could not run the command line as given.
    if (end->succeeded() && !m_outputStart.markPassed())
        return fail(session, tr("сервер не прислал начало вывода команды"));
    if (!end->succeeded()) {
        QString reason;
        if (end->heard)
            reason = errorText().isEmpty() ? end->failureText() : errorText();
        return fail(session, reason);
    }
    const QStringList records = remoteNameFromBytes(m_output).split(QChar(m_separator), Qt::SkipEmptyParts);
    emitHandedOver([&] { emit listed(records); });
    return Next::Done;
}

QString RemoteListing::count(int from, int to)
{
    const char *begin = m_output.constData() + from;
    const char *end = m_output.constData() + to;
    const char *lastSeparator = nullptr;
    for (const char *c = begin; c < end; ++c) {
        if (*c == m_separator) {
            ++m_records;
            lastSeparator = c;
        }
    }
    m_openRecordBytes = lastSeparator ? end - lastSeparator - 1 : m_openRecordBytes + (end - begin);
    if (m_openRecordBytes > m_limits.longestRecordBytes)
        return tr("сервер прислал запись длиннее %1 КиБ").arg(m_limits.longestRecordBytes / 1024);
    if (m_records > m_limits.mostRecords)
        return tr("сервер прислал больше %1 записей").arg(QLocale().toString(m_limits.mostRecords));
    return QString();
}

QString RemoteListing::leadInTooLong() const
{
    return tr("сервер прислал до вывода команды больше %1 КиБ").arg(m_limits.mostLeadInBytes / 1024);
}

SshJob::Next RemoteListing::fail(SshSession &session, const QString &reason)
{
    finish(session);
    emit failed(reason);
    return Next::Done;
}

bool RemoteListing::readErrors(SshSession &session)
{
    char block[4096];
    for (;;) {
        const ssize_t received = libssh2_channel_read_ex(m_channel.get(), 1, block, sizeof block);
        if (received == LIBSSH2_ERROR_EAGAIN || received == 0)
            return true;
        if (received < 0) {
            traceMessage("Ошибка чтения канала ssh: %s", session.lastErrorText().constData());
            session.noteFailure();
            return false;
        }
        if (m_errorStart.markPassed()) {
            m_errors.append(block, int(qMin<ssize_t>(received, qMax(0, keptErrorBytes - m_errors.size()))));
            continue;
        }
        m_errors.append(block, int(received));
        m_errorStart.dropLeadIn(&m_errors);
        m_errors.truncate(keptErrorBytes);
    }
}

// The host's first complaint, as it wrote it; what the login shell said before the
// command ran is none of it.
QString RemoteListing::errorText() const
{
    if (!m_errorStart.markPassed())
        return QString();
    const QString text = QString::fromUtf8(m_errors);
    return text.section(QLatin1Char('\n'), 0, 0, QString::SectionSkipEmpty).trimmed();
}

void RemoteListing::finish(SshSession &)
{
    // Closing waits for the host to end the command, which a broken session does not.
    m_channel.reset();
}
