/*
 * Runs scripts in a shell on the host and cuts its output into one list of lines per script. A
 * shell goes through open(), then tryStart() until that is decided; queued scripts leave through
 * trySend() while tryRead() collects answers, and tryEnd() gives the outcome. Every script is
 * followed by a command that prints the end mark, and answers are matched to scripts purely by
 * order. Sending and reading keep their progress in members, so a try that would block is simply
 * repeated later.
 */
#include "ssh/remoteshell.h"

#include "ssh/remotename.h"
#include "ssh/sshsession.h"
#include "ssh/trace.h"

namespace {
// Read per call; a try reads on while the host has more, up to this many calls.
const int readBlockSize = 64 * 1024;
// Sixteen blocks of 64 KiB bound one try to 1 MiB, so a host that keeps sending cannot hold the
// caller in the loop.
const int readsPerTry = 16;

// Printed after each script; the output holds it once the script has run. It
// starts a line of its own even after output without a final line feed.
const char endMark[] = "--end-of-script--";

// Must equal, byte for byte, what the printf of markCommand() prints; otherwise no answer would
// ever be found complete.
QByteArray mark()
{
    return QByteArray("\n") + endMark + '\n';
}

// The leading line feed closes a script whose last line has none. The mark goes to printf as an
// argument, not as the format, so its leading dashes are not taken for an option.
QByteArray markCommand()
{
    return QByteArray("\nprintf '\\n%s\\n' '") + endMark + "'\n";
}

bool wouldBlock(long result)
{
    return result == LIBSSH2_ERROR_EAGAIN;
}
} // namespace

RemoteShell::RemoteShell(SshSession &connection)
    : m_connection(connection)
    , m_command(connection, QStringLiteral("sh"))
{}

// Everything left from an earlier shell is reset, so the object can be opened again. The stream
// that looks for the start mark is rebuilt after the mark, since it has to look for the new one.
bool RemoteShell::open()
{
    m_outgoing.clear();
    m_sentOfFirst = 0;
    m_endInput = false;
    m_inputEnded = false;
    m_answer.clear();
    m_startLine.clear();
    m_started = false;
    m_mark = CommandMark();
    m_answersStart = MarkedStream(m_mark);
    m_channel = m_command.openChannel();
    return bool(m_channel);
}

// The login shell hands the command line to sh, which runs the first script and
// then, when more follow, becomes the shell that reads them from its input.
int RemoteShell::tryStart(const QString &firstScript, bool more)
{
    // Built on the first try and kept while the host has not answered, so retries send the same
    // line; a different script passed to a retry would be ignored.
    if (m_startLine.isEmpty()) {
        QString script = firstScript + QString::fromLatin1(markCommand());
        if (more)
            script += QLatin1String("exec sh\n");
        m_startLine = QLatin1String("sh -c ") + RemoteCommand::quoted(script);
    }
    const int started = RemoteCommand(m_connection, m_startLine, m_mark).tryStart(m_channel.get());
    if (started == 0) {
        m_started = true;
        m_startLine.clear();
    } else if (!wouldBlock(started)) {
        close();
    }
    return started;
}

void RemoteShell::queue(const QString &script, bool last)
{
    m_outgoing << withMark(script);
    m_endInput = last;
}

RemoteShell::Sending RemoteShell::trySend()
{
    while (!m_outgoing.isEmpty()) {
        const QByteArray &first = m_outgoing.first();
        // After a would-block, libssh2 expects the same data again. The offset moves just by what
        // was accepted, so the retry passes the same pointer and length.
        const ssize_t written = m_connection.attempt([&] {
            return libssh2_channel_write_ex(m_channel.get(), 0, first.constData() + m_sentOfFirst,
                                            size_t(first.size() - m_sentOfFirst));
        });
        if (wouldBlock(written)) {
            // Both cases report would-block; the direction libssh2 is blocked in tells a full
            // socket from a channel window the host has yet to widen.
            const int directions = libssh2_session_block_directions(m_connection.session());
            return directions & LIBSSH2_SESSION_BLOCK_OUTBOUND ? Sending::SocketFull : Sending::WaitForHost;
        }
        if (written < 0) {
            noteWriteFailure();
            return Sending::Failed;
        }
        m_sentOfFirst += int(written);
        if (m_sentOfFirst >= first.size()) {
            m_outgoing.removeFirst();
            m_sentOfFirst = 0;
        }
    }
    // The end of input goes out after the last queued byte, and m_inputEnded keeps later tries
    // from sending it twice.
    if (m_endInput && !m_inputEnded) {
        const int sent = m_connection.attempt([&] { return libssh2_channel_send_eof(m_channel.get()); });
        if (wouldBlock(sent))
            return Sending::SocketFull;
        if (sent != 0) {
            noteWriteFailure();
            return Sending::Failed;
        }
        m_inputEnded = true;
    }
    return Sending::Sent;
}

bool RemoteShell::noteWriteFailure()
{
    traceMessage("Ошибка записи в канал ssh: %s", m_connection.lastErrorText().constData());
    return m_connection.noteFailure();
}

RemoteShell::Reading RemoteShell::tryRead(QList<QStringList> *answers)
{
    for (int i = 0; i < readsPerTry; ++i) {
        const int had = m_answer.size();
        m_answer.resize(had + readBlockSize);
        const ssize_t received = m_connection.attempt(
            [&] { return libssh2_channel_read_ex(m_channel.get(), 0, m_answer.data() + had, readBlockSize); });
        // The buffer was grown by a whole block for the read; it shrinks back to what arrived, and
        // to its old size on an error or would-block.
        m_answer.resize(had + int(qMax<ssize_t>(received, 0)));
        if (wouldBlock(received))
            return Reading::WaitForHost;
        if (received < 0) {
            traceMessage("Ошибка чтения канала ssh: %s", m_connection.lastErrorText().constData());
            m_connection.noteFailure();
            return Reading::Failed;
        }
        if (received == 0)
            return Reading::Ended;
        // The mark is 19 bytes long: with 100 bytes held before, the search starts at 81, early
        // enough for a mark whose first bytes came with the last read.
        int from = qMax(0, had - mark().size());
        if (!m_answersStart.markPassed()) {
            m_answersStart.dropLeadIn(&m_answer);
            if (m_answersStart.droppedBytes() > mostAnswerBytes) {
                traceMessage("Оболочка ssh напечатала до начала сценария больше %d МиБ",
                             mostAnswerBytes / (1024 * 1024));
                return Reading::TooLong;
            }
            if (!m_answersStart.markPassed())
                continue;
            // The offset was counted before the lead-in was dropped and no longer fits the buffer.
            from = 0;
        }
        // A mark may straddle two reads: the search starts before the new bytes.
        for (;;) {
            // One read may complete several answers. Each is decoded whole, so a character split
            // between reads stays intact, and a script that printed nothing still adds an empty
            // list, which keeps answers in step with scripts.
            const int at = m_answer.indexOf(mark(), from);
            if (at < 0)
                break;
            *answers << remoteNameFromBytes(m_answer.left(at)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            m_answer.remove(0, at + mark().size());
            from = 0;
        }
        // Complete answers are already cut out here, so the limit measures the unfinished one.
        if (m_answer.size() > mostAnswerBytes) {
            traceMessage("Ответ оболочки ssh длиннее %d МиБ: сценарий прерван", mostAnswerBytes / (1024 * 1024));
            return Reading::TooLong;
        }
    }
    return Reading::Read;
}

std::optional<CommandEnd> RemoteShell::tryEnd()
{
    // Without a result the channel is kept, so that the next try can ask again.
    const std::optional<CommandEnd> end = m_command.tryEnd(m_channel.get());
    if (end)
        m_channel.reset();
    return end;
}

void RemoteShell::close()
{
    m_channel.reset();
}

QByteArray RemoteShell::withMark(const QString &script)
{
    // Encoding through remoteNameBytes() gives file names inside the script back their original
    // bytes, even those that are not UTF-8.
    return remoteNameBytes(script) + markCommand();
}
