#pragma once

#include <memory>

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <sndfile.h>

class SshSession;

// Owners for the C handles of libssh2 and libsndfile. Each deleter makes the one
// call that releases its handle, so an early return cannot leak it; declare owners
// in the order of opening and they are released in the reverse order. The session
// does not block inside libssh2, so a libssh2 handle's owner knows its session,
// which waits for the host while the handle is released (SshSession::own).

struct SshChannelDeleter {
    SshSession *session = nullptr;
    void operator()(LIBSSH2_CHANNEL *channel) const;
};
using SshChannelPtr = std::unique_ptr<LIBSSH2_CHANNEL, SshChannelDeleter>;

struct SftpSessionDeleter {
    SshSession *session = nullptr;
    void operator()(LIBSSH2_SFTP *sftp) const;
};
using SftpSessionPtr = std::unique_ptr<LIBSSH2_SFTP, SftpSessionDeleter>;

struct SftpHandleDeleter {
    SshSession *session = nullptr;
    void operator()(LIBSSH2_SFTP_HANDLE *handle) const;
};
using SftpHandlePtr = std::unique_ptr<LIBSSH2_SFTP_HANDLE, SftpHandleDeleter>;

struct SndfileDeleter {
    void operator()(SNDFILE *sndfile) const { sf_close(sndfile); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileDeleter>;
