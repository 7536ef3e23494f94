#pragma once

#include <memory>

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <sndfile.h>

// Owners for the C handles of libssh2 and libsndfile. Each deleter makes the one
// call that releases its handle, so an early return cannot leak it; declare owners
// in the order of opening and they are released in the reverse order.

struct SshChannelDeleter {
    void operator()(LIBSSH2_CHANNEL *channel) const
    {
        libssh2_channel_close(channel);
        libssh2_channel_free(channel);
    }
};
using SshChannelPtr = std::unique_ptr<LIBSSH2_CHANNEL, SshChannelDeleter>;

struct SftpSessionDeleter {
    void operator()(LIBSSH2_SFTP *sftp) const { libssh2_sftp_shutdown(sftp); }
};
using SftpSessionPtr = std::unique_ptr<LIBSSH2_SFTP, SftpSessionDeleter>;

struct SftpHandleDeleter {
    void operator()(LIBSSH2_SFTP_HANDLE *handle) const { libssh2_sftp_close_handle(handle); }
};
using SftpHandlePtr = std::unique_ptr<LIBSSH2_SFTP_HANDLE, SftpHandleDeleter>;

struct SndfileDeleter {
    void operator()(SNDFILE *sndfile) const { sf_close(sndfile); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileDeleter>;
