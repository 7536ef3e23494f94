/*
 * Hands bytes from a writer to a reader under one mutex and carries the latest request back. Both
 * kinds of request go through restart(), which empties the bytes and raises the generation;
 * takeRequest() then tells the writer the new number. Calls that name a generation compare it with
 * the current one under the same lock, so neither side has to stop the other for a seek. A newer
 * request replaces one not yet taken.
 */
#include "player/playbackbuffer.h"

#include <mutex>

#include <cstring>

// The caller already holds m_lock; std::mutex is not recursive, so this must not lock it again.
quint64 PlaybackBuffer::restart(int speed)
{
    m_bytes.clear();
    m_decoded = false;
    m_requestPending = true;
    m_request = Request();
    m_request.generation = ++m_generation;
    m_request.speed = speed;
    return m_generation;
}

quint64 PlaybackBuffer::requestSeek(qint64 frame, int speed)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    // Read before restart(), which overwrites m_request and would lose the flag.
    const bool next = m_requestPending && m_request.next;
    restart(speed);
    // A seek asked for before the next recording opened belongs to it.
    m_request.next = next;
    m_request.seekFrame = frame;
    return m_generation;
}

quint64 PlaybackBuffer::requestNext(int speed)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    restart(speed);
    m_request.next = true;
    return m_generation;
}

qint64 PlaybackBuffer::take(quint64 generation, char *dest, qint64 maxlen, bool *wake)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    return takeLocked(generation, dest, maxlen, wake);
}

qint64 PlaybackBuffer::drop(quint64 generation, qint64 maxlen, bool *wake)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    return takeLocked(generation, nullptr, maxlen, wake);
}

// A null dest discards the bytes. The wake compares the size before and after this call, so it is
// set only on the crossing: from 65000 bytes, taking 2000 leaves 63000 and wakes the writer, while
// the next 2000 leave 61000 and do not.
qint64 PlaybackBuffer::takeLocked(quint64 generation, char *dest, qint64 maxlen, bool *wake)
{
    *wake = false;
    if (generation != m_generation)
        return -1;
    const qint64 n = qMin<qint64>(m_bytes.size(), maxlen);
    if (dest)
        std::memcpy(dest, m_bytes.constData(), size_t(n));
    m_bytes.remove(0, int(n));
    *wake = !m_decoded && m_bytes.size() < low && m_bytes.size() + n >= low;
    return n;
}

bool PlaybackBuffer::isDrained(quint64 generation) const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    return generation == m_generation && m_decoded && m_bytes.isEmpty();
}

bool PlaybackBuffer::isDecodedToEnd(quint64 generation) const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    return generation == m_generation && m_decoded;
}

qint64 PlaybackBuffer::bytesHeld(quint64 generation) const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    return generation == m_generation ? m_bytes.size() : 0;
}

PlaybackBuffer::Request PlaybackBuffer::takeRequest()
{
    const std::lock_guard<std::mutex> locker(m_lock);
    // Generation 0 means no request: restart() counts up before it stores the number, so real ones
    // begin at 1.
    Request request;
    if (m_requestPending)
        request = m_request;
    m_requestPending = false;
    return request;
}

quint64 PlaybackBuffer::generation() const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    return m_generation;
}

bool PlaybackBuffer::wantsMore(quint64 generation) const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    return generation == m_generation && !m_decoded && m_bytes.size() < full;
}

bool PlaybackBuffer::isReadyToStart(quint64 generation) const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    return generation == m_generation && (m_decoded || m_bytes.size() >= enoughToStart);
}

bool PlaybackBuffer::append(quint64 generation, const QByteArray &bytes)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    if (generation != m_generation)
        return false;
    m_bytes.append(bytes);
    return true;
}

void PlaybackBuffer::finish(quint64 generation)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    // A late finish for an older generation would otherwise mark the new, still empty one as
    // drained.
    if (generation == m_generation)
        m_decoded = true;
}

bool PlaybackBuffer::hasWork() const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    return m_requestPending || (!m_decoded && m_bytes.size() < full);
}
