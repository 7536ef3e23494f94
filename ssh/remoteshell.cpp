#include "ssh/remoteshell.h"

#include <vector>

#include "ssh/remotename.h"
#include "ssh/sshsession.h"
#include "ssh/trace.h"

namespace {
const int readBlockSize = 4096;

// Printed after each script; the output ends with it once the script has run. It
// starts a line of its own even after output without a final line feed.
const char endMark[] = "--end-of-script--";

QByteArray mark()
{
    return QByteArray("\n") + endMark + '\n';
}

QByteArray markCommand()
{
    return QByteArray("\nprintf '\\n%s\\n' '") + endMark + "'\n";
}

QStringList linesBeforeMark(QByteArray output)
{
    output.chop(mark().size());
    return remoteNameFromBytes(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

RemoteShell::RemoteShell(SshSession &connection)
    : m_connection(connection)
    , m_command(connection, QStringLiteral("sh"))
{}

bool RemoteShell::start()
{
    m_channel = m_command.start();
    return bool(m_channel);
}

std::optional<QStringList> RemoteShell::run(const QString &script)
{
    QByteArray output;
    if (!m_channel || !send(remoteNameBytes(script) + markCommand()) || !readUntil(mark(), &output))
        return fail();
    return linesBeforeMark(output);
}

std::optional<QStringList> RemoteShell::runLast(const QString &script)
{
    QByteArray output;
    if (!m_channel || !send(remoteNameBytes(script) + markCommand()))
        return fail();
    if (m_connection.call([&] { return libssh2_channel_send_eof(m_channel.get()); }) != 0) {
        traceMessage("Ошибка записи в канал ssh: %s", m_connection.lastErrorText().constData());
        m_connection.noteFailure();
        return fail();
    }
    // The mark tells a script that ran to its end from a shell that ended before.
    if (!readUntil(QByteArray(), &output) || !output.endsWith(mark()))
        return fail();
    const bool ended = m_command.waitForEnd(m_channel.get());
    m_channel.reset();
    if (!ended)
        return std::nullopt;
    return linesBeforeMark(output);
}

bool RemoteShell::send(const QByteArray &bytes)
{
    for (int offset = 0; offset < bytes.size();) {
        const ssize_t written = m_connection.call([&] {
            return libssh2_channel_write_ex(m_channel.get(), 0, bytes.constData() + offset,
                                            size_t(bytes.size() - offset));
        });
        if (written < 0) {
            traceMessage("Ошибка записи в канал ssh: %s", m_connection.lastErrorText().constData());
            m_connection.noteFailure();
            return false;
        }
        offset += int(written);
    }
    return true;
}

bool RemoteShell::readUntil(const QByteArray &end, QByteArray *output)
{
    std::vector<char> block(readBlockSize);
    for (;;) {
        const ssize_t received =
            m_connection.call([&] { return libssh2_channel_read_ex(m_channel.get(), 0, block.data(), block.size()); });
        if (received < 0) {
            traceMessage("Ошибка чтения канала ssh: %s", m_connection.lastErrorText().constData());
            m_connection.noteFailure();
            return false;
        }
        if (received == 0)
            return end.isEmpty();
        output->append(block.data(), int(received));
        if (!end.isEmpty() && output->endsWith(end))
            return true;
        if (output->size() > mostAnswerBytes) {
            traceMessage("Ответ оболочки ssh длиннее %d МиБ: сценарий прерван", mostAnswerBytes / (1024 * 1024));
            return false;
        }
    }
}

// The shell is of no more use: it is ended, and how it ended is traced when the
// connection still lets that be heard.
std::optional<QStringList> RemoteShell::fail()
{
    if (m_channel && !m_connection.isBroken())
        m_command.waitForEnd(m_channel.get());
    m_channel.reset();
    return std::nullopt;
}
