/*
 * Starts one SFTP subsystem on demand and counts its borrowers; the count holds off
 * shutDownUnlessLent() but not drop().
 */
#include "ssh/sharedsftp.h"

#include "ssh/sshsession.h"
#include "ssh/trace.h"

SharedSftp::SharedSftp(SshSession &session)
    : m_session(session)
{}

LIBSSH2_SFTP *SharedSftp::borrow()
{
    // A failed start is not counted, so a null result needs no giveBack().
    if (start())
        ++m_borrowers;
    return m_sftp.get();
}

bool SharedSftp::start()
{
    if (!m_sftp && m_session.isConnected()) {
        m_sftp = m_session.own(m_session.call([this] { return libssh2_sftp_init(m_session.session()); }));
        if (!m_sftp) {
            traceMessage("Ошибка запуска SFTP: %s", m_session.lastErrorText().constData());
            m_session.noteFailure();
        }
    }
    return m_sftp != nullptr;
}

void SharedSftp::giveBack()
{
    // drop() zeroes the count while holders may remain; their later giveBack() must not take it
    // below zero.
    if (m_borrowers > 0)
        --m_borrowers;
    if (m_borrowers == 0)
        m_session.noteSftpReturned();
}

LIBSSH2_CHANNEL *SharedSftp::channel() const
{
    return m_sftp ? libssh2_sftp_get_channel(m_sftp.get()) : nullptr;
}

bool SharedSftp::shutDownUnlessLent()
{
    if (isLent())
        return false;
    m_sftp.reset();
    return true;
}

void SharedSftp::drop()
{
    m_borrowers = 0;
    m_sftp.reset();
}
