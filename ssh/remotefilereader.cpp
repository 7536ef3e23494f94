/*
 * Borrows the session's SFTP subsystem and reads one remote file by offset on it. The reader owns
 * the handle; its window fetches through it, and results come back through noted(), which tells
 * the session of a failure. open() needs a started subsystem and learns the size that read()
 * checks against.
 */
#include "ssh/remotefilereader.h"

#include <cstring>

#include "ssh/remotename.h"
#include "ssh/sharedsftp.h"
#include "ssh/sftpopener.h"
#include "ssh/sshsession.h"

bool SftpSubsystem::start(SshSession &session)
{
    if (m_sftp)
        return true;
    if (!session.isConnected())
        return false;
    m_session = &session;
    m_sftp = session.sftp().borrow();
    return m_sftp != nullptr;
}

void SftpSubsystem::release()
{
    if (m_sftp)
        m_session->sftp().giveBack();
    m_sftp = nullptr;
}

RemoteFileReader::RemoteFileReader(qint64 windowSize)
    : m_window(windowSize)
{}

bool RemoteFileReader::open(SftpSubsystem &sftp, const QString &path)
{
    // The window keeps a raw copy of the handle, so it lets go before the handle is closed.
    m_window.reset(nullptr);
    m_size = 0;
    if (!sftp.m_sftp) {
        m_handle.reset();
        return false;
    }
    m_session = sftp.m_session;
    LIBSSH2_SFTP_ATTRIBUTES attrs;
    m_handle = openForReading(*m_session, sftp.m_sftp, remoteNameBytes(path), std::move(m_handle), &attrs);
    if (!m_handle) {
        m_session->noteFailure();
        return false;
    }
    // The answer to an open may lack the size, so it is asked for separately; failing that, it
    // stays 0 and read() takes no short result for a failure.
    if (!(attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)) {
        std::memset(&attrs, 0, sizeof attrs);
        if (m_session->call([&] { return libssh2_sftp_fstat_ex(m_handle.get(), &attrs, 0); }) != 0)
            std::memset(&attrs, 0, sizeof attrs);
    }
    m_size = (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) ? qint64(attrs.filesize) : 0;
    m_window.reset(m_handle.get(), m_session);
    return true;
}

void RemoteFileReader::close()
{
    m_window.reset(nullptr);
    m_size = 0;
    if (LIBSSH2_SFTP_HANDLE *handle = m_handle.release();
        handle && m_session->release([handle] { return libssh2_sftp_close_handle(handle); }) != 0)
        m_session->noteFailure();
}

qint64 RemoteFileReader::read(qint64 offset, char *dest, qint64 len)
{
    // With a size of 100, read(80, dest, 50) may return 20 bytes, but 10 end at 90 and give -1.
    const qint64 got = m_window.read(offset, dest, len);
    // Short of the size the file had when opened, a read was cut off by the host.
    if (got >= 0 && got < len && offset + got < m_size)
        return noted(-1);
    return noted(got);
}

qint64 RemoteFileReader::readSome(qint64 offset, char *dest, qint64 len)
{
    return noted(m_window.readSome(offset, dest, len));
}

qint64 RemoteFileReader::noted(qint64 result)
{
    if (result < 0 && m_session)
        m_session->noteFailure();
    return result;
}
