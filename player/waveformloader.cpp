/*
 * Feeds a remote file piece by piece into a decoder and passes the decoded samples on to the
 * waveform model. load() only records what to do; each step() then does the work of one stage,
 * from Closing through Opening to Reading, and says whether to call again. Every way out of a
 * running load through step() goes through finish(), which completes the model and returns to
 * Idle.
 */
#include "player/waveformloader.h"

#include <cstring>

#include "player/arrivingdecoder.h"
#include "player/playbacklog.h"
#include "player/waveformmodel.h"
#include "ssh/remotename.h"
#include "ssh/sftpopener.h"
#include "ssh/sshsession.h"

namespace {
// Decoding in one step stays within a few milliseconds.
const qint64 stepFrames = 128 * 1024;
} // namespace

WaveformLoader::WaveformLoader(SshSession *connection, WaveformModel *model, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_model(model)
{}

WaveformLoader::~WaveformLoader()
{
    release();
}

void WaveformLoader::load(LIBSSH2_SFTP *sftp, const QString &path, qint64 size)
{
    m_sftp = sftp;
    m_path = path;
    m_size = size;
    m_decoder.reset();
    m_window.reset(nullptr);
    // A handle left from the last file is closed in a step of its own before the new file is
    // opened. Without a subsystem or a size there is nothing to load.
    m_stage = !sftp || size <= 0 ? Stage::Idle : m_handle ? Stage::Closing : Stage::Opening;
}

void WaveformLoader::stop()
{
    m_stage = Stage::Idle;
    m_decoder.reset();
}

void WaveformLoader::release()
{
    stop();
    // Closing comes before m_sftp is forgotten, since the handle belongs to that subsystem.
    closeFile();
    m_sftp = nullptr;
}

bool WaveformLoader::step()
{
    if (m_stage == Stage::Idle)
        return false;
    if (!m_connection->isConnected())
        return finish();
    switch (m_stage) {
    case Stage::Closing:
        if (!closeFile())
            return finish();
        m_stage = Stage::Opening;
        return true;
    case Stage::Opening:
        return openFile();
    case Stage::Reading:
        return readAndDecode();
    case Stage::Idle:
        break;
    }
    return false;
}

bool WaveformLoader::closeFile()
{
    m_window.reset(nullptr);
    // Ownership is given up before the call, so a close that fails is not tried again. An error
    // that noteFailure() does not count against the connection still lets the next file open.
    LIBSSH2_SFTP_HANDLE *handle = m_handle.release();
    // On a silent link the close waits out the session's time-out: said once, what
    // follows on the session fails at once instead of waiting as long again.
    return !handle || m_connection->call([handle] { return libssh2_sftp_close_handle(handle); }) == 0 || !m_connection->noteFailure();
}

bool WaveformLoader::openFile()
{
    m_handle = openForReading(*m_connection, m_sftp, remoteNameBytes(m_path), SftpHandlePtr());
    if (!m_handle) {
        qCDebug(lcPlayback) << "waveform: sftp open" << m_path << libssh2_sftp_last_error(m_sftp);
        m_connection->noteFailure();
        return finish();
    }
    m_window.reset(m_handle.get(), m_connection);
    m_decoder.reset(new ArrivingDecoder(m_size));
    m_stage = Stage::Reading;
    return true;
}

bool WaveformLoader::readAndDecode()
{
    // Once the decoder has all its bytes, further steps skip the read and only decode what is
    // left.
    if (!m_decoder->isComplete()) {
        m_piece.resize(int(readSize));
        const qint64 got = m_window.readSome(m_decoder->arrived(), m_piece.data(), readSize);
        if (got < 0) {
            qCDebug(lcPlayback) << "waveform: sftp read" << m_path << m_connection->lastErrorText();
            m_connection->noteFailure();
            return finish();
        }
        if (got == 0) // the file is shorter than it was when opened
            return finish();
        m_decoder->append(m_piece.constData(), got);
    }
    // The decoder may need more bytes before it can open; that ends the load only if it is already
    // at its end.
    if (!m_decoder->open())
        return m_decoder->atEnd() ? finish() : true;
    const qint64 frames = m_decoder->decode(m_samples, stepFrames);
    m_model->append(m_samples.constData(), frames, qMax(m_decoder->info().channels, 1));
    return m_decoder->atEnd() ? finish() : true;
}

bool WaveformLoader::finish()
{
    // The model is completed first, then the decoder dropped; the handle stays open for the next
    // load or release() to close.
    m_model->finish();
    stop();
    return false;
}
