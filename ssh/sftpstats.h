#pragma once

#include <QStringList>
#include <QVector>

#include <memory>
#include <optional>

#include "ssh/sshhandles.h"

// Stats of many remote paths together, in about one round trip however many there
// are. libssh2 1.10 keeps one stat in progress per SFTP session, so the
// SSH_FXP_STAT requests are written on the session's own channel, all before the
// first answer is awaited, and every answer is read before libssh2 is called on
// the session again. libssh2 reads that channel only inside its own calls and one
// whole packet at a time, so the session goes on as before as long as no SFTP
// call of libssh2 runs between send() and collect().
//
// Each path goes as remoteNameBytes() gives it. The answers are the attributes of
// each path with symbolic links followed, as libssh2_sftp_stat_ex with
// LIBSSH2_SFTP_STAT gives them, or flags 0 where the host answered with an error.
class SshSession;

class SftpStats
{
public:
    SftpStats(SshSession &session, LIBSSH2_SFTP *sftp, const QStringList &paths);
    ~SftpStats();
    SftpStats(const SftpStats &) = delete;
    SftpStats &operator=(const SftpStats &) = delete;

    // Sends the requests, or as many as may be in flight at once, without waiting
    // for the host. False when the channel failed.
    bool send();
    // Sends the rest and reads every answer, one per path. Nothing when the
    // channel failed or the host answered out of turn: the SFTP session is then
    // of no more use.
    std::optional<QVector<LIBSSH2_SFTP_ATTRIBUTES>> collect();

private:
    class PacketReader;

    bool sendMore();
    bool readAnswer();

    SshSession &m_session;
    LIBSSH2_CHANNEL *m_channel;
    std::unique_ptr<PacketReader> m_reader;
    QStringList m_paths;
    QVector<LIBSSH2_SFTP_ATTRIBUTES> m_attributes;
    QVector<bool> m_answered;
    int m_sent = 0;
    int m_done = 0;
    bool m_failed = false;
};
