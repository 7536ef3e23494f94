#pragma once

#include <QByteArray>
#include <QtGlobal>

typedef struct _LIBSSH2_SFTP_HANDLE LIBSSH2_SFTP_HANDLE;

// Serves reads of one remote file from a window of its bytes that is fetched with
// large SFTP reads. libssh2 pipelines a large read (it keeps several requests in
// flight) but drops everything it has asked for on every seek, so the window moves
// the remote offset only when a read jumps away from where the last fetch ended;
// reading on in order keeps libssh2's read-ahead running.
class RemoteFileWindow
{
public:
    static constexpr qint64 defaultWindowSize = 64 * 1024;

    explicit RemoteFileWindow(qint64 windowSize = defaultWindowSize);

    // Starts over on another file (or none); the handle's offset must be 0.
    void reset(LIBSSH2_SFTP_HANDLE *handle);

    // Copies up to len bytes of the file at offset into dest. Returns the number of
    // bytes copied, which is less than len only at the end of the file or when the
    // host failed part way, or -1 when the host failed before delivering anything.
    qint64 read(qint64 offset, char *dest, qint64 len);

    // How often the host was asked for a window and how often the remote offset
    // had to be moved, since the last reset.
    int fetchCount() const { return m_fetches; }
    int seekCount() const { return m_seeks; }

private:
    bool fetch(qint64 offset);

    const qint64 m_windowSize;
    LIBSSH2_SFTP_HANDLE *m_handle = nullptr;
    QByteArray m_window;
    qint64 m_start = 0;              // file offset of m_window's first byte
    bool m_windowReachesEnd = false; // the file ends where m_window ends
    qint64 m_remoteOffset = 0;       // the handle's read offset; -1 when unknown
    int m_fetches = 0;
    int m_seeks = 0;
};
