/*
 * Reads a remote file in large blocks into one reused buffer and hands it out as pieces that point
 * into it.
 */
#include "copy/sftpreadahead.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

SftpReadAhead::SftpReadAhead(int readSize)
    : m_buffer(readSize, Qt::Uninitialized)
{}

void SftpReadAhead::clear()
{
    m_begin = m_end = 0;
}

qint64 SftpReadAhead::fill(LIBSSH2_SFTP_HANDLE *handle, qint64 limit)
{
    if (buffered() > 0)
        return buffered();
    // Reset before the read, so after an end of file or an error nothing counts as buffered.
    clear();
    const size_t wanted = size_t(qBound<qint64>(0, limit, m_buffer.size()));
    if (wanted == 0)
        return 0;
    const ssize_t got = libssh2_sftp_read(handle, m_buffer.data(), wanted);
    if (got > 0)
        m_end = int(got);
    return got;
}

QByteArray SftpReadAhead::take(int maxBytes)
{
    const int length = qMin(maxBytes, buffered());
    const QByteArray piece = QByteArray::fromRawData(m_buffer.constData() + m_begin, length);
    m_begin += length;
    return piece;
}
