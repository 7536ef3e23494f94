#include "player/sshplayer.h"

#include <QMutexLocker>
#include <QVector>

#include <cstring>

#include "player/playbacklog.h"
#include "player/recordingend.h"
#include "player/stereoresampler.h"
#include "player/virtualio.h"
#include "ssh/remotename.h"
#include "ssh/sftpopener.h"
#include "ssh/sshsession.h"

namespace {
// The read-ahead the window keeps topped up, and the most one pass may ask for.
const qint64 prereadTarget = 160000;
const qint64 prereadStep = 2000;
const qint64 maxPassFrames = 1000;
const qint64 outputFrameBytes = 4;

// Bytes per sample in the file for the encodings that libsndfile reads sample by
// sample; 0 for block codecs, which read whole blocks of their own size.
int fileSampleBytes(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_ULAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}
} // namespace

QRecursiveMutex SSHPlayer::bufferLock;

SSHPlayer::SSHPlayer(SshSession *connection, QObject *parent)
    : QIODevice(parent)
    , connection(connection)
    , end(new RecordingEnd(this))
{
    qRegisterMetaType<SF_INFO>("SF_INFO");
    // On the session's own thread, before the session goes.
    connect(connection, &SshSession::aboutToDisconnect, this, &SSHPlayer::releaseSession, Qt::DirectConnection);
    vio.get_filelen = &SSHPlayer::vioGetFilelen;
    vio.seek = &SSHPlayer::vioSeek;
    vio.read = &SSHPlayer::vioRead;
    vio.write = &SSHPlayer::vioWrite;
    vio.tell = &SSHPlayer::vioTell;
    std::memset(cache, 0, sizeof cache);
}

SSHPlayer::~SSHPlayer()
{
    releaseSession();
}

LIBSSH2_SFTP *SSHPlayer::sftpSession()
{
    if (!sftp && connection->isConnected()) {
        sftp = connection->own(connection->call([this] { return libssh2_sftp_init(connection->session()); }));
        if (!sftp) {
            connection->noteFailure();
        }
    }
    return sftp.get();
}

void SSHPlayer::releaseSession()
{
    emit sessionReleasing();
    stop();
    window.reset(nullptr);
    // On a link gone silent the close waits out the bound and fails: the connection
    // then counts as broken, its socket is shut, and the rest goes without waiting
    // (so that the session itself can still be freed).
    if (LIBSSH2_SFTP_HANDLE *open = handle.release();
        open && connection->call([open] { return libssh2_sftp_close_handle(open); }) != 0)
        connection->noteFailure();
    if (LIBSSH2_SFTP *subsystem = sftp.release();
        subsystem && connection->call([subsystem] { return libssh2_sftp_shutdown(subsystem); }) != 0)
        connection->noteFailure();
}

bool SSHPlayer::play(const QStringList &paths)
{
    // A new play list never continues the recording that was being decoded.
    closeDecoder();
    queue = paths;
    {
        QMutexLocker locker(&bufferLock);
        buffer.clear();
    }
    if (preread() <= 0) {
        closeDecoder();
        return false;
    }
    // Unbuffered: every byte the output takes is one it asked for, so what has been
    // handed out is what the output has.
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool SSHPlayer::play(const QString &path)
{
    return play(QStringList{path});
}

void SSHPlayer::stop()
{
    queue.clear();
    closeDecoder();
    QIODevice::close();
}

bool SSHPlayer::openRemoteFile(const QString &path)
{
    // The window reads through the handle that is about to be closed.
    window.reset(nullptr);
    if (!sftpSession()) {
        handle.reset();
        return false;
    }
    // Closing the last recording, opening this one and learning its size take one
    // round trip together: on a slow link each would cost the start as much.
    LIBSSH2_SFTP_ATTRIBUTES attrs;
    handle = openForReading(*connection, sftp.get(), remoteNameBytes(path), std::move(handle), &attrs);
    if (!handle) {
        qCDebug(lcPlayback) << "sftp open" << path << libssh2_sftp_last_error(sftp.get());
        connection->noteFailure();
        return false;
    }
    if (!(attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)) {
        std::memset(&attrs, 0, sizeof attrs);
        if (connection->call([&] { return libssh2_sftp_fstat_ex(handle.get(), &attrs, 0); }) != 0)
            std::memset(&attrs, 0, sizeof attrs);
    }

    position = 0;
    cacheBlock = 0;
    fileSize = (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) ? qint64(attrs.filesize) : 0;
    window.reset(handle.get(), connection);
    loadBlock(0);
    return true;
}

qint64 SSHPlayer::preread()
{
    qCDebug(lcPlayback) << "preread ";
    if (!sndfile && !openNextRecording()) {
        qCDebug(lcPlayback) << "Preread stop " << 0;
        return -1;
    }

    QMutexLocker locker(&bufferLock);
    qint64 total = 0;
    qint64 room = prereadTarget - buffer.size();
    while (room > 0 && end->stage() == RecordingEnd::Stage::Decoding) {
        const qint64 chunk = qMin(room, prereadStep);
        // chunk / 2 frames of output; a recording at another rate gives as many
        // frames of its own rate as make that much output.
        const qint64 wanted = resampler ? qMax<qint64>(1, chunk / 2 * sampleRate / outputRate) : chunk / 2;
        const qint64 before = buffer.size();
        const qint64 frames = decode(wanted);
        total += buffer.size() - before;
        if (frames != wanted)
            break;
        room -= chunk;
    }
    locker.unlock();

    qCDebug(lcPlayback) << "Preread stop " << total;
    return total;
}

bool SSHPlayer::openNextRecording()
{
    // The last recording's handle stays open until the next one opens, which
    // closes it without waiting for the host a round trip more.
    window.reset(nullptr);
    position = 0;
    fileSize = 0;
    cacheBlock = 0;
    cacheFill = -1;

    while (!queue.isEmpty() && !connection->isBroken()) {
        const QString path = queue.takeFirst();
        if (!openRemoteFile(path))
            continue;
        SF_INFO info;
        std::memset(&info, 0, sizeof info);
        sndfile.reset(sf_open_virtual(&vio, SFM_READ, &info, this));
        if (sndfile) {
            setUpDecoding(info);
            emit startPlayFile(path, info);
        } else {
            qCDebug(lcPlayback) << "sf_open_virtual" << path << sf_strerror(nullptr);
        }
        break;
    }
    return sndfile != nullptr;
}

void SSHPlayer::setUpDecoding(const SF_INFO &info)
{
    channels = info.channels;
    sampleRate = info.samplerate;
    const qint64 frameBytes = qint64(fileSampleBytes(info.format)) * channels;
    // libsndfile asks the stream for a whole request at once; keep that within a block.
    passFrames = frameBytes > 0 ? qBound<qint64>(1, blockSize / frameBytes, maxPassFrames) : maxPassFrames;
    resampler.reset();
    if (sampleRate != outputRate && sampleRate > 0) {
        resampler.reset(new StereoResampler(sampleRate, outputRate));
        if (!resampler->isValid())
            resampler.reset();
    }
    // libsndfile gives SF_COUNT_MAX for a length it does not know.
    recordingLength = info.frames > 0 && info.frames < (qint64(1) << 40) ? info.frames : 0;
    startFrame = 0;
    handedOut = 0;
    end->begin(size());
}

void SSHPlayer::closeDecoder()
{
    sndfile.reset();
    resampler.reset();
    recordingLength = 0;
    startFrame = 0;
    handedOut = 0;
    end->reset();
}

bool SSHPlayer::seekFrame(qint64 frame)
{
    if (!sndfile || frame < 0 || (recordingLength > 0 && frame >= recordingLength))
        return false;
    QMutexLocker locker(&bufferLock);
    if (sf_seek(sndfile.get(), frame, SEEK_SET) < 0) {
        qCDebug(lcPlayback) << "sf_seek" << frame << sf_strerror(sndfile.get());
        return false;
    }
    buffer.clear();
    // The filter's memory belongs to the audio before the seek.
    if (resampler)
        resampler->reset();
    startFrame = frame;
    handedOut = 0;
    end->begin(size());
    return true;
}

qint64 SSHPlayer::toOutputFrames(qint64 recording) const
{
    return resampler ? recording * outputRate / sampleRate : recording;
}

qint64 SSHPlayer::toRecordingFrames(qint64 output) const
{
    return resampler ? output * sampleRate / outputRate : output;
}

qint64 SSHPlayer::playedFrame(qint64 heldBack) const
{
    if (!sndfile)
        return 0;
    const qint64 played = startFrame + toRecordingFrames(qMax<qint64>(0, handedOut - heldBack) / outputFrameBytes);
    return recordingLength > 0 ? qMin(played, recordingLength) : played;
}

qint64 SSHPlayer::decode(qint64 frames)
{
    const int width = int(qMax<qint64>(channels, 1));
    QVector<qint16> samples(int(passFrames * width));
    QVector<qint16> stereo(int(passFrames * 2));
    qint64 done = 0;
    while (done < frames) {
        const qint64 asked = qMin(passFrames, frames - done);
        const sf_count_t got = sf_readf_short(sndfile.get(), samples.data(), asked);
        if (got <= 0)
            break;
        const qint16 *in = samples.constData();
        qint16 *out = stereo.data();
        for (sf_count_t i = 0; i < got; ++i, in += width, out += 2) {
            // Mono is heard on both sides; of more channels the first two are kept.
            out[0] = in[0];
            out[1] = width == 1 ? in[0] : in[1];
        }
        appendOutput(stereo.constData(), got);
        done += got;
        if (got != asked)
            break;
    }
    if (done < frames) {
        // What the resampler holds back comes last.
        if (resampler)
            resampler->finish(buffer);
        end->decoderFinished();
    }
    return done;
}

void SSHPlayer::appendOutput(const qint16 *stereo, qint64 frames)
{
    if (resampler)
        resampler->process(stereo, frames, buffer);
    else
        buffer.append(reinterpret_cast<const char *>(stereo), int(frames * outputFrameBytes));
}

qint64 SSHPlayer::readData(char *data, qint64 maxlen)
{
    QMutexLocker locker(&bufferLock);
    const qint64 len = buffer.size();
    qCDebug(lcPlayback) << "readData len = " << maxlen << " buf_len " << len;
    qint64 result;
    if (len > 0) {
        const qint64 n = qMin(len, maxlen);
        std::memcpy(data, buffer.constData(), size_t(n));
        buffer.remove(0, int(n));
        handedOut += n;
        qCDebug(lcPlayback) << "readData2 rem = " << n << " rem len " << buffer.size();
        result = n;
    } else {
        // The decoder stays open after the last byte: a seek may still go back.
        if (end->readerDrained(handedOut))
            emit endPlayFile();
        result = -1;
    }
    locker.unlock();
    qCDebug(lcPlayback) << "readData stop " << result;
    return result;
}

qint64 SSHPlayer::writeData(const char *, qint64)
{
    return 0;
}

qint64 SSHPlayer::bytesAvailable() const
{
    return buffer.size();
}

qint64 SSHPlayer::size() const
{
    return recordingLength > startFrame ? toOutputFrames(recordingLength - startFrame) * outputFrameBytes : 0;
}

bool SSHPlayer::atEnd() const
{
    return buffer.isEmpty() && (!sndfile || end->stage() >= RecordingEnd::Stage::Drained);
}

bool SSHPlayer::loadBlock(qint64 block)
{
    cacheBlock = block;
    const qint64 got = window.read(block * blockSize, cache, blockSize);
    cacheFill = got;
    if (got < 0)
        connection->noteFailure();
    return got >= 0;
}

sf_count_t SSHPlayer::readStream(char *ptr, sf_count_t count)
{
    if (count > blockSize || position < 0)
        return -1;
    const qint64 block = position / blockSize;
    if ((block != cacheBlock || cacheFill < 0) && !loadBlock(block))
        return -1;
    const qint64 offset = position % blockSize;
    qint64 result;
    if ((position + count) / blockSize == cacheBlock || cacheFill < blockSize) {
        // Inside the cached block, or the file ends in it: nothing beyond is read.
        result = qBound<qint64>(0, cacheFill - offset, count);
        std::memcpy(ptr, cache + offset, size_t(result));
    } else {
        const qint64 rest = blockSize - offset;
        std::memcpy(ptr, cache + offset, size_t(rest));
        result = rest;
        if (loadBlock(cacheBlock + 1)) {
            const qint64 more = qMin(cacheFill, count - rest);
            std::memcpy(ptr + rest, cache, size_t(more));
            result = qMin<qint64>(count, rest + cacheFill);
        }
    }
    position += result;
    cacheBlock = position / blockSize;
    return result;
}

sf_count_t SSHPlayer::vioGetFilelen(void *userData)
{
    return static_cast<SSHPlayer *>(userData)->fileSize;
}

sf_count_t SSHPlayer::vioSeek(sf_count_t offset, int whence, void *userData)
{
    auto *player = static_cast<SSHPlayer *>(userData);
    player->position = seekedPosition(player->position, player->fileSize, offset, whence);
    // The remote offset is the read-ahead window's business: moving it here would
    // throw away what libssh2 has already asked the host for.
    return player->position;
}

sf_count_t SSHPlayer::vioRead(void *ptr, sf_count_t count, void *userData)
{
    return static_cast<SSHPlayer *>(userData)->readStream(static_cast<char *>(ptr), count);
}

sf_count_t SSHPlayer::vioWrite(const void *, sf_count_t, void *)
{
    return -1;
}

sf_count_t SSHPlayer::vioTell(void *userData)
{
    return static_cast<SSHPlayer *>(userData)->position;
}
