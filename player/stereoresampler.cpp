/*
 * Converts interleaved 16-bit stereo from one rate to another through a soxr stream, appending the
 * result to the caller's byte array. The filter holds samples back between calls, so process()
 * takes the sound in order, finish() drains the tail, and reset() comes before sound that does not
 * follow on. If soxr cannot be set up, the calls append nothing.
 */
#include "player/stereoresampler.h"
#include "player/playbacklog.h"

#include <QVector>

#include <soxr.h>

#include <cmath>

void StereoResampler::Deleter::operator()(soxr *resampler) const
{
    soxr_delete(resampler);
}

StereoResampler::StereoResampler(double inputRate, double outputRate)
    : m_inputRate(inputRate)
    , m_outputRate(outputRate)
{
    create();
}

StereoResampler::~StereoResampler() = default;

void StereoResampler::reset()
{
    // A new filter rather than soxr_clear: its state then is that of a fresh one.
    m_soxr.reset();
    create();
}

void StereoResampler::create()
{
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    // Dither would make the output differ from run to run.
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_t resampler = soxr_create(m_inputRate, m_outputRate, 2, &error, &io, &quality, nullptr);
    if (error) {
        qCWarning(lcPlayback) << "soxr_create" << error;
        soxr_delete(resampler);
        return;
    }
    m_soxr.reset(resampler);
}

void StereoResampler::process(const qint16 *in, qint64 frames, QByteArray &out)
{
    if (frames > 0)
        run(in, frames, out);
}

void StereoResampler::finish(QByteArray &out)
{
    // Null input tells soxr that the sound has ended, so it gives out what it still holds.
    run(nullptr, 0, out);
}

void StereoResampler::run(const qint16 *in, qint64 frames, QByteArray &out)
{
    if (!m_soxr)
        return;
    // Output frames one round can take: 160 frames from 16000 to 8000 Hz are raised to 1000,
    // giving 500 + 64 = 564. The minimum also gives finish(), which passes 0 frames, room to drain
    // into.
    const qint64 room = qint64(std::ceil(qMax<qint64>(frames, 1000) * m_outputRate / m_inputRate)) + 64;
    QVector<qint16> piece(int(room * 2));
    // Bounded: every round either consumes input or empties the filter.
    for (int round = 0; round < 10000; ++round) {
        size_t used = 0;
        size_t made = 0;
        const soxr_error_t error =
            soxr_process(m_soxr.get(), in, size_t(frames), in ? &used : nullptr, piece.data(), size_t(room), &made);
        if (error) {
            qCWarning(lcPlayback) << "soxr_process" << error;
            return;
        }
        // A stereo frame is two 16-bit samples, 4 bytes.
        out.append(reinterpret_cast<const char *>(piece.constData()), int(made * 4));
        if (in) {
            in += used * 2;
            frames -= qint64(used);
            if (frames <= 0 || (used == 0 && made == 0))
                return;
        } else if (made == 0) {
            return;
        }
    }
}
