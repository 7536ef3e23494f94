#include "player/waveformloader.h"

#include <cstring>

#include "player/arrivingdecoder.h"
#include "player/playbacklog.h"
#include "player/waveformmodel.h"
#include "ssh/remotename.h"
#include "ssh/sftpopener.h"
#include "ssh/sshconnection.h"

namespace {
// Decoding in one step stays within a few milliseconds.
const qint64 stepFrames = 128 * 1024;
} // namespace

WaveformLoader::WaveformLoader(SshConnection *connection, WaveformModel *model, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_model(model)
{}

WaveformLoader::~WaveformLoader()
{
    release();
}

void WaveformLoader::load(LIBSSH2_SFTP *sftp, const QString &path)
{
    m_sftp = sftp;
    m_path = path;
    m_decoder.reset();
    m_window.reset(nullptr);
    m_stage = sftp ? Stage::Opening : Stage::Idle;
}

void WaveformLoader::stop()
{
    m_stage = Stage::Idle;
    m_decoder.reset();
}

void WaveformLoader::release()
{
    stop();
    m_window.reset(nullptr);
    m_handle.reset();
    m_sftp = nullptr;
}

bool WaveformLoader::step()
{
    switch (m_stage) {
    case Stage::Opening:
        return openFile();
    case Stage::Reading:
        return readAndDecode();
    case Stage::Idle:
        break;
    }
    return false;
}

bool WaveformLoader::openFile()
{
    if (!m_connection->isConnected())
        return finish();
    LIBSSH2_SFTP_ATTRIBUTES attrs;
    m_window.reset(nullptr);
    m_handle = openForReading(m_connection->session(), m_sftp, remoteNameBytes(m_path), std::move(m_handle), &attrs);
    if (!m_handle) {
        qCDebug(lcPlayback) << "waveform: sftp open" << m_path << libssh2_sftp_last_error(m_sftp);
        m_connection->noteFailure();
        return finish();
    }
    if (!(attrs.flags & LIBSSH2_SFTP_ATTR_SIZE))
        return finish();
    m_window.reset(m_handle.get());
    m_decoder.reset(new ArrivingDecoder(qint64(attrs.filesize)));
    m_stage = Stage::Reading;
    return true;
}

bool WaveformLoader::readAndDecode()
{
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
    if (!m_decoder->open())
        return m_decoder->atEnd() ? finish() : true;
    const qint64 frames = m_decoder->decode(m_samples, stepFrames);
    m_model->append(m_samples.constData(), frames, qMax(m_decoder->info().channels, 1));
    return m_decoder->atEnd() ? finish() : true;
}

bool WaveformLoader::finish()
{
    m_model->finish();
    stop();
    return false;
}
