#include "ssh/sshconnection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh2.h>

#include "ssh/hostkeys.h"
#include "ssh/trace.h"

namespace {
const char disconnectText[] = "Normal Shutdown, Thank you for playing";
const int idleCheckIntervalMs = 1000;
// The keep-alive that NAT boxes see while the program is idle; it wants no reply.
const int keepAliveIntervalSeconds = 60;

// libssh2 results that say the connection itself failed, not the request made on it.
bool isConnectionFailure(int error)
{
    switch (error) {
    case LIBSSH2_ERROR_SOCKET_NONE:
    case LIBSSH2_ERROR_BANNER_RECV:
    case LIBSSH2_ERROR_BANNER_SEND:
    case LIBSSH2_ERROR_INVALID_MAC:
    case LIBSSH2_ERROR_KEX_FAILURE:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_KEY_EXCHANGE_FAILURE:
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_DECRYPT:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_PROTO:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_ENCRYPT:
    case LIBSSH2_ERROR_BAD_SOCKET:
        return true;
    default:
        return false;
    }
}
} // namespace

void SshConnection::Socket::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

void SshConnection::SessionDeleter::operator()(LIBSSH2_SESSION *session) const
{
    libssh2_session_disconnect_ex(session, SSH_DISCONNECT_BY_APPLICATION, disconnectText, "");
    libssh2_session_free(session);
}

SshConnection::SshConnection(const QString &knownHostsPath, HostKeyPrompt &prompt, QObject *parent)
    : QObject(parent)
    , m_knownHostsPath(knownHostsPath)
    , m_prompt(prompt)
{
    m_idleCheck.setInterval(idleCheckIntervalMs);
    connect(&m_idleCheck, &QTimer::timeout, this, &SshConnection::checkIdleSocket);
}

SshConnection::~SshConnection()
{
    disconnect();
}

void SshConnection::setLoginTimeouts(int connectMs, int handshakeMs)
{
    m_connectTimeoutMs = connectMs;
    m_handshakeTimeoutMs = handshakeMs;
}

void SshConnection::setTimeout(int ms)
{
    m_timeoutMs = qMax(ms, 1000);
    if (m_session)
        setUpHealth();
}

QString SshConnection::address() const
{
    return QStringLiteral("%1:%2").arg(m_host, m_port);
}

void SshConnection::disconnect()
{
    m_idleCheck.stop();
    if (m_session)
        emit aboutToDisconnect();
    m_session.reset();
    m_socket.close();
}

bool SshConnection::openSocket(const QString &host, int port)
{
    const QByteArray hostBytes = host.toUtf8();
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    const bool numeric = inet_aton(hostBytes.constData(), &target.sin_addr) != 0;

    m_socket.descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int error = m_socket.descriptor < 0 ? errno : 0;
    // A port above 65535 would wrap round in the 16-bit field and reach another service.
    if (!error && (!numeric || port < 0 || port > 65535))
        error = EINVAL;
    if (!error) {
        // Connect without blocking so that an unreachable host is given up after a while.
        const int flags = fcntl(m_socket.descriptor, F_GETFL, 0);
        fcntl(m_socket.descriptor, F_SETFL, flags | O_NONBLOCK);
        if (::connect(m_socket.descriptor, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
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
        fcntl(m_socket.descriptor, F_SETFL, flags);
    }
    if (error) {
        traceMessage("Ошибка %s подключения на ip адрес %s", std::strerror(error), hostBytes.constData());
        switch (error) {
        case ECONNREFUSED:
            m_failureReason = tr("Соединение отклонено: %1").arg(address());
            break;
        case ETIMEDOUT:
            m_failureReason = tr("Сервер %1 не отвечает").arg(address());
            break;
        case EINVAL:
            m_failureReason = tr("Неверный адрес сервера: %1").arg(address());
            break;
        case EHOSTUNREACH:
        case ENETUNREACH:
            m_failureReason = tr("Сервер %1 недоступен").arg(address());
            break;
        default:
            m_failureReason = tr("Не удалось подключиться к серверу %1 (%2)")
                                  .arg(address(), QString::fromLocal8Bit(std::strerror(error)));
        }
        m_socket.close();
        return false;
    }
    return true;
}

bool SshConnection::connectTo(const QString &host, const QString &port, const QString &user, const QString &password)
{
    disconnect();
    m_broken = false;
    m_brokenReason.clear();
    m_failureReason.clear();
    m_host = host;
    m_port = port;
    m_user = user;
    const int portNumber = port.toInt(nullptr, 10);
    if (!openSocket(host, portNumber))
        return false;
    if (!login(user, password, host, portNumber)) {
        m_session.reset();
        m_socket.close();
        return false;
    }
    m_password = password;
    setUpHealth();
    return true;
}

bool SshConnection::reconnect()
{
    if (m_host.isEmpty())
        return false;
    return connectTo(m_host, m_port, m_user, m_password);
}

bool SshConnection::login(const QString &user, const QString &password, const QString &host, int port)
{
    m_session.reset(libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr));
    if (!m_session) {
        traceMessage("Ошибка создания сессиии ssh2");
        m_failureReason = tr("Не удалось начать сеанс SSH");
        return false;
    }
    LIBSSH2_SESSION *session = m_session.get();
    libssh2_session_set_blocking(session, 1);
    libssh2_session_set_timeout(session, m_handshakeTimeoutMs);
    const auto silentOr = [this, session](const QString &otherwise) {
        return libssh2_session_last_errno(session) == LIBSSH2_ERROR_TIMEOUT
                   ? tr("Сервер %1 не отвечает").arg(address())
                   : otherwise;
    };

    KnownHosts knownHosts(m_knownHostsPath);
    const QByteArray preferred = knownHosts.preferredAlgorithms(session, host, port).toLatin1();
    if (!preferred.isEmpty())
        libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, preferred.constData());

    if (libssh2_session_handshake(session, m_socket.descriptor) != 0) {
        traceMessage("Ошибка рукопожатия ssh2");
        m_failureReason = silentOr(tr("Сервер %1 не отвечает как сервер SSH").arg(address()));
        return false;
    }

    switch (knownHosts.verify(session, host, port, m_prompt)) {
    case KnownHosts::Verdict::Known:
    case KnownHosts::Verdict::Accepted:
        break;
    case KnownHosts::Verdict::Changed:
        m_failureReason = tr("Ключ сервера %1 изменился: подключение прервано").arg(address());
        return false;
    case KnownHosts::Verdict::Refused:
        m_failureReason = tr("Ключ сервера %1 не принят").arg(address());
        return false;
    case KnownHosts::Verdict::Failed:
        traceMessage("Ошибка проверки ключа сервера ssh2");
        m_failureReason = tr("Не удалось проверить ключ сервера %1").arg(address());
        return false;
    }

    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    if (libssh2_userauth_password_ex(session, userBytes.constData(), unsigned(userBytes.size()),
                                     passwordBytes.constData(), unsigned(passwordBytes.size()), nullptr)
        != 0) {
        traceMessage("Ошибка авторизации ssh2");
        m_failureReason = silentOr(tr("Неверный пароль или имя пользователя"));
        return false;
    }
    return true;
}

void SshConnection::setUpHealth()
{
    LIBSSH2_SESSION *session = m_session.get();
    libssh2_session_set_timeout(session, long(m_timeoutMs));
    libssh2_keepalive_config(session, 0, keepAliveIntervalSeconds);

    // The kernel probes an idle connection and gives up on data the host does not
    // acknowledge within the same bound: a NAT box that silently forgot the
    // connection shows as a socket error without any traffic of ours.
    const int fd = m_socket.descriptor;
    const int on = 1;
    const int seconds = qMax(1, m_timeoutMs / 1000);
    const int interval = qMax(1, seconds / 3);
    const int probes = 3;
    const unsigned int userTimeout = unsigned(m_timeoutMs);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
    m_idleCheck.start();
}

bool SshConnection::noteFailure()
{
    if (m_broken)
        return true;
    if (!m_session)
        return false;
    const int error = libssh2_session_last_errno(m_session.get());
    if (!isConnectionFailure(error))
        return false;
    traceMessage("Соединение ssh потеряно: %s", lastErrorText().constData());
    if (error == LIBSSH2_ERROR_TIMEOUT || error == LIBSSH2_ERROR_SOCKET_TIMEOUT)
        markBroken(tr("Связь с сервером потеряна: сервер не отвечает %1 с").arg(qMax(1, m_timeoutMs / 1000)));
    else
        markBroken(tr("Связь с сервером потеряна: соединение разорвано"));
    return true;
}

QByteArray SshConnection::lastErrorText() const
{
    if (!m_session)
        return QByteArray();
    char *message = nullptr;
    libssh2_session_last_error(m_session.get(), &message, nullptr, 0);
    return message ? QByteArray(message) : QByteArray();
}

void SshConnection::markBroken(const QString &reason)
{
    if (m_broken)
        return;
    m_broken = true;
    m_brokenReason = reason;
    m_idleCheck.stop();
    // A call half done when the host went silent leaves the session in no state to
    // go on: with the socket shut, every later call fails at once instead of
    // waiting out the bound again, and freeing the handles costs nothing.
    if (m_socket.descriptor >= 0)
        ::shutdown(m_socket.descriptor, SHUT_RDWR);
    emit broken(reason);
}

void SshConnection::checkIdleSocket()
{
    if (!m_session || m_broken)
        return;
    char byte;
    const ssize_t peeked = ::recv(m_socket.descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0) {
        traceMessage("Соединение ssh закрыто сервером");
        markBroken(tr("Связь с сервером потеряна: соединение разорвано"));
        return;
    }
    if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        traceMessage("Соединение ssh потеряно: %s", std::strerror(errno));
        markBroken(errno == ETIMEDOUT
                       ? tr("Связь с сервером потеряна: сервер не отвечает %1 с").arg(qMax(1, m_timeoutMs / 1000))
                       : tr("Связь с сервером потеряна: соединение разорвано"));
        return;
    }
    int secondsToNext = 0;
    libssh2_keepalive_send(m_session.get(), &secondsToNext);
}
