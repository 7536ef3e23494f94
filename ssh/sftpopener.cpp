#include "ssh/sftpopener.h"

#include <cstring>

#include "ssh/sshsession.h"

SftpHandlePtr openForReading(SshSession &connection, LIBSSH2_SFTP *sftp, const QByteArray &path, SftpHandlePtr previous,
                             LIBSSH2_SFTP_ATTRIBUTES *attrs)
{
    LIBSSH2_SESSION *session = connection.session();
    const auto open = [&] {
        return libssh2_sftp_open_ex(sftp, path.constData(), unsigned(path.size()), LIBSSH2_FXF_READ, 0,
                                    LIBSSH2_SFTP_OPENFILE);
    };
    const auto stat = [&] {
        return libssh2_sftp_stat_ex(sftp, path.constData(), unsigned(path.size()), LIBSSH2_SFTP_STAT, attrs);
    };
    if (attrs)
        std::memset(attrs, 0, sizeof *attrs);

    // Each call sends its request and returns EAGAIN instead of waiting for the
    // answer. libssh2 keeps one such call of each kind in progress and finishes it
    // when called again with the same arguments. A request that could not be sent
    // whole blocks the session for any other: then the rest waits for its turn.
    const auto sendingStalled = [session] {
        return (libssh2_session_block_directions(session) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
    };
    LIBSSH2_SFTP_HANDLE *closing = previous.release();
    int closed = 0;
    LIBSSH2_SFTP_HANDLE *opened = nullptr;
    int openError = LIBSSH2_ERROR_EAGAIN;
    int statted = LIBSSH2_ERROR_EAGAIN;
    bool openAsked = false;
    bool statAsked = false;
    {
        bool stalled = false;
        if (closing) {
            closed = libssh2_sftp_close_handle(closing);
            stalled = closed == LIBSSH2_ERROR_EAGAIN && sendingStalled();
        }
        if (!stalled) {
            opened = open();
            openError = opened ? 0 : libssh2_session_last_errno(session);
            openAsked = true;
            stalled = openError == LIBSSH2_ERROR_EAGAIN && sendingStalled();
        }
        if (!stalled && attrs) {
            statted = stat();
            statAsked = true;
        }
    }

    // Now waiting: collect every answer, since a call left half done would take
    // the next call of its kind for its own continuation. The open comes last so
    // that a failure leaves its error as the session's last one.
    if (closing && closed == LIBSSH2_ERROR_EAGAIN)
        connection.release([&] { return libssh2_sftp_close_handle(closing); });
    if (attrs) {
        if (!statAsked || statted == LIBSSH2_ERROR_EAGAIN)
            statted = connection.call(stat);
        if (statted != 0)
            std::memset(attrs, 0, sizeof *attrs);
    }
    if (!openAsked || (!opened && openError == LIBSSH2_ERROR_EAGAIN))
        opened = connection.call(open);
    return connection.own(opened);
}
