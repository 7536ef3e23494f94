#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// What one transfer's link carries, so that it keeps in flight about what arrives
// in a round trip and a quarter of a second: enough to keep the link busy, little
// enough that what comes after it on the session (Stop, a new Play) waits at most
// about half a second behind its data, whatever the link's rate. It starts small
// and grows as fast as the link shows it can carry more.
class LinkPace
{
public:
    static constexpr qint64 leastInFlight = 64 * 1024;
    static constexpr qint64 mostInFlight = 4 * 1024 * 1024;
    static constexpr qint64 slackMs = 250;

    // A request answered in one round trip took this long.
    void noteRoundTrip(qint64 ms);
    // Bytes that have arrived while the transfer read on.
    void noteReceived(qint64 bytes);
    // The transfer stopped reading for a while (its receiver was behind): that
    // time is not the link's.
    void pause();

    qint64 inFlight() const { return m_inFlight; }

private:
    static constexpr qint64 sampleMs = 200;

    qint64 m_roundTripMs = -1;
    qint64 m_inFlight = leastInFlight;
    QElapsedTimer m_sample;
    qint64 m_sampleBytes = 0;
    QElapsedTimer m_paused;
    qint64 m_pausedMs = 0;
};
