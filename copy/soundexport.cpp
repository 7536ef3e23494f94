#include "copy/soundexport.h"

#include <algorithm>

#include "player/stereoresampler.h"

namespace {
const qint64 passFrames = 8000;

// The rates each encoder takes (lame's MPEG-1, 2 and 2.5 rates; Opus's).
const QVector<int> mp3Rates{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
const QVector<int> opusRates{8000, 12000, 16000, 24000, 48000};

// The recording's rate when the encoder takes it, else the next one it does.
int encodedRate(ExportFormat format, int rate)
{
    if (format == ExportFormat::Wav)
        return rate;
    const QVector<int> &rates = format == ExportFormat::Mp3 ? mp3Rates : opusRates;
    const auto next = std::lower_bound(rates.begin(), rates.end(), rate);
    return next == rates.end() ? rates.last() : *next;
}

int majorFormat(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Wav:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case ExportFormat::Mp3:
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case ExportFormat::Opus:
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    }
    return 0;
}

// libsndfile sets the encoder's bit rate from a compression level between 0 and
// 1: for lame, linearly over the bit rates of the MPEG version the sample rate
// belongs to, for Opus from 256 down to 6 kbit/s a channel.
double compressionLevel(ExportFormat format, const SF_INFO &info)
{
    if (format == ExportFormat::Opus)
        return (256.0 - 16.0) / (256.0 - 6.0);
    const double lowest = info.samplerate >= 32000 ? 32 : 8;
    const double highest = info.samplerate >= 32000 ? 320 : info.samplerate >= 16000 ? 160 : 64;
    const double wanted = 24.0 * info.channels;
    return qBound(0.0, (highest - wanted) / (highest - lowest), 1.0);
}
} // namespace

QString exportedName(const QString &recordingName, ExportFormat format)
{
    QString base = recordingName;
    if (base.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive))
        base.chop(4);
    switch (format) {
    case ExportFormat::Wav:
        return base + QLatin1String(".wav");
    case ExportFormat::Mp3:
        return base + QLatin1String(".mp3");
    case ExportFormat::Opus:
        return base + QLatin1String(".opus");
    }
    return base;
}

SoundExport::SoundExport(ExportFormat format, qint64 recordingSize, int descriptor)
    : m_format(format)
    , m_descriptor(descriptor)
    , m_decoder(recordingSize)
{}

SoundExport::~SoundExport() = default;

SoundExport::Result SoundExport::take(const char *data, qint64 len)
{
    if (m_failed)
        return Result::WriteFailed;
    m_decoder.append(data, len);
    return pump();
}

SoundExport::Result SoundExport::finish()
{
    const Result result = pump();
    if (result != Result::Ok)
        return result;
    if (!m_sndfile)
        return Result::NotSound;
    if (m_resampler) {
        m_resampled.clear();
        m_resampler->finish(m_resampled);
        if (!write(nullptr, 0))
            return Result::WriteFailed;
    }
    // Closing writes the encoder's last frames and, for WAV, the header's lengths.
    sf_write_sync(m_sndfile.get());
    const bool closed = sf_close(m_sndfile.release()) == 0;
    return closed && !m_failed ? Result::Ok : Result::WriteFailed;
}

SoundExport::Result SoundExport::pump()
{
    if (m_failed)
        return Result::WriteFailed;
    if (!m_decoder.isOpen()) {
        if (!m_decoder.open())
            return m_decoder.atEnd() ? Result::NotSound : Result::Ok;
        if (!openOutput())
            return Result::WriteFailed;
    }
    for (;;) {
        const qint64 frames = m_decoder.decode(m_samples, passFrames);
        if (frames <= 0)
            return Result::Ok;
        if (!write(m_samples.constData(), frames))
            return Result::WriteFailed;
    }
}

bool SoundExport::openOutput()
{
    const SF_INFO &input = m_decoder.info();
    m_output = SF_INFO{};
    m_output.samplerate = encodedRate(m_format, input.samplerate);
    m_output.channels = m_format == ExportFormat::Wav ? input.channels : qMin(input.channels, 2);
    m_output.format = majorFormat(m_format);
    m_sndfile.reset(sf_open_fd(m_descriptor, SFM_WRITE, &m_output, SF_FALSE));
    if (!m_sndfile) {
        m_failed = true;
        return false;
    }
    if (m_format != ExportFormat::Wav) {
        // An average bit rate: at a constant one libsndfile writes no tag of the
        // encoder's delay at some rates (11025 Hz), and the file plays longer.
        int mode = SF_BITRATE_MODE_AVERAGE;
        if (m_format == ExportFormat::Mp3)
            sf_command(m_sndfile.get(), SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        double level = compressionLevel(m_format, m_output);
        sf_command(m_sndfile.get(), SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
    if (m_output.samplerate != input.samplerate) {
        m_resampler = std::make_unique<StereoResampler>(input.samplerate, m_output.samplerate);
        if (!m_resampler->isValid()) {
            m_failed = true;
            return false;
        }
    }
    return true;
}

// Frames of the recording's channels; null after the resampler's tail was put
// into m_resampled.
bool SoundExport::write(const qint16 *frames, qint64 count)
{
    const int width = qMax(m_decoder.info().channels, 1);
    const int channels = m_output.channels;
    const qint16 *out = frames;
    qint64 outFrames = count;
    if (frames && channels != width) {
        // The first two channels of more.
        m_stereo.resize(int(count * channels));
        for (qint64 i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c)
                m_stereo[int(i * channels + c)] = frames[i * width + c];
        out = m_stereo.constData();
    }
    if (m_resampler) {
        // The resampler works on stereo: mono goes through it doubled and comes
        // back as its left side.
        if (frames) {
            m_resampled.clear();
            if (channels == 1) {
                m_stereo.resize(int(count * 2));
                for (qint64 i = 0; i < count; ++i)
                    m_stereo[int(2 * i)] = m_stereo[int(2 * i + 1)] = frames[i * width];
                m_resampler->process(m_stereo.constData(), count, m_resampled);
            } else {
                m_resampler->process(out, count, m_resampled);
            }
        }
        const auto *stereo = reinterpret_cast<const qint16 *>(m_resampled.constData());
        outFrames = m_resampled.size() / 4;
        if (channels == 1) {
            m_stereo.resize(int(outFrames));
            for (qint64 i = 0; i < outFrames; ++i)
                m_stereo[int(i)] = stereo[2 * i];
            out = m_stereo.constData();
        } else {
            out = stereo;
        }
    }
    if (outFrames == 0)
        return true;
    sf_count_t written;
    if (m_format == ExportFormat::Wav) {
        written = sf_writef_short(m_sndfile.get(), out, outFrames);
    } else {
        // libsndfile 1.2.0 garbles 16-bit stereo written to MP3 (mono and floats
        // are right): the encoders get floats.
        m_floats.resize(int(outFrames * channels));
        for (int i = 0; i < m_floats.size(); ++i)
            m_floats[i] = float(out[i]) / 32768.0f;
        written = sf_writef_float(m_sndfile.get(), m_floats.constData(), outFrames);
    }
    if (written != outFrames) {
        m_failed = true;
        return false;
    }
    return true;
}
