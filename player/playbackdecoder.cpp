/*
 * Turns a recording into output bytes in passes: libsndfile reads, the samples are laid out as
 * stereo, resampled if the rate differs, then stretched and appended to the caller's array. open()
 * must succeed before seek() or decode() can work, while setSpeed() may come earlier. The
 * resampler and stretcher carry state from pass to pass, so a seek resets them and the end flushes
 * them.
 */
#include "player/playbackdecoder.h"

#include <cstring>

#include "player/stereoresampler.h"
#include "player/timestretcher.h"

namespace {
const qint64 passFrames = 1000;
}

PlaybackDecoder::PlaybackDecoder(qint64 fileSize, VirtualFile::Reader read)
    : m_file(fileSize, std::move(read))
    , m_stretcher(new TimeStretcher(outputRate))
{
    std::memset(&m_info, 0, sizeof m_info);
}

PlaybackDecoder::~PlaybackDecoder() = default;

bool PlaybackDecoder::open()
{
    // libsndfile expects the format field to be zero when it opens a file for reading.
    std::memset(&m_info, 0, sizeof m_info);
    m_sndfile.reset(m_file.open(&m_info));
    if (!m_sndfile)
        return false;
    if (m_info.samplerate != outputRate && m_info.samplerate > 0) {
        m_resampler.reset(new StereoResampler(m_info.samplerate, outputRate));
        if (!m_resampler->isValid())
            m_resampler.reset();
    }
    return true;
}

qint64 PlaybackDecoder::frames() const
{
    // libsndfile gives SF_COUNT_MAX for a length it does not know.
    return m_info.frames > 0 && m_info.frames < (qint64(1) << 40) ? m_info.frames : 0;
}

bool PlaybackDecoder::seek(qint64 frame)
{
    if (!m_sndfile || sf_seek(m_sndfile.get(), frame, SEEK_SET) < 0)
        return false;
    // The filters' memory belongs to the audio before the seek.
    if (m_resampler)
        m_resampler->reset();
    m_stretcher->reset();
    return true;
}

void PlaybackDecoder::setSpeed(int percent)
{
    m_stretcher->setSpeed(percent);
}

PlaybackDecoder::Result PlaybackDecoder::decode(qint64 outputFrames, QByteArray &out)
{
    if (!m_sndfile)
        return Result::Failed;
    const int width = qMax(m_info.channels, 1);
    // Frames at the output's rate that make that many once stretched, and frames of
    // the recording that make those.
    qint64 wanted = qMax<qint64>(1, outputFrames * m_stretcher->speed() / TimeStretcher::normalSpeed);
    // At normal speed, 4000 output frames of a 16000 Hz recording need 4000 * 16000 / 8000 = 8000
    // frames, so eight passes.
    if (m_resampler)
        wanted = qMax<qint64>(1, wanted * m_info.samplerate / outputRate);
    m_samples.resize(int(passFrames * width));
    m_stereo.resize(int(passFrames * 2));
    while (wanted > 0) {
        const qint64 asked = qMin(passFrames, wanted);
        const sf_count_t got = sf_readf_short(m_sndfile.get(), m_samples.data(), asked);
        // Checked before the count is used: a failed read can come up short too and would pass for
        // the end.
        if (m_file.failed())
            return Result::Failed;
        const qint16 *in = m_samples.constData();
        qint16 *stereo = m_stereo.data();
        for (sf_count_t i = 0; i < got; ++i, in += width, stereo += 2) {
            stereo[0] = in[0];
            // In mono, in[1] would be the next frame's sample.
            stereo[1] = width == 1 ? in[0] : in[1];
        }
        // A recording that ends exactly on a full pass shows its end only in the next one, which
        // gets 0 frames and still flushes.
        const bool end = got < asked;
        if (m_resampler) {
            m_atOutputRate.clear();
            m_resampler->process(m_stereo.constData(), got, m_atOutputRate);
            // Flushed before the stretcher runs, so that the held-back tail is stretched too.
            if (end)
                m_resampler->finish(m_atOutputRate);
            m_stretcher->process(reinterpret_cast<const qint16 *>(m_atOutputRate.constData()),
                                 m_atOutputRate.size() / outputFrameBytes, out);
        } else {
            m_stretcher->process(m_stereo.constData(), got, out);
        }
        if (end) {
            m_stretcher->finish(out);
            return Result::End;
        }
        wanted -= got;
    }
    return Result::More;
}
