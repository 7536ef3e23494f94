#pragma once

#include <QByteArray>
#include <QtGlobal>

typedef struct _LIBSSH2_SFTP_HANDLE LIBSSH2_SFTP_HANDLE;
class SshSession;

// Serves reads of one remote file from a window of its bytes that is fetched with
// large SFTP reads; playback and copying both read through it. libssh2 pipelines
// a large read (for one libssh2_sftp_read it keeps requests for several times the
// read's size in flight, so a slow link stays busy) but drops everything it has
// asked for on every seek, so the window moves the remote offset only when a read
// jumps away from where the last fetch ended; reading on in order keeps libssh2's
// read-ahead running.
class RemoteFileWindow
{
public:
    static constexpr qint64 defaultWindowSize = 64 * 1024;

    explicit RemoteFileWindow(qint64 windowSize = defaultWindowSize);

    // The size of each SFTP read from now on; libssh2 keeps about four of them in
    // flight.
    void setWindowSize(qint64 windowSize) { m_windowSize = windowSize; }

    // Starts over on another file (or none), read through the session it was
    // opened on; the handle's offset must be 0.
    void reset(LIBSSH2_SFTP_HANDLE *handle, SshSession *session = nullptr);

    // Copies up to len bytes of the file at offset into dest. Returns the number of
    // bytes copied, which is less than len only at the end of the file or when the
    // host failed part way, or -1 when the host failed before delivering anything.
    qint64 read(qint64 offset, char *dest, qint64 len);

    // Like read, but waits for the host at most once: copies what the window holds
    // at offset, or when it holds nothing there, what one SFTP read brings. Returns
    // the number of bytes copied, 0 at the end of the file, -1 when the host failed.
    qint64 readSome(qint64 offset, char *dest, qint64 len);

    // Like readSome, but never waits: wouldBlock when the host has not answered yet,
    // and the same call is made again once it has sent something.
    static constexpr qint64 wouldBlock = -2;
    qint64 tryReadSome(qint64 offset, char *dest, qint64 len);

    // True when a read at offset is served without asking the host.
    bool holds(qint64 offset) const { return offset >= m_start && offset < m_start + m_window.size(); }

    // How often the host was asked for a window and how often the remote offset
    // had to be moved, since the last reset.
    int fetchCount() const { return m_fetches; }
    int seekCount() const { return m_seeks; }

private:
    enum class Fill { Whole, OneRead };
    bool fetch(qint64 offset, Fill fill);
    // One SFTP read into the window, tried once: 1 when it came, 0 when it would
    // block, -1 when the host failed.
    int tryFetch(qint64 offset);
    // Where the window stands after a read that brought `got` bytes (rc its last
    // result).
    void took(qint64 offset, qint64 got, qint64 rc);
    qint64 copyHeld(qint64 offset, char *dest, qint64 len) const;
    // What a read at offset gets without asking the host: what the window holds
    // there, 0 past the file's end, or mustAsk.
    static constexpr qint64 mustAsk = -3;
    qint64 answerHeld(qint64 offset, char *dest, qint64 len) const;

    qint64 m_windowSize;
    LIBSSH2_SFTP_HANDLE *m_handle = nullptr;
    SshSession *m_session = nullptr;
    QByteArray m_window;
    qint64 m_start = 0;              // file offset of m_window's first byte
    bool m_windowReachesEnd = false; // the file ends where m_window ends
    qint64 m_remoteOffset = 0;       // the handle's read offset; -1 when unknown
    // A read that would have blocked is made again as it was, into its own buffer:
    // the window keeps serving what it holds meanwhile.
    qint64 m_pendingSize = 0;
    QByteArray m_incoming;
    int m_fetches = 0;
    int m_seeks = 0;
};
