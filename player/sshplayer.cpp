#include "player/sshplayer.h"

#include "player/playbackbuffer.h"
#include "player/playbackdecoder.h"
#include "player/recordingend.h"
#include "ssh/handover.h"
#include "ssh/sshconnection.h"

SSHPlayer::SSHPlayer(SshConnection *connection, QObject *parent)
    : QIODevice(parent)
    , m_connection(connection)
    , m_end(new RecordingEnd(this))
{
    qRegisterMetaType<SF_INFO>("SF_INFO");
    qRegisterMetaType<WaveformModel::Piece>("WaveformModel::Piece");
}

SSHPlayer::~SSHPlayer()
{
    stop();
}

void SSHPlayer::play(const QStringList &paths)
{
    stop();
    m_buffer = std::make_shared<PlaybackBuffer>();
    m_generation = m_buffer->requestNext(m_chosenSpeed);
    m_generationSpeed = m_chosenSpeed;
    m_job = SshJob::make<PlaybackJob>(paths, m_buffer);
    connect(m_job.get(), &PlaybackJob::recordingStarted, this, &SSHPlayer::recordingStarted);
    connect(m_job.get(), &PlaybackJob::sought, this, &SSHPlayer::sought);
    connect(m_job.get(), &PlaybackJob::waveformPiece, this, &SSHPlayer::shapeArrived);
    connect(m_job.get(), &PlaybackJob::recordingHeld, this, &SSHPlayer::recordingHeld);
    connect(m_job.get(), &PlaybackJob::playListEnded, this, &SSHPlayer::jobEndedList);
    connect(m_job.get(), &PlaybackJob::failed, this, &SSHPlayer::jobFailed);
    // Ended without either, as a job on a session that has gone does.
    connect(m_job.get(), &PlaybackJob::finished, this, &SSHPlayer::jobFailed);
    m_connection->start(m_job);
}

void SSHPlayer::stop()
{
    endJob();
    closeRecording();
}

void SSHPlayer::endJob()
{
    if (!m_job)
        return;
    // It lets go of its handles on its own thread, without anyone waiting.
    m_job->disconnect(this);
    m_job->cancel();
    m_job.reset();
    m_buffer.reset();
}

void SSHPlayer::closeRecording()
{
    m_recording = false;
    m_recordingHeld = false;
    m_seeking = false;
    m_recordingLength = 0;
    m_startFrame = 0;
    m_handedOut = 0;
    m_speedFrom = -1;
    m_end->reset();
    QIODevice::close();
}

void SSHPlayer::next()
{
    closeRecording();
    if (!m_job)
        return;
    m_generation = m_buffer->requestNext(m_chosenSpeed);
    m_generationSpeed = m_chosenSpeed;
    m_job->wake();
}

bool SSHPlayer::seekFrame(qint64 frame)
{
    if (!m_recording || !m_job || frame < 0 || (m_recordingLength > 0 && frame >= m_recordingLength))
        return false;
    requestSeek(frame);
    m_speedFrom = -1;
    m_speed = m_generationSpeed;
    m_startFrame = frame;
    m_handedOut = 0;
    m_end->begin(size());
    return true;
}

void SSHPlayer::requestSeek(qint64 frame)
{
    m_generation = m_buffer->requestSeek(frame, m_chosenSpeed);
    m_generationSpeed = m_chosenSpeed;
    m_seeking = true;
    m_job->wake();
}

void SSHPlayer::setSpeed(int percent, qint64 frame)
{
    if (percent <= 0 || percent == m_chosenSpeed)
        return;
    m_chosenSpeed = percent;
    // Otherwise the next request asks for it; a recording that is being opened
    // starts over when it has (recordingStarted).
    if (!m_recording || !m_job || frame < 0 || (m_recordingLength > 0 && frame >= m_recordingLength))
        return;
    // What is handed out keeps its pace until the new one takes over.
    requestSeek(frame);
    m_speedFrom = frame;
    m_end->begin(size());
}

void SSHPlayer::goOnFrom(qint64 heard)
{
    if (m_speedFrom < 0 || m_seeking || !m_buffer)
        return;
    const qint64 from = m_speedFrom;
    m_speedFrom = -1;
    m_speed = m_generationSpeed;
    bool wake = false;
    const qint64 skipped = qMax<qint64>(
        0, m_buffer->drop(m_generation,
                          toOutputFrames(qMax<qint64>(0, heard - from)) * PlaybackDecoder::outputFrameBytes, &wake));
    if (wake && m_job)
        m_job->wake();
    m_startFrame = from + toRecordingFrames(skipped / PlaybackDecoder::outputFrameBytes);
    m_handedOut = 0;
    m_end->begin(size());
}

bool SSHPlayer::isFromJob() const
{
    // A queued signal of a job let go of may still come in.
    return m_job && sender() == m_job.get();
}

void SSHPlayer::recordingStarted(quint64 generation, const QString &path, const SF_INFO &info, qint64 frames)
{
    receiveHandedOver();
    if (!isFromJob() || generation != m_generation)
        return;
    m_recording = true;
    m_seeking = false;
    m_recordingGeneration = generation;
    m_recordingLength = frames;
    m_sampleRate = info.samplerate > 0 ? info.samplerate : outputRate;
    m_speed = m_generationSpeed;
    m_speedFrom = -1;
    m_startFrame = 0;
    m_handedOut = 0;
    // The pace was changed while the recording was being opened.
    if (m_speed != m_chosenSpeed) {
        requestSeek(0);
        m_speedFrom = 0;
    }
    m_end->begin(size());
    // Unbuffered: every byte the output takes is one it asked for, so what has been
    // handed out is what the output has.
    if (!isOpen())
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    emit startPlayFile(path, info);
}

void SSHPlayer::sought(quint64 generation)
{
    if (!isFromJob() || generation != m_generation || !m_seeking)
        return;
    m_seeking = false;
    emit seekDone();
}

void SSHPlayer::shapeArrived(quint64 generation, const WaveformModel::Piece &piece)
{
    // The piece's samples were written on the session's thread.
    receiveHandedOver();
    if (isFromJob() && m_recording && generation == m_recordingGeneration)
        emit waveformPiece(piece);
}

void SSHPlayer::recordingHeld(quint64 generation)
{
    if (isFromJob() && m_recording && generation == m_recordingGeneration)
        m_recordingHeld = true;
}

bool SSHPlayer::playsOnWithoutHost() const
{
    if (!m_recording || m_seeking || !m_buffer)
        return false;
    return m_recordingHeld || m_buffer->isDecodedToEnd(m_generation);
}

void SSHPlayer::jobEndedList()
{
    if (!isFromJob())
        return;
    stop();
    emit playListEnded();
}

void SSHPlayer::jobFailed()
{
    if (!isFromJob())
        return;
    // The job decoded the rest before it ended: the output takes it from the buffer.
    if (m_recording && !m_seeking && m_buffer->isDecodedToEnd(m_generation)) {
        m_job->disconnect(this);
        m_job.reset();
        return;
    }
    stop();
    emit interrupted();
}

qint64 SSHPlayer::toOutputFrames(qint64 recording) const
{
    return recording * outputRate * 100 / (qint64(m_sampleRate) * m_speed);
}

qint64 SSHPlayer::toRecordingFrames(qint64 output) const
{
    return output * m_sampleRate * m_speed / (qint64(outputRate) * 100);
}

qint64 SSHPlayer::playedFrame(qint64 heldBack) const
{
    if (!m_recording)
        return 0;
    const qint64 handed = qMax<qint64>(0, m_handedOut - heldBack) / PlaybackDecoder::outputFrameBytes;
    const qint64 played = m_startFrame + toRecordingFrames(handed);
    return m_recordingLength > 0 ? qMin(played, m_recordingLength) : played;
}

qint64 SSHPlayer::readData(char *data, qint64 maxlen)
{
    // Nothing of a seek's target goes out before the output is started afresh on it.
    if (!m_recording || m_seeking || !m_buffer)
        return -1;
    bool wake = false;
    const qint64 n = m_buffer->take(m_generation, data, maxlen, &wake);
    if (wake && m_job)
        m_job->wake();
    if (n > 0) {
        noteStarving(false);
        m_handedOut += n;
        return n;
    }
    noteStarving(!m_buffer->isDrained(m_generation));
    if (m_buffer->isDrained(m_generation)) {
        m_end->decoderFinished();
        // The job stays on the recording after its last byte: a seek may still go back.
        if (m_end->readerDrained(m_handedOut))
            emit endPlayFile();
    }
    return -1;
}

void SSHPlayer::noteStarving(bool starving)
{
    if (starving == m_starving)
        return;
    m_starving = starving;
    emit this->starving(starving);
}

qint64 SSHPlayer::writeData(const char *, qint64)
{
    return 0;
}

qint64 SSHPlayer::bytesAvailable() const
{
    return m_buffer && !m_seeking ? m_buffer->bytesHeld(m_generation) : 0;
}

qint64 SSHPlayer::size() const
{
    return m_recordingLength > m_startFrame
               ? toOutputFrames(m_recordingLength - m_startFrame) * PlaybackDecoder::outputFrameBytes
               : 0;
}

bool SSHPlayer::atEnd() const
{
    return bytesAvailable() == 0 && (!m_recording || m_end->stage() >= RecordingEnd::Stage::Drained);
}
