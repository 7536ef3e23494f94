#include "player/playbackdecoder.h"

#include <cstring>

#include "player/stereoresampler.h"

namespace {
const qint64 passFrames = 1000;
}

PlaybackDecoder::PlaybackDecoder(qint64 fileSize, VirtualFile::Reader read)
    : m_file(fileSize, std::move(read))
{
    std::memset(&m_info, 0, sizeof m_info);
}

PlaybackDecoder::~PlaybackDecoder() = default;

bool PlaybackDecoder::open()
{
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
    // The filter's memory belongs to the audio before the seek.
    if (m_resampler)
        m_resampler->reset();
    return true;
}

PlaybackDecoder::Result PlaybackDecoder::decode(qint64 outputFrames, QByteArray &out)
{
    if (!m_sndfile)
        return Result::Failed;
    const int width = qMax(m_info.channels, 1);
    qint64 wanted = m_resampler ? qMax<qint64>(1, outputFrames * m_info.samplerate / outputRate) : outputFrames;
    m_samples.resize(int(passFrames * width));
    m_stereo.resize(int(passFrames * 2));
    while (wanted > 0) {
        const qint64 asked = qMin(passFrames, wanted);
        const sf_count_t got = sf_readf_short(m_sndfile.get(), m_samples.data(), asked);
        if (m_file.failed())
            return Result::Failed;
        const qint16 *in = m_samples.constData();
        qint16 *stereo = m_stereo.data();
        for (sf_count_t i = 0; i < got; ++i, in += width, stereo += 2) {
            stereo[0] = in[0];
            stereo[1] = width == 1 ? in[0] : in[1];
        }
        if (m_resampler)
            m_resampler->process(m_stereo.constData(), got, out);
        else
            out.append(reinterpret_cast<const char *>(m_stereo.constData()), int(got * outputFrameBytes));
        if (got < asked) {
            if (m_resampler)
                m_resampler->finish(out);
            return Result::End;
        }
        wanted -= got;
    }
    return Result::More;
}
