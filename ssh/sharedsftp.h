#pragma once

#include "ssh/sshhandles.h"

class SshSession;

// The session's one SFTP subsystem for reading recordings: started once, right
// after login or when first needed, lent to whoever reads a file and kept until
// the session ends, so that a Play costs no channel, subsystem request and INIT of
// its own. Its channel is also the one through which the session reads the socket
// while no job does. On the session's thread.
class SharedSftp
{
public:
    explicit SharedSftp(SshSession &session);

    // Starts the subsystem unless it is up; null when it cannot be had, the
    // failure noted on the session.
    LIBSSH2_SFTP *borrow();
    // Starts it ahead of the first borrower; false when it cannot be had.
    bool start();
    void giveBack();

    bool isUp() const { return m_sftp != nullptr; }
    bool isLent() const { return m_borrowers > 0; }
    LIBSSH2_CHANNEL *channel() const;

    // A host that allows one channel needs this one for a command: shut down when
    // nobody holds it. True when it was, or was not up.
    bool shutDownUnlessLent();
    // Before the session goes: whatever it holds is released now.
    void drop();

private:
    SshSession &m_session;
    SftpSessionPtr m_sftp;
    int m_borrowers = 0;
};
