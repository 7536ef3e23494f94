#pragma once

#include <QIODevice>
#include <QStringList>

#include <memory>

#include "player/playbackjob.h"
#include "player/waveformmodel.h"

class PlaybackBuffer;
class RecordingEnd;
class SshConnection;

// The audio source of playback: a read-only device that the output pulls on the
// user-interface thread. It only hands out what the playback job (PlaybackJob, on
// the session's thread) has decoded into the playback buffer, 8000 Hz interleaved
// 16-bit stereo, and passes the user's requests on to the job: nothing here waits
// for the host.
class SSHPlayer : public QIODevice
{
    Q_OBJECT

public:
    static constexpr int outputRate = 8000;

    SSHPlayer(SshConnection *connection, QObject *parent);
    ~SSHPlayer() override;

    // The session the next play list is read from.
    void setConnection(SshConnection *connection) { m_connection = connection; }

    // Plays the recordings one after another: startPlayFile as each begins,
    // playListEnded after the last; one that cannot be opened is passed over.
    void play(const QStringList &paths);
    void play(const QString &path) { play(QStringList{path}); }
    // Ends the play list; nothing more comes of it.
    void stop();
    // On to the next recording of the list, once the current one has ended.
    void next();
    bool isPlayingList() const { return m_job != nullptr; }
    // The recording being played has all arrived: it plays to its end if the host
    // goes away now (the rest of the list does not; nothing can be sought).
    bool playsOnWithoutHost() const;

    // Asks for the current recording to go on from the frame (at its own rate):
    // the output plays what it holds until seekDone, and then the sound from the
    // frame. False when no recording plays or the frame lies past its end.
    bool seekFrame(qint64 frame);
    bool isSeeking() const { return m_seeking; }

    // The pace, in percent of the recording's own, with the pitch kept; positions
    // stay in the recording's frames. A recording that plays goes on at the new
    // pace from `frame`, the one heard now, as after a seek: the output plays what
    // it holds until seekDone, when the receiver calls goOnFrom.
    void setSpeed(int percent, qint64 frame);
    int speed() const { return m_chosenSpeed; }
    // After seekDone: `heard` is the frame the output has got to meanwhile, which the
    // sound at the new pace goes on from, so that nothing is heard twice. Nothing
    // after a seek.
    void goOnFrom(qint64 heard);

    // The recording being played: its length in frames at its own rate (0 when
    // unknown or none) and its rate.
    qint64 recordingFrames() const { return m_recordingLength; }
    int recordingRate() const { return m_sampleRate; }
    bool hasRecording() const { return m_recording; }
    // The frame that has been played when `heldBack` of the bytes handed out have
    // not been played yet.
    qint64 playedFrame(qint64 heldBack) const;

    // Where the end of the recording being played stands.
    RecordingEnd *recordingEnd() const { return m_end; }

    qint64 bytesAvailable() const override;
    // What is left of the recording from where handing out began (its start or the
    // last seek), in output bytes; 0 when unknown or none. PulseAudio starts a
    // stream only once it holds a full buffer; Qt's output lowers that threshold to
    // the stream's size when it knows it, so that a short rest starts at once.
    qint64 size() const override;
    // True when nothing is left to hand out: after the last byte of a recording, or
    // when closed. A buffer that ran dry while decoding goes on is not the end.
    bool atEnd() const override;

signals:
    void startPlayFile(QString fileName, SF_INFO info);
    // The reader has handed out the last byte of the recording; emitted inside the
    // output's pull.
    void endPlayFile();
    // The sound from the target of the last seek is ready: the output drops what it
    // holds and plays on from there.
    void seekDone();
    // Bins of the waveform of the recording being played.
    void waveformPiece(const WaveformModel::Piece &piece);
    // No recording of the play list is left: the last one has ended or none opened.
    void playListEnded();
    // The host failed during playback: what was not played has not ended.
    void interrupted();
    // The output has played all it had and waits for the host (true), or has sound
    // again (false); said when it changes, inside the output's pull.
    void starving(bool waitingForHost);

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    bool isFromJob() const;
    void noteStarving(bool starving);
    void recordingStarted(quint64 generation, const QString &path, const SF_INFO &info, qint64 frames);
    void sought(quint64 generation);
    void shapeArrived(quint64 generation, const WaveformModel::Piece &piece);
    void recordingHeld(quint64 generation);
    void jobEndedList();
    void jobFailed();
    void endJob();
    void closeRecording();
    // Asks for the sound of the recording from the frame at the chosen pace.
    void requestSeek(qint64 frame);
    // Frames of the recording that make that many frames of output at its rate and
    // pace, and back: the one place where output bytes meet recording frames.
    qint64 toOutputFrames(qint64 recording) const;
    qint64 toRecordingFrames(qint64 output) const;

    SshConnection *m_connection;
    std::shared_ptr<PlaybackBuffer> m_buffer;
    std::shared_ptr<PlaybackJob> m_job;
    // The buffer's generation this side hands out, and the one that opened the
    // recording being played.
    quint64 m_generation = 0;
    quint64 m_recordingGeneration = 0;
    bool m_recording = false;
    bool m_recordingHeld = false;
    bool m_seeking = false;
    qint64 m_recordingLength = 0;
    int m_sampleRate = outputRate;
    // The frame where handing out began, and the output bytes handed out since.
    qint64 m_startFrame = 0;
    qint64 m_handedOut = 0;
    // Percent of the recording's pace: of what is handed out, of what the user
    // chose, and of the generation asked for last. A change of pace waits from
    // `m_speedFrom` for goOnFrom; -1 when none does.
    int m_speed = 100;
    int m_chosenSpeed = 100;
    int m_generationSpeed = 100;
    qint64 m_speedFrom = -1;
    RecordingEnd *m_end;
    bool m_starving = false;
};
