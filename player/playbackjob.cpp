#include "player/playbackjob.h"

#include "player/arrivingdecoder.h"
#include "player/playbackbuffer.h"
#include "player/playbackdecoder.h"
#include "player/playbacklog.h"
#include "ssh/handover.h"
#include "ssh/sshsession.h"

namespace {
// Half a second of output a step, so that a request waits little for the step in
// progress.
const qint64 passOutputFrames = 4000;
// A recording's first sound is decoded in tenths of a second until the output may
// start: no more of a file of a high rate is read before the start than it needs.
const qint64 startPassOutputFrames = 800;
// The waveform reads this much at once; libssh2 keeps four times that in flight.
const qint64 shapeReadSize = 256 * 1024;
// Decoding for the waveform in one step stays within a few milliseconds.
const qint64 shapeStepFrames = 128 * 1024;
// A recording is kept whole up to this size (over an hour of telephone sound)...
const qint64 mostHeldBytes = 64 * 1024 * 1024;
// ...and its rest decoded without the host up to this much output (half an hour).
const qint64 mostRestOutputBytes = 64 * 1024 * 1024;
} // namespace

PlaybackJob::PlaybackJob(const QStringList &paths, std::shared_ptr<PlaybackBuffer> buffer)
    : m_paths(paths)
    , m_buffer(std::move(buffer))
    , m_shapeReader(shapeReadSize)
    , m_shape(this) // moves to the session's thread with the job
{
    qRegisterMetaType<SF_INFO>("SF_INFO");
    qRegisterMetaType<WaveformModel::Piece>("WaveformModel::Piece");
}

PlaybackJob::~PlaybackJob() = default;

int PlaybackJob::priority() const
{
    return m_buffer->hasWork() ? playbackPriority : 0;
}

SshJob::Next PlaybackJob::step(SshSession &session)
{
    const Next next = carryOut(session);
    // A read may have failed on the way to what the step did last.
    if (m_failed || !session.isConnected()) {
        if (!(session.isBroken() && decodeRestHeld()))
            emit failed();
        return Next::Done;
    }
    return next;
}

SshJob::Next PlaybackJob::carryOut(SshSession &session)
{
    if (!m_sftp.start(session)) {
        // A host that allows one channel at a time, taken by a command: the
        // recording waits for it.
        if (session.channelRefused() && session.isConnected())
            return Next::Idle;
        m_failed = true;
        return Next::Done;
    }
    const PlaybackBuffer::Request request = m_buffer->takeRequest();
    if (request.generation != 0) {
        m_generation = request.generation;
        m_speed = request.speed;
        m_announcement = Announcement::None;
        if (request.next || !m_decoder) {
            if (!openNext(session)) {
                if (!m_failed && session.isConnected())
                    emit playListEnded();
                return Next::Done;
            }
        } else if (request.seekFrame >= 0) {
            m_announcement = Announcement::Sought;
            m_decoder->setSpeed(m_speed);
            // Past what it can reach, the recording has ended there.
            if (!m_decoder->seek(request.seekFrame))
                m_buffer->finish(m_generation);
        }
    }
    // The output starts as soon as it may, before more is read.
    announceWhenFilled();
    if (m_decoder && m_buffer->wantsMore(m_generation)) {
        decodeMore(session);
        announceWhenFilled();
        return Next::Step;
    }
    announceWhenFilled();
    if (m_shapeDecoder) {
        stepShape(session);
        return Next::Step;
    }
    return Next::Idle;
}

bool PlaybackJob::openNext(SshSession &session)
{
    closeRecording();
    while (!m_paths.isEmpty() && session.isConnected()) {
        const QString path = m_paths.takeFirst();
        if (!m_reader.open(m_sftp, path)) {
            qCDebug(lcPlayback) << "sftp open" << path << session.lastErrorText();
            continue;
        }
        auto decoder =
            std::make_unique<PlaybackDecoder>(m_reader.size(), [this](qint64 offset, char *dest, qint64 len) {
                return readRecording(offset, dest, len);
            });
        if (!decoder->open()) {
            qCDebug(lcPlayback) << "sf_open_virtual" << path << sf_strerror(nullptr);
            continue;
        }
        decoder->setSpeed(m_speed);
        QByteArray first;
        PlaybackDecoder::Result result = PlaybackDecoder::Result::More;
        while (result == PlaybackDecoder::Result::More && first.size() < PlaybackBuffer::enoughToStart)
            result = decoder->decode(startPassOutputFrames, first);
        // No sound in it, or none that the host would give.
        if (first.isEmpty() || result == PlaybackDecoder::Result::Failed)
            continue;
        m_decoder = std::move(decoder);
        m_path = path;
        m_recordingGeneration = m_generation;
        m_buffer->append(m_generation, first);
        if (result == PlaybackDecoder::Result::End)
            m_buffer->finish(m_generation);
        m_announcement = Announcement::Started;
        startShape();
        return true;
    }
    return false;
}

void PlaybackJob::closeRecording()
{
    endShape();
    m_decoder.reset();
    m_held.clear();
    m_heldWhole = false;
}

qint64 PlaybackJob::readRecording(qint64 offset, char *dest, qint64 len)
{
    if (!m_heldWhole)
        return m_reader.read(offset, dest, len);
    const qint64 count = qBound<qint64>(0, m_held.size() - offset, len);
    memcpy(dest, m_held.constData() + offset, size_t(count));
    return count;
}

void PlaybackJob::hold(const char *data, qint64 len)
{
    if (m_reader.size() > mostHeldBytes || m_heldWhole)
        return;
    if (m_held.isEmpty())
        m_held.reserve(int(m_reader.size()));
    m_held.append(data, int(len));
    if (m_held.size() < m_reader.size())
        return;
    m_heldWhole = true;
    emit recordingHeld(m_recordingGeneration);
}

bool PlaybackJob::decodeRestHeld()
{
    // A request not taken yet (a seek, the next recording) wants what is not here.
    if (!m_decoder || !m_heldWhole || m_buffer->generation() != m_generation)
        return false;
    QByteArray rest;
    for (;;) {
        QByteArray out;
        const PlaybackDecoder::Result result = m_decoder->decode(passOutputFrames, out);
        rest.append(out);
        if (result != PlaybackDecoder::Result::More)
            break;
        if (rest.size() > mostRestOutputBytes)
            return false;
    }
    closeRecording();
    if (!m_buffer->append(m_generation, rest))
        return false;
    m_buffer->finish(m_generation);
    return true;
}

void PlaybackJob::decodeMore(SshSession &session)
{
    QByteArray out;
    const PlaybackDecoder::Result result = m_decoder->decode(passOutputFrames, out);
    m_buffer->append(m_generation, out);
    // A link that failed ends nothing: the job fails. A read the host refused
    // (the file cut short since) ends the recording where it stops.
    if (result == PlaybackDecoder::Result::End || (result == PlaybackDecoder::Result::Failed && session.isConnected()))
        m_buffer->finish(m_generation);
}

void PlaybackJob::announceWhenFilled()
{
    if (m_announcement == Announcement::None || m_failed || !m_buffer->isReadyToStart(m_generation))
        return;
    const Announcement announcement = m_announcement;
    m_announcement = Announcement::None;
    // A request that came in since makes this one stale.
    if (m_buffer->generation() != m_generation)
        return;
    // The path's text was made on this thread.
    if (announcement == Announcement::Started)
        emitHandedOver([&] { emit recordingStarted(m_generation, m_path, m_decoder->info(), m_decoder->frames()); });
    else
        emit sought(m_generation);
}

void PlaybackJob::finish(SshSession &session)
{
    // Cut off between steps by the host going away: the player tells by the
    // buffer whether the recording plays on.
    if (session.isBroken() && !isCancelled())
        decodeRestHeld();
    closeRecording();
    m_shapeReader.close();
    m_reader.close();
    m_sftp.release();
}

void PlaybackJob::startShape()
{
    m_shapeDecoder.reset();
    if (m_decoder->frames() <= 0)
        return;
    m_shape.reset(m_decoder->frames(), m_decoder->info().channels);
    m_shapeSent = 0;
    m_shapeOpened = false;
    m_shapeDecoder.reset(new ArrivingDecoder(m_reader.size()));
}

void PlaybackJob::stepShape(SshSession &session)
{
    if (!m_shapeOpened) {
        m_shapeOpened = true;
        // Closes the last recording's file in the same round trip.
        if (!m_shapeReader.open(m_sftp, m_path)) {
            m_failed = !session.isConnected();
            endShape();
        }
        return;
    }
    if (!m_shapeDecoder->isComplete()) {
        m_piece.resize(int(shapeReadSize));
        const qint64 got = m_shapeReader.readSome(m_shapeDecoder->arrived(), m_piece.data(), shapeReadSize);
        if (got < 0) {
            m_failed = !session.isConnected();
            endShape();
            return;
        }
        if (got == 0) { // the file is shorter than it was when opened
            endShape();
            return;
        }
        m_shapeDecoder->append(m_piece.constData(), got);
        hold(m_piece.constData(), got);
    }
    if (!m_shapeDecoder->open()) {
        if (m_shapeDecoder->atEnd())
            endShape();
        return;
    }
    const qint64 frames = m_shapeDecoder->decode(m_samples, shapeStepFrames);
    m_shape.append(m_samples.constData(), frames, qMax(m_shapeDecoder->info().channels, 1));
    if (m_shapeDecoder->atEnd())
        endShape();
    else
        sendShape();
}

void PlaybackJob::sendShape()
{
    const WaveformModel::Piece piece = m_shape.piece(m_shapeSent);
    if (piece.lanes[0].isEmpty() && !piece.complete)
        return;
    m_shapeSent += piece.lanes[0].size();
    emitHandedOver([&] { emit waveformPiece(m_recordingGeneration, piece); });
}

void PlaybackJob::endShape()
{
    if (!m_shapeDecoder)
        return;
    m_shapeDecoder.reset();
    m_shape.finish();
    sendShape();
}
