#pragma once

#include <QString>

#include "ssh/remotefilewindow.h"
#include "ssh/sshhandles.h"

class SshSession;

// The session's SFTP subsystem borrowed for the readers of one piece of work; on
// the session's thread.
class SftpSubsystem
{
public:
    SftpSubsystem() = default;
    ~SftpSubsystem() { release(); }
    SftpSubsystem(const SftpSubsystem &) = delete;
    SftpSubsystem &operator=(const SftpSubsystem &) = delete;

    // False when it cannot be had (the failure has been noted on the session;
    // SshSession::channelRefused() says when it may be had later).
    bool start(SshSession &session);
    bool isStarted() const { return m_sftp != nullptr; }
    // Gives it back; every reader opened on it must have been closed.
    void release();

private:
    friend class RemoteFileReader;
    SshSession *m_session = nullptr;
    LIBSSH2_SFTP *m_sftp = nullptr;
};

// One remote file opened for reading by offset, through a read-ahead window; on
// the session's thread.
class RemoteFileReader
{
public:
    explicit RemoteFileReader(qint64 windowSize = RemoteFileWindow::defaultWindowSize);

    // Opens the file at path and learns its size; the file open before is closed
    // in the same round trip. False when it cannot be opened.
    bool open(SftpSubsystem &sftp, const QString &path);
    void close();
    bool isOpen() const { return m_handle != nullptr; }
    qint64 size() const { return m_size; }

    // As RemoteFileWindow::read and readSome; a failure of the host is noted on
    // the session. A read that ends short of the size learned at the open has
    // failed: -1, whatever it copied.
    qint64 read(qint64 offset, char *dest, qint64 len);
    qint64 readSome(qint64 offset, char *dest, qint64 len);

    const RemoteFileWindow &window() const { return m_window; }

private:
    qint64 noted(qint64 result);

    SshSession *m_session = nullptr;
    SftpHandlePtr m_handle;
    RemoteFileWindow m_window;
    qint64 m_size = 0;
};
