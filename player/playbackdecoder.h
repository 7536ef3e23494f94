#pragma once

#include <QByteArray>
#include <QVector>

#include <memory>

#include "player/virtualio.h"
#include "ssh/sshhandles.h"

class StereoResampler;
class TimeStretcher;

// Decodes one recording, read by offset, into what the output plays: 8000 Hz
// interleaved 16-bit stereo (mono heard on both sides, of more channels the first
// two), at the speed asked for with its pitch kept.
class PlaybackDecoder
{
public:
    static constexpr int outputRate = 8000;
    static constexpr qint64 outputFrameBytes = 4;

    PlaybackDecoder(qint64 fileSize, VirtualFile::Reader read);
    ~PlaybackDecoder();

    // False when libsndfile does not take the file.
    bool open();
    const SF_INFO &info() const { return m_info; }
    // Its length in frames at its own rate; 0 when unknown.
    qint64 frames() const;

    // Goes on from the frame (at the recording's own rate).
    bool seek(qint64 frame);
    // Percent of the recording's own pace from here on, stretched afresh as after a
    // seek.
    void setSpeed(int percent);

    enum class Result { More, End, Failed };
    // Appends about `outputFrames` frames of output to out; End once the last one
    // (with what the resampler held back) has been given, Failed when the file could
    // not be read: that is not the end.
    Result decode(qint64 outputFrames, QByteArray &out);

    const VirtualFile &file() const { return m_file; }

private:
    VirtualFile m_file;
    SF_INFO m_info;
    SndfilePtr m_sndfile;
    std::unique_ptr<StereoResampler> m_resampler;
    std::unique_ptr<TimeStretcher> m_stretcher;
    QByteArray m_atOutputRate;
    QVector<qint16> m_samples;
    QVector<qint16> m_stereo;
};
