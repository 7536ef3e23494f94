#pragma once

#include <QByteArray>

typedef struct _LIBSSH2_SFTP_HANDLE LIBSSH2_SFTP_HANDLE;

// Hands out a remote file in small pieces taken from large reads. For one
// libssh2_sftp_read libssh2 keeps requests for four times the read's size in
// flight, so a large read keeps a slow link busy where a small one would wait a
// round trip for every few kilobytes.
class SftpReadAhead
{
public:
    // 4 MiB in flight: more than OpenSSH's sftp keeps by default.
    static constexpr int defaultReadSize = 1024 * 1024;

    explicit SftpReadAhead(int readSize = defaultReadSize);

    // Forgets what is left of the previous file.
    void clear();
    // Bytes of the last read not taken yet.
    int buffered() const { return m_end - m_begin; }
    // When nothing is buffered, one read of at most `limit` bytes (and at most the
    // read size) from `handle`. Returns the bytes buffered, 0 at the end of the file
    // or libssh2's error code (< 0). Blocks for no longer than that one read.
    qint64 fill(LIBSSH2_SFTP_HANDLE *handle, qint64 limit);
    // The next buffered bytes, at most maxBytes; valid until the next fill or clear.
    QByteArray take(int maxBytes);

private:
    QByteArray m_buffer;
    int m_begin = 0;
    int m_end = 0;
};
