/*
 * Makes samples by formula, turns them into recording files and back with libsndfile, and works
 * out from a file the stereo bytes a player should output. encode() and decode() go through a file
 * in a temporary directory that is removed on return, so only the bytes leave them.
 */
#include "recordings.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>

#include "player/stereoresampler.h"

namespace Recordings {

QVector<qint16> tone(int frames, int channels, int rate)
{
    QVector<qint16> samples(frames * channels);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double hz = 300.0 + 200.0 * c;
            const double v = 9000.0 * std::sin(2.0 * M_PI * hz * i / rate) + 300.0;
            // Setting the lowest bit makes each sample odd and so never 0: the first one, 300,
            // becomes 301.
            samples[i * channels + c] = qint16(std::lround(v)) | 1;
        }
    }
    return samples;
}

QVector<qint16> noise(int frames, int channels, quint32 seed)
{
    QVector<qint16> samples(frames * channels);
    quint32 state = seed;
    for (qint16 &sample : samples) {
        // Unsigned arithmetic wraps around, so a seed gives the same sequence on every run.
        state = state * 1664525u + 1013904223u;
        // The remainder, 0 to 17999, is moved to -9000 to 8999; a 0 then becomes 1.
        sample = qint16((int(state >> 16) % 18000) - 9000) | 1;
    }
    return samples;
}

QByteArray encode(int format, int rate, int channels, const QVector<qint16> &samples)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("r.wav")));
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *file = sf_open(path.constData(), SFM_WRITE, &info);
    if (!file)
        qFatal("sf_open for writing: %s", sf_strerror(nullptr));
    // libsndfile counts frames here, not samples: 48 stereo samples are 24 frames.
    sf_writef_short(file, samples.constData(), samples.size() / channels);
    // Must come before the file is read back, since closing completes it.
    sf_close(file);
    QFile result(QString::fromLocal8Bit(path));
    result.open(QIODevice::ReadOnly);
    return result.readAll();
}

QVector<qint16> decode(const QByteArray &bytes, SF_INFO *infoOut)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.wav"));
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(bytes);
    out.close();
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    QVector<qint16> samples;
    if (file) {
        samples.resize(int(info.frames * info.channels));
        const sf_count_t got = sf_readf_short(file, samples.data(), info.frames);
        // Fewer frames may be read than the header promises; the unfilled rest is cut off.
        samples.resize(int(got * info.channels));
        sf_close(file);
    }
    if (infoOut)
        *infoOut = info;
    return samples;
}

QByteArray expectedStereo(const QByteArray &file, qint64 fromFrame)
{
    SF_INFO info{};
    const QVector<qint16> samples = decode(file, &info);
    // When decoding fails channels may be 0, and the loop below would never advance.
    const int channels = qMax(info.channels, 1);
    QVector<qint16> stereo;
    // Frame 10 of a stereo file starts at sample 20.
    for (qint64 i = fromFrame * channels; i + channels <= samples.size(); i += channels) {
        stereo << samples[int(i)] << samples[int(channels == 1 ? i : i + 1)];
    }
    QByteArray out;
    if (info.samplerate == 8000) {
        out.append(reinterpret_cast<const char *>(stereo.constData()), stereo.size() * 2);
    } else {
        StereoResampler resampler(info.samplerate, 8000);
        resampler.process(stereo.constData(), stereo.size() / 2, out);
        // Comes after the last input, to bring out what the resampler still holds.
        resampler.finish(out);
    }
    return out;
}

// The length is given because a plain C string would end at the first zero byte.
QByteArray tiffImage()
{
    // Little-endian TIFF header and one empty directory.
    return QByteArray("II*\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16);
}

} // namespace Recordings
