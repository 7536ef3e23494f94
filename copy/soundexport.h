#pragma once

#include <QString>
#include <QVector>

#include <memory>

#include "player/arrivingdecoder.h"
#include "ssh/sshhandles.h"

class StereoResampler;

enum class ExportFormat { Wav, Mp3, Opus };

// The exported file's name: the recording's name without ".wav", with the
// format's extension.
QString exportedName(const QString &recordingName, ExportFormat format);

// Turns a recording, from its bytes as they arrive, into a file of the format
// written through a file descriptor (which stays open). WAV keeps the recording's
// rate, channels and samples as 16-bit PCM; MP3 and Opus keep mono or stereo (the
// first two of more channels) at a speech bit rate: MP3 at an average 24 kbit/s a
// channel, Opus at about 16 kbit/s a channel. A rate the encoder does not take is
// resampled to the next one it does.
class SoundExport
{
public:
    enum class Result { Ok, NotSound, WriteFailed };

    SoundExport(ExportFormat format, qint64 recordingSize, int descriptor);
    ~SoundExport();
    SoundExport(const SoundExport &) = delete;
    SoundExport &operator=(const SoundExport &) = delete;

    // The next bytes of the recording: what can be decoded of them is encoded.
    Result take(const char *data, qint64 len);
    // All the recording has been given: the rest is encoded and the file completed.
    Result finish();

    // The written file's format, once its header is known.
    const SF_INFO &output() const { return m_output; }

private:
    Result pump();
    bool openOutput();
    bool write(const qint16 *frames, qint64 count);

    const ExportFormat m_format;
    const int m_descriptor;
    ArrivingDecoder m_decoder;
    SF_INFO m_output{};
    SndfilePtr m_sndfile;
    std::unique_ptr<StereoResampler> m_resampler;
    QVector<qint16> m_samples;
    QVector<qint16> m_stereo;
    QByteArray m_resampled;
    QVector<float> m_floats;
    bool m_failed = false;
};
