/*
 * Passes interleaved 16-bit stereo through SoundTouch as floats and turns the result back into
 * 16-bit samples, or copies it straight through when no stretcher exists. setSpeed() decides
 * which, process() feeds and drains, and finish() flushes the tail and trims it by the count of
 * frames fed and given. Those counts outlive finish(), so reset() or setSpeed() has to come before
 * the next stream.
 */
#include "player/timestretcher.h"

#include <soundtouch/SoundTouch.h>

#include <cmath>

namespace {
const int channels = 2;
const qint64 pieceFrames = 1024;
} // namespace

TimeStretcher::TimeStretcher(int rate)
    : m_rate(rate)
{}

TimeStretcher::~TimeStretcher() = default;

void TimeStretcher::setSpeed(int percent)
{
    // Zero or less counts as normal speed, which also keeps the division by m_speed in finish()
    // valid.
    percent = percent > 0 ? percent : normalSpeed;
    if (percent == m_speed) {
        reset();
        return;
    }
    m_speed = percent;
    m_stretch.reset();
    if (m_speed != normalSpeed) {
        m_stretch.reset(new soundtouch::SoundTouch);
        m_stretch->setSampleRate(uint(m_rate));
        m_stretch->setChannels(channels);
        m_stretch->setTempo(m_speed / 100.0);
    }
    reset();
}

void TimeStretcher::reset()
{
    if (m_stretch)
        m_stretch->clear();
    m_fed = 0;
    m_given = 0;
}

void TimeStretcher::process(const qint16 *in, qint64 frames, QByteArray &out)
{
    if (frames <= 0)
        return;
    if (!m_stretch) {
        out.append(reinterpret_cast<const char *>(in), int(frames * channels * 2));
        return;
    }
    // The library here works on floats.
    m_samples.resize(int(frames * channels));
    for (int i = 0; i < m_samples.size(); ++i)
        m_samples[i] = in[i] / 32768.0f;
    m_stretch->putSamples(m_samples.constData(), uint(frames));
    m_fed += frames;
    receive(out, -1);
}

void TimeStretcher::finish(QByteArray &out)
{
    if (!m_stretch)
        return;
    // Flushing pads the stream with silence; what it gives past the length the
    // speed makes of the input is that padding.
    m_stretch->flush();
    // 48000 frames fed at 150 % allow 48000 * 100 / 150 = 32000 out in total, those already given
    // included.
    receive(out, m_fed * normalSpeed / m_speed);
    m_stretch->clear();
}

void TimeStretcher::receive(QByteArray &out, qint64 limit)
{
    m_samples.resize(int(pieceFrames * channels));
    for (;;) {
        // A negative limit means no limit: take whatever is ready.
        const qint64 room = limit < 0 ? pieceFrames : qMin(pieceFrames, limit - m_given);
        if (room <= 0)
            break;
        const qint64 got = m_stretch->receiveSamples(m_samples.data(), uint(room));
        if (got <= 0)
            break;
        const int at = out.size();
        out.resize(at + int(got * channels * 2));
        auto *dest = reinterpret_cast<qint16 *>(out.data() + at);
        // Full scale 1.0 becomes 32768, one more than qint16 holds, so it is clamped to 32767.
        for (qint64 i = 0; i < got * channels; ++i)
            dest[i] = qint16(qBound(-32768L, std::lround(m_samples[int(i)] * 32768.0f), 32767L));
        m_given += got;
    }
}
