/*
 * Sizes the data to keep in flight from the measured arrival rate and the shortest round trip,
 * leaving the time between pause() and the next arrival out of the sample.
 */
#include "ssh/linkpace.h"

void LinkPace::noteRoundTrip(qint64 ms)
{
    m_roundTripMs = m_roundTripMs < 0 ? ms : qMin(m_roundTripMs, ms);
}

void LinkPace::noteReceived(qint64 bytes)
{
    if (m_paused.isValid()) {
        m_pausedMs += m_paused.elapsed();
        m_paused.invalidate();
    }
    if (!m_sample.isValid()) {
        m_sample.start();
        m_sampleBytes = 0;
        m_pausedMs = 0;
        return;
    }
    m_sampleBytes += bytes;
    const qint64 elapsedMs = m_sample.elapsed() - m_pausedMs;
    if (elapsedMs < sampleMs)
        return;
    const qint64 bytesPerSecond = m_sampleBytes * 1000 / qMax<qint64>(elapsedMs, 1);
    const qint64 roundTripMs = qMax<qint64>(m_roundTripMs, 0);
    // For example, 100000 bytes in 200 ms with a 50 ms round trip: 500000 a second over 300 ms
    // gives 150000.
    m_inFlight = qBound(leastInFlight, bytesPerSecond * (roundTripMs + slackMs) / 1000, mostInFlight);
    m_sample.start();
    m_sampleBytes = 0;
    m_pausedMs = 0;
}

void LinkPace::pause()
{
    if (!m_paused.isValid())
        m_paused.start();
}
