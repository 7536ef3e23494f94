#pragma once

#include <QByteArray>
#include <QVector>

#include <sndfile.h>

// Test recordings made with libsndfile, so that what they decode to is known.
namespace Recordings {

// Interleaved samples: a sine whose pitch differs per channel, with no silent frame
// (the capture tests find the start of the sound by the first non-zero frame).
QVector<qint16> tone(int frames, int channels, int rate = 8000);

// Interleaved samples that never repeat (a seeded pseudo-random sequence) and are
// never 0, so that a stretch of them is found in a capture at one place only.
QVector<qint16> noise(int frames, int channels, quint32 seed = 1);

// A recording file (format as libsndfile's SF_FORMAT_* major|minor) holding the samples.
QByteArray encode(int format, int rate, int channels, const QVector<qint16> &samples);

// What libsndfile itself decodes from a file: interleaved samples and its SF_INFO.
QVector<qint16> decode(const QByteArray &file, SF_INFO *info = nullptr);

// The reader's output for a recording from the frame on: 16-bit stereo at 8000 Hz,
// mono doubled, the first two channels of more, other rates resampled as the reader
// does it afresh from that frame.
QByteArray expectedStereo(const QByteArray &file, qint64 fromFrame = 0);

// A tiny TIFF image, which libsndfile does not take.
QByteArray tiffImage();

} // namespace Recordings
