/*
 * Answers reads of a remote file from a buffer and asks the host only for what the buffer lacks.
 * read() repeats whole-window fetches until it has enough, while readSome() and tryReadSome() look
 * in the window first and then make one SFTP read. Both kinds of fetch end in took(), which
 * records what the window covers and where the handle stands, so that the next one knows whether
 * to seek.
 */
#include "ssh/remotefilewindow.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstring>

#include "ssh/sshsession.h"

RemoteFileWindow::RemoteFileWindow(qint64 windowSize)
    : m_windowSize(windowSize)
{}

void RemoteFileWindow::reset(LIBSSH2_SFTP_HANDLE *handle, SshSession *session)
{
    m_handle = handle;
    m_session = session;
    m_window.clear();
    m_start = 0;
    m_windowReachesEnd = false;
    m_remoteOffset = 0;
    // Forgets a read still pending on the previous handle, so that tryFetch() starts afresh on
    // this one.
    m_pendingSize = 0;
    m_fetches = 0;
    m_seeks = 0;
}

qint64 RemoteFileWindow::copyHeld(qint64 offset, char *dest, qint64 len) const
{
    const qint64 windowEnd = m_start + m_window.size();
    if (offset < m_start || offset >= windowEnd)
        return 0;
    // With 500 bytes held from offset 1000, a request for 300 at 1400 gets the last 100.
    const qint64 n = qMin(len, windowEnd - offset);
    std::memcpy(dest, m_window.constData() + (offset - m_start), size_t(n));
    return n;
}

qint64 RemoteFileWindow::read(qint64 offset, char *dest, qint64 len)
{
    qint64 copied = 0;
    while (copied < len) {
        const qint64 at = offset + copied;
        const qint64 held = copyHeld(at, dest + copied, len - copied);
        if (held > 0) {
            copied += held;
            continue;
        }
        if (at >= m_start + m_window.size() && at >= m_start && m_windowReachesEnd)
            break; // past the end of the file
        // Bytes already copied are returned before the failure is told.
        if (!fetch(at, Fill::Whole))
            return copied > 0 ? copied : -1;
        if (m_window.isEmpty())
            break; // the file ends at or before offset
    }
    return copied;
}

qint64 RemoteFileWindow::answerHeld(qint64 offset, char *dest, qint64 len) const
{
    if (len <= 0)
        return 0;
    const qint64 held = copyHeld(offset, dest, len);
    if (held > 0)
        return held;
    if (offset >= m_start + m_window.size() && offset >= m_start && m_windowReachesEnd)
        return 0;
    return mustAsk;
}

qint64 RemoteFileWindow::readSome(qint64 offset, char *dest, qint64 len)
{
    const qint64 held = answerHeld(offset, dest, len);
    if (held != mustAsk)
        return held;
    if (!fetch(offset, Fill::OneRead))
        return -1;
    return copyHeld(offset, dest, len);
}

qint64 RemoteFileWindow::tryReadSome(qint64 offset, char *dest, qint64 len)
{
    const qint64 held = answerHeld(offset, dest, len);
    if (held != mustAsk)
        return held;
    const int fetched = tryFetch(offset);
    if (fetched == 0)
        return wouldBlock;
    if (fetched < 0)
        return -1;
    return copyHeld(offset, dest, len);
}

int RemoteFileWindow::tryFetch(qint64 offset)
{
    if (!m_handle || !m_session)
        return -1;
    // Tries after the first skip the seek and keep the size, even if setWindowSize() was called
    // meanwhile: libssh2 wants a blocked read repeated unchanged. The offset must be the same too,
    // as took() files the bytes under it.
    if (m_pendingSize == 0) {
        ++m_fetches;
        if (offset != m_remoteOffset) {
            libssh2_sftp_seek64(m_handle, libssh2_uint64_t(offset));
            m_remoteOffset = offset;
            ++m_seeks;
        }
        m_pendingSize = m_windowSize;
        m_incoming.resize(int(m_pendingSize));
    }
    const int rc = m_session->attempt(
        [&] { return int(libssh2_sftp_read(m_handle, m_incoming.data(), size_t(m_pendingSize))); });
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return 0;
    m_pendingSize = 0;
    m_window.swap(m_incoming);
    took(offset, qMax(rc, 0), rc);
    return rc < 0 ? -1 : 1;
}

bool RemoteFileWindow::fetch(qint64 offset, Fill fill)
{
    if (!m_handle || !m_session)
        return false;
    ++m_fetches;
    if (offset != m_remoteOffset) {
        libssh2_sftp_seek64(m_handle, libssh2_uint64_t(offset));
        m_remoteOffset = offset;
        ++m_seeks;
    }
    m_window.resize(int(m_windowSize));
    qint64 got = 0;
    ssize_t rc = 0;
    while (got < m_windowSize) {
        rc = m_session->call(
            [&] { return libssh2_sftp_read(m_handle, m_window.data() + got, size_t(m_windowSize - got)); });
        if (rc <= 0)
            break;
        got += rc;
        if (fill == Fill::OneRead)
            break;
    }
    took(offset, got, rc);
    // A failure after some bytes still leaves a usable window; the next fetch seeks and meets the
    // failure if it lasts.
    return rc >= 0 || got > 0;
}

void RemoteFileWindow::took(qint64 offset, qint64 got, qint64 rc)
{
    m_window.resize(int(got));
    m_start = offset;
    // Only a read of 0 bytes proves the end, not a short one. In a file of 100000 bytes, a whole
    // fetch of 65536 at offset 65536 gets 34464, then 0, and sets this.
    m_windowReachesEnd = rc == 0;
    // Where the handle stands after a failure is not known: seek next time.
    m_remoteOffset = rc < 0 ? -1 : offset + got;
}
