#pragma once

#include <QByteArray>

#include "ssh/sshhandles.h"

// Opens a remote file for reading in one round trip to the host. The close of the
// file read before, the open and a stat of the same path go out together without
// waiting; the host answers them in order, so collecting the answers afterwards
// costs one round trip where asking one by one costs one each.
//
// Returns the open handle, or null when the file cannot be opened; `previous` is
// closed either way. When `attrs` is given it receives the path's attributes, or
// flags 0 when the stat failed.
class SshSession;

SftpHandlePtr openForReading(SshSession &session, LIBSSH2_SFTP *sftp, const QByteArray &path, SftpHandlePtr previous,
                             LIBSSH2_SFTP_ATTRIBUTES *attrs = nullptr);
