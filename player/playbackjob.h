#pragma once

#include <QByteArray>
#include <QStringList>
#include <QVector>

#include <memory>

#include "player/waveformmodel.h"
#include "ssh/remotefilereader.h"
#include "ssh/sshjob.h"

class ArrivingDecoder;
class PlaybackBuffer;
class PlaybackDecoder;

Q_DECLARE_METATYPE(SF_INFO)

// Plays a list of recordings on the session's thread: opens them one after
// another (one that cannot be opened or holds no sound is passed over), decodes
// the current one into the playback buffer, which it keeps filled ahead of the
// output, and carries out the requests the buffer brings (a seek, the next
// recording), each at the speed the request asks for. In between, and only while
// the buffer is full, it reads the recording a second time from its start as fast
// as the host sends it for the waveform, and keeps those bytes: once they are all
// here the sound is decoded from them, and the recording plays to its end when
// the host goes away meanwhile. While the buffer wants sound it goes before every
// other job.
class PlaybackJob : public SshJob
{
    Q_OBJECT

public:
    static constexpr int playbackPriority = 100;

    PlaybackJob(const QStringList &paths, std::shared_ptr<PlaybackBuffer> buffer);
    ~PlaybackJob() override;

    int priority() const override;

signals:
    // The recording opened by the request of `generation`, its sound filled in
    // ahead; `frames` is its length at its own rate, 0 when unknown.
    void recordingStarted(quint64 generation, const QString &path, const SF_INFO &info, qint64 frames);
    // The sound from the target of the seek of `generation` has been filled in.
    void sought(quint64 generation);
    // Bins of the waveform of the recording opened by the request of `generation`.
    void waveformPiece(quint64 generation, const WaveformModel::Piece &piece);
    // Every byte of the recording opened by the request of `generation` is here: if
    // the host goes away, its rest is decoded without it.
    void recordingHeld(quint64 generation);
    // No recording of the list is left to play.
    void playListEnded();
    // The host failed: nothing more comes, and what was not decoded is not the end.
    // Not said when the rest of the recording was decoded from its bytes held here.
    void failed();

protected:
    Next step(SshSession &session) override;
    void finish(SshSession &session) override;

private:
    enum class Announcement { None, Started, Sought };

    Next carryOut(SshSession &session);
    // The next recording of the list that opens, with its first sound; false when
    // none is left or the host failed.
    bool openNext(SshSession &session);
    void closeRecording();
    void decodeMore(SshSession &session);
    void announceWhenFilled();
    // The recording's bytes from `offset`: from those held once all are, else
    // from the host.
    qint64 readRecording(qint64 offset, char *dest, qint64 len);
    void hold(const char *data, qint64 len);
    // With the host gone, decodes the rest of a recording held whole into the
    // buffer; false when it is not held or the rest would not fit.
    bool decodeRestHeld();

    void startShape();
    void stepShape(SshSession &session);
    void sendShape();
    void endShape();

    QStringList m_paths;
    const std::shared_ptr<PlaybackBuffer> m_buffer;
    quint64 m_generation = 0;
    int m_speed = 100;
    Announcement m_announcement = Announcement::None;
    bool m_failed = false;

    SftpSubsystem m_sftp;
    RemoteFileReader m_reader;
    std::unique_ptr<PlaybackDecoder> m_decoder;
    QString m_path;
    quint64 m_recordingGeneration = 0;
    // The recording's bytes from its start, as the waveform's read brings them.
    QByteArray m_held;
    bool m_heldWhole = false;

    RemoteFileReader m_shapeReader;
    std::unique_ptr<ArrivingDecoder> m_shapeDecoder;
    WaveformModel m_shape;
    qint64 m_shapeSent = 0;
    bool m_shapeOpened = false;
    QByteArray m_piece;
    QVector<qint16> m_samples;
};
