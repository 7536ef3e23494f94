/*
 * Builds a command line that prints a random mark ahead of the command's output, and strips
 * everything up to that mark from a received stream. Each stream needs its own MarkedStream, as
 * each remembers whether its mark has passed.
 */
#include "ssh/commandmark.h"

#include <QRandomGenerator>

namespace {
QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    // Filled in whole 32-bit words, so bytes must be a multiple of 4; 8 bytes become 16 hex
    // digits.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / int(sizeof(quint32)));
    return raw.toHex();
}
} // namespace

CommandMark::CommandMark()
    : m_head(randomHex(8))
    , m_tail(randomHex(8))
    , m_bytes(m_head + m_tail)
{}

QString CommandMark::commandLine(const QString &command) const
{
    const QString print = QStringLiteral("printf '%s%s' %1 %2").arg(QLatin1String(m_head), QLatin1String(m_tail));
    // Both values go in with one arg() call, so a %1 inside the command is left alone.
    return QStringLiteral("LC_ALL=C; export LC_ALL; %1; %1 >&2; %2").arg(print, command);
}

MarkedStream::MarkedStream(const CommandMark &mark)
    : m_mark(mark.bytes())
{}

void MarkedStream::dropLeadIn(QByteArray *buffer)
{
    if (m_passed)
        return;
    const int at = buffer->indexOf(m_mark);
    if (at >= 0) {
        m_passed = true;
        m_dropped += at;
        buffer->remove(0, at + m_mark.size());
        return;
    }
    // What may be the start of a mark that the next bytes complete stays.
    const int dropped = qMax(0, buffer->size() - (m_mark.size() - 1));
    m_dropped += dropped;
    buffer->remove(0, dropped);
}
