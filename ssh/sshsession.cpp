#include "ssh/sshsession.h"

#include <QDir>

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

// Why a known-hosts file that was not read whole refuses the connection.
QString unreadableKnownHostsReason(const KnownHosts &knownHosts, const QString &address)
{
    const KnownHosts::Damage &damage = knownHosts.damage();
    const QString path = QDir::toNativeSeparators(knownHosts.filePath());
    if (damage.line == 0)
        return SshSession::tr("Не удалось прочитать файл известных ключей %1 (%2): подключение к %3 прервано")
            .arg(path, damage.error, address);
    if (!damage.marker.isEmpty())
        return SshSession::tr("Файл известных ключей %1, строка %2: пометка %3 не поддерживается, подключение к %4 "
                              "прервано")
            .arg(path, QString::number(damage.line), damage.marker, address);
    return SshSession::tr("Файл известных ключей %1 повреждён в строке %2: подключение к %3 прервано")
        .arg(path, QString::number(damage.line), address);
}
} // namespace

void SshSession::Socket::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

void SshSession::SessionDeleter::operator()(LIBSSH2_SESSION *session) const
{
    // The last two calls may wait once more, each bounded by the socket's own
    // time-out; a broken session has its socket shut and waits for nothing.
    libssh2_session_set_blocking(session, 1);
    libssh2_session_set_timeout(session, 2000);
    libssh2_session_disconnect_ex(session, SSH_DISCONNECT_BY_APPLICATION, disconnectText, "");
    libssh2_session_free(session);
}

SshSession::SshSession(const QString &knownHostsPath, HostKeyPrompt &prompt, QObject *parent)
    : QObject(parent)
    , m_knownHostsPath(knownHostsPath)
    , m_prompt(prompt)
{
    // A child, so that it moves with the session to the thread that owns it.
    m_idleCheck.setParent(this);
    m_idleCheck.setInterval(idleCheckIntervalMs);
    connect(&m_idleCheck, &QTimer::timeout, this, &SshSession::checkIdleSocket);
}

SshSession::~SshSession()
{
    disconnect();
}

void SshSession::setTimeout(int ms)
{
    m_timeoutMs = qMax(ms, 1000);
    if (m_session)
        setUpHealth();
}

QString SshSession::address() const
{
    return QStringLiteral("%1:%2").arg(m_host, m_port);
}

void SshSession::disconnect()
{
    m_idleCheck.stop();
    if (m_session)
        emit aboutToDisconnect();
    m_session.reset();
    m_socket.close();
    m_up = false;
}

bool SshSession::openSocket(const QString &host, int port)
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
                const int ready = pollUnlessAborted(&waiting, m_timeoutMs);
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

bool SshSession::connectTo(const QString &host, const QString &port, const QString &user, const QString &password)
{
    disconnect();
    m_broken = false;
    m_lastWaitTimedOut = false;
    *m_aborted = false;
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
    m_up = true;
    setUpHealth();
    return true;
}

bool SshSession::reconnect()
{
    if (m_host.isEmpty())
        return false;
    return connectTo(m_host, m_port, m_user, m_password);
}

bool SshSession::login(const QString &user, const QString &password, const QString &host, int port)
{
    m_session.reset(libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr));
    if (!m_session) {
        traceMessage("Ошибка создания сессиии ssh2");
        m_failureReason = tr("Не удалось начать сеанс SSH");
        return false;
    }
    LIBSSH2_SESSION *session = m_session.get();
    // Every call waits in call(), so each step is bounded by time without progress.
    libssh2_session_set_blocking(session, 0);
    const auto silentOr = [this](const QString &otherwise) {
        return m_lastWaitTimedOut ? tr("Сервер %1 не отвечает").arg(address()) : otherwise;
    };

    KnownHosts knownHosts(m_knownHostsPath);
    const QByteArray preferred = knownHosts.preferredAlgorithms(session, host, port).toLatin1();
    if (!preferred.isEmpty())
        libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, preferred.constData());

    if (call([&] { return libssh2_session_handshake(session, m_socket.descriptor); }) != 0) {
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
    case KnownHosts::Verdict::Unreadable:
        m_failureReason = unreadableKnownHostsReason(knownHosts, address());
        traceMessage("%s", m_failureReason.toUtf8().constData());
        return false;
    case KnownHosts::Verdict::Failed:
        traceMessage("Ошибка проверки ключа сервера ssh2");
        m_failureReason = tr("Не удалось проверить ключ сервера %1").arg(address());
        return false;
    }

    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    if (call([&] {
            return libssh2_userauth_password_ex(session, userBytes.constData(), unsigned(userBytes.size()),
                                                passwordBytes.constData(), unsigned(passwordBytes.size()), nullptr);
        })
        != 0) {
        traceMessage("Ошибка авторизации ssh2");
        m_failureReason = silentOr(tr("Неверный пароль или имя пользователя"));
        return false;
    }
    return true;
}

void SshSession::setUpHealth()
{
    LIBSSH2_SESSION *session = m_session.get();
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

bool SshSession::wouldBlock(long result)
{
    return result == LIBSSH2_ERROR_EAGAIN;
}

long SshSession::timedOutResult()
{
    return LIBSSH2_ERROR_TIMEOUT;
}

bool SshSession::lastCallWouldBlock() const
{
    return m_session && libssh2_session_last_errno(m_session.get()) == LIBSSH2_ERROR_EAGAIN;
}

QString SshSession::silenceReason() const
{
    return tr("Связь с сервером потеряна: сервер не отвечает %1 с").arg(qMax(1, m_timeoutMs / 1000));
}

int SshSession::pollUnlessAborted(pollfd *waiting, qint64 timeoutMs)
{
    const int slice = 100;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (*m_aborted)
            return 0;
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return 0;
        const int ready = poll(waiting, 1, int(qMin<qint64>(left, slice)));
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return ready;
    }
}

void SshSession::markSilent()
{
    if (!m_session || m_broken)
        return;
    traceMessage("Соединение ssh потеряно: сервер не отвечает");
    markBroken(silenceReason());
}

bool SshSession::waitForSocket()
{
    if (m_broken || !m_session || m_socket.descriptor < 0)
        return false;
    const int directions = libssh2_session_block_directions(m_session.get());
    pollfd waiting{m_socket.descriptor, 0, 0};
    if (directions & LIBSSH2_SESSION_BLOCK_INBOUND)
        waiting.events |= POLLIN;
    if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
        waiting.events |= POLLOUT;
    if (!waiting.events)
        waiting.events = POLLIN;
    for (;;) {
        const qint64 left = m_timeoutMs - m_sinceProgress.elapsed();
        const int ready = left > 0 ? pollUnlessAborted(&waiting, left) : 0;
        if (ready == 0 && *m_aborted) {
            markBroken(tr("Связь с сервером прервана"));
            return false;
        }
        // A login that fails says so in its own words.
        if (ready == 0) {
            m_lastWaitTimedOut = true;
            if (m_up)
                traceMessage("Соединение ssh потеряно: сервер не отвечает");
            markBroken(silenceReason());
            return false;
        }
        if (ready < 0) {
            if (m_up)
                traceMessage("Соединение ssh потеряно: %s", std::strerror(errno));
            markBroken(tr("Связь с сервером потеряна: соединение разорвано"));
            return false;
        }
        // The host sent something, or took what was sent: the call goes on.
        m_sinceProgress.restart();
        return true;
    }
}

bool SshSession::noteFailure()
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
        markBroken(silenceReason());
    else
        markBroken(tr("Связь с сервером потеряна: соединение разорвано"));
    return true;
}

QByteArray SshSession::lastErrorText() const
{
    if (!m_session)
        return QByteArray();
    char *message = nullptr;
    libssh2_session_last_error(m_session.get(), &message, nullptr, 0);
    return message ? QByteArray(message) : QByteArray();
}

void SshSession::markBroken(const QString &reason)
{
    if (m_broken)
        return;
    m_broken = true;
    m_brokenReason = reason;
    m_idleCheck.stop();
    const bool wasUp = m_up;
    m_up = false;
    // A call half done when the host went silent leaves the session in no state to
    // go on: with the socket shut, every later call fails at once instead of
    // waiting out the bound again, and freeing the handles costs nothing.
    if (m_socket.descriptor >= 0)
        ::shutdown(m_socket.descriptor, SHUT_RDWR);
    if (wasUp)
        emit broken(reason);
}

void SshSession::checkIdleSocket()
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
        markBroken(errno == ETIMEDOUT ? silenceReason() : tr("Связь с сервером потеряна: соединение разорвано"));
        return;
    }
    int secondsToNext = 0;
    libssh2_keepalive_send(m_session.get(), &secondsToNext);
}

void SshChannelDeleter::operator()(LIBSSH2_CHANNEL *channel) const
{
    session->call([&] { return libssh2_channel_close(channel); });
    session->release([&] { return libssh2_channel_free(channel); });
}

void SftpSessionDeleter::operator()(LIBSSH2_SFTP *sftp) const
{
    session->release([&] { return libssh2_sftp_shutdown(sftp); });
}

void SftpHandleDeleter::operator()(LIBSSH2_SFTP_HANDLE *handle) const
{
    session->release([&] { return libssh2_sftp_close_handle(handle); });
}
