/*
 * Turns a numeric IPv4 address, port, user and password into a logged-in libssh2 session.
 * connectTo first drops what an earlier try left, then opens the socket, shakes hands, has the
 * server key checked and sends the password, each step needing the one before. A step that fails
 * releases what was opened and returns false. m_socket and m_session hold the state between calls,
 * and the session must go first because its farewell travels over the socket.
 */
#include "app/sshconnection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh2.h>

#include "app/hostkeys.h"
#include "app/trace.h"

namespace {
const char disconnectText[] = "Normal Shutdown, Thank you for playing";
}

void SshConnection::Socket::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    // With -1 a second close does nothing, as when disconnect() is followed by ~Socket.
    descriptor = -1;
}

void SshConnection::SessionDeleter::operator()(LIBSSH2_SESSION *session) const
{
    libssh2_session_disconnect_ex(session, SSH_DISCONNECT_BY_APPLICATION, disconnectText, "");
    libssh2_session_free(session);
}

SshConnection::SshConnection(const QString &knownHostsPath, HostKeyPrompt &prompt)
    : m_knownHostsPath(knownHostsPath)
    , m_prompt(prompt)
{}

SshConnection::~SshConnection()
{
    disconnect();
}

void SshConnection::setLoginTimeouts(int connectMs, int handshakeMs)
{
    m_connectTimeoutMs = connectMs;
    m_handshakeTimeoutMs = handshakeMs;
}

void SshConnection::disconnect()
{
    m_session.reset();
    m_socket.close();
}

bool SshConnection::openSocket(const QString &host, int port)
{
    const QByteArray hostBytes = host.toUtf8();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // 65558 would become 22 here; the range check below stops it before connect.
    address.sin_port = htons(static_cast<uint16_t>(port));
    // inet_aton takes numeric IPv4 only and looks up no names, so a host name ends in EINVAL.
    const bool numeric = inet_aton(hostBytes.constData(), &address.sin_addr) != 0;

    m_socket.descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int error = m_socket.descriptor < 0 ? errno : 0;
    // A port above 65535 would wrap round in the 16-bit field and reach another service.
    if (!error && (!numeric || port < 0 || port > 65535))
        error = EINVAL;
    if (!error) {
        // Connect without blocking so that an unreachable host is given up after a while.
        const int flags = fcntl(m_socket.descriptor, F_GETFL, 0);
        fcntl(m_socket.descriptor, F_SETFL, flags | O_NONBLOCK);
        if (::connect(m_socket.descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                // A socket that connected or failed wakes poll; SO_ERROR then replaces EINPROGRESS
                // with the outcome, 0 when connected.
                pollfd waiting{m_socket.descriptor, POLLOUT, 0};
                const int ready = poll(&waiting, 1, m_connectTimeoutMs);
                socklen_t length = sizeof error;
                if (ready == 0)
                    error = ETIMEDOUT;
                else if (ready < 0)
                    error = errno;
                else if (getsockopt(m_socket.descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
            }
        }
        // Done after a failure too; error holds its own copy of errno, so this call cannot change
        // what is reported.
        fcntl(m_socket.descriptor, F_SETFL, flags);
    }
    if (error) {
        traceMessage("Ошибка %s подключения на ip адрес %s", std::strerror(error), hostBytes.constData());
        m_socket.close();
        return false;
    }
    return true;
}

bool SshConnection::connectTo(const QString &host, const QString &port, const QString &user, const QString &password)
{
    disconnect();
    // Text that is not a number gives 0.
    const int portNumber = port.toInt(nullptr, 10);
    if (!openSocket(host, portNumber))
        return false;

    m_session.reset(libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr));
    if (!m_session) {
        traceMessage("Ошибка создания сессиии ssh2");
        m_socket.close();
        return false;
    }
    LIBSSH2_SESSION *session = m_session.get();
    libssh2_session_set_blocking(session, 1);
    // The limit holds for each blocking libssh2 call, not for the login as a whole: with 30000 the
    // handshake and the password step may each take 30 seconds.
    libssh2_session_set_timeout(session, m_handshakeTimeoutMs);

    KnownHosts knownHosts(m_knownHostsPath);
    // The order must be set before the handshake, which settles the key type.
    const QByteArray preferred = knownHosts.preferredAlgorithms(session, host, portNumber).toLatin1();
    if (!preferred.isEmpty())
        libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, preferred.constData());

    if (libssh2_session_handshake(session, m_socket.descriptor) != 0) {
        traceMessage("Ошибка рукопожатия ssh2");
        disconnect();
        return false;
    }

    // Checked before the password is sent, so that a server whose key is refused or changed does
    // not receive it.
    const KnownHosts::Verdict verdict = knownHosts.verify(session, host, portNumber, m_prompt);
    if (verdict != KnownHosts::Verdict::Known && verdict != KnownHosts::Verdict::Accepted) {
        if (verdict == KnownHosts::Verdict::Failed)
            traceMessage("Ошибка проверки ключа сервера ssh2");
        disconnect();
        return false;
    }

    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    // Lengths count UTF-8 bytes, not characters: a name of two Cyrillic letters has length 4.
    if (libssh2_userauth_password_ex(session, userBytes.constData(), unsigned(userBytes.size()),
                                     passwordBytes.constData(), unsigned(passwordBytes.size()), nullptr)
        != 0) {
        traceMessage("Ошибка авторизации ssh2");
        disconnect();
        return false;
    }

    libssh2_session_set_timeout(session, 0);
    // An interval of 60 seconds with no reply wanted; messages go out when libssh2_keepalive_send
    // is called.
    libssh2_keepalive_config(session, 0, 60);
    return true;
}
