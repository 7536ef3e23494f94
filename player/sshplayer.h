#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QMetaType>
#include <QRecursiveMutex>
#include <QStringList>

#include <memory>

#include "ssh/remotefilewindow.h"
#include "ssh/sshhandles.h"

class RecordingEnd;
class SshSession;
class StereoResampler;

Q_DECLARE_METATYPE(SF_INFO)

// The audio source of playback: a read-only device that streams one recording at a
// time from the exchange host over SFTP, decodes it with libsndfile through virtual
// I/O and hands it out as 8000 Hz interleaved 16-bit stereo.
class SSHPlayer : public QIODevice
{
    Q_OBJECT

public:
    static constexpr qint64 blockSize = 2000;
    static constexpr int outputRate = 8000;

    SSHPlayer(SshSession *connection, QObject *parent);
    ~SSHPlayer() override;

    bool play(const QStringList &paths);
    bool play(const QString &path);
    void stop();
    qint64 preread();

    bool openRemoteFile(const QString &path);

    // Lets go of everything opened on the session, on the session's thread; also
    // when the session is about to be freed.
    void releaseSession();

    // Moves decoding of the recording being played to the frame (at its own rate):
    // what was decoded ahead is dropped, and the next byte handed out is that
    // frame's. False when no recording is open, the frame lies past its end or the
    // decoder cannot get there; the buffer is then left as it was.
    bool seekFrame(qint64 frame);

    // The recording being played: its length in frames at its own rate (0 when
    // unknown or none) and its rate.
    qint64 recordingFrames() const { return recordingLength; }
    int recordingRate() const { return sampleRate; }
    // The size of the remote file being played, in bytes.
    qint64 remoteFileSize() const { return fileSize; }
    bool hasRecording() const { return sndfile != nullptr; }
    // The frame that has been played when `heldBack` of the bytes handed out have
    // not been played yet.
    qint64 playedFrame(qint64 heldBack) const;

    // Where the end of the recording being played stands.
    RecordingEnd *recordingEnd() const { return end; }

    // The SFTP subsystem on the connection's current session, started when first
    // needed; others may open handles of their own on it until sessionReleasing.
    LIBSSH2_SFTP *sftpSession();

    qint64 bytesAvailable() const override;
    // What is left of the recording from where handing out began (its start or the
    // last seek), in output bytes; 0 when unknown or none. PulseAudio starts a
    // stream only once it holds a full buffer; Qt's output lowers that threshold to
    // the stream's size when it knows it, so that a short rest starts at once.
    qint64 size() const override;
    // True when nothing is left to hand out: after the last byte of a recording, or
    // when closed. A buffer that ran dry while decoding goes on is not the end.
    bool atEnd() const override;

    // For tests: the callbacks given to libsndfile (the reader is their user data),
    // the stream position, the cached block and the remote fetches.
    const SF_VIRTUAL_IO &virtualIo() const { return vio; }
    qint64 streamPosition() const { return position; }
    qint64 cachedBlock() const { return cacheBlock; }
    const RemoteFileWindow &remoteWindow() const { return window; }

    static QRecursiveMutex bufferLock;

signals:
    void startPlayFile(QString fileName, SF_INFO info);
    // The reader has handed out the last byte of the recording; emitted inside the
    // output's pull.
    void endPlayFile();
    // The SFTP subsystem is about to be shut down: close every handle opened on it.
    void sessionReleasing();

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    static sf_count_t vioGetFilelen(void *userData);
    static sf_count_t vioSeek(sf_count_t offset, int whence, void *userData);
    static sf_count_t vioRead(void *ptr, sf_count_t count, void *userData);
    static sf_count_t vioWrite(const void *ptr, sf_count_t count, void *userData);
    static sf_count_t vioTell(void *userData);

    sf_count_t readStream(char *ptr, sf_count_t count);
    bool loadBlock(qint64 block);
    bool openNextRecording();
    void setUpDecoding(const SF_INFO &info);
    void closeDecoder();
    qint64 decode(qint64 frames);
    void appendOutput(const qint16 *stereo, qint64 frames);
    // Frames of the recording that make that many frames of output, and back.
    qint64 toOutputFrames(qint64 recording) const;
    qint64 toRecordingFrames(qint64 output) const;

    qint64 position = 0;
    qint64 fileSize = 0;
    SshSession *connection;
    SftpSessionPtr sftp;
    SftpHandlePtr handle;
    SF_VIRTUAL_IO vio;
    SndfilePtr sndfile;
    QByteArray buffer;
    qint64 channels = 0;
    QStringList queue;
    char cache[blockSize];
    qint64 cacheBlock = 0;

    // Bytes of the file that cache holds; -1 when the last load of cacheBlock failed.
    qint64 cacheFill = -1;
    RemoteFileWindow window;
    // Frames per decoder request, so that libsndfile never asks for more than a block.
    qint64 passFrames = 1000;
    int sampleRate = outputRate;
    std::unique_ptr<StereoResampler> resampler;
    qint64 recordingLength = 0;
    // The frame where handing out began, and the output bytes handed out since.
    qint64 startFrame = 0;
    qint64 handedOut = 0;
    RecordingEnd *end;
};
