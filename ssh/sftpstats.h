#pragma once

#include <QStringList>
#include <QVector>

#include <optional>

#include "ssh/sshhandles.h"

// Stats of many remote paths together, in about one round trip however many there
// are. libssh2 1.10 keeps one stat in progress per SFTP session, so the
// SSH_FXP_STAT requests are written on the session's own channel, all before the
// first answer is awaited, and every answer is read before this returns. libssh2
// reads that channel only inside its own calls and one whole packet at a time, so
// the session goes on as before; call this only while no libssh2 SFTP call is in
// progress on it.
//
// Each path goes as remoteNameBytes() gives it. Returns one entry per path: its
// attributes with symbolic links followed, as libssh2_sftp_stat_ex with
// LIBSSH2_SFTP_STAT gives them, or flags 0 where the host answered with an error.
// Nothing when the channel failed or the host answered out of turn; the SFTP
// session is then of no more use.
std::optional<QVector<LIBSSH2_SFTP_ATTRIBUTES>> statAll(LIBSSH2_SFTP *sftp, const QStringList &paths);
