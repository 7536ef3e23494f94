#include "ssh/sshsession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libssh2.h>

#include "ssh/handshakereason.h"
#include "ssh/hostkeys.h"
#include "ssh/sharedsftp.h"
#include "ssh/trace.h"

namespace {
const char disconnectText[] = "Normal Shutdown, Thank you for playing";
// The request the host is asked to answer: a channel's environment variable, which
// no host sets on a subsystem already running, so the answer is a refusal.
const char aliveVariable[] = "DARADORIRAV_ALIVE";
const int slotReleaseGraceMs = 3000;
const int slotRetryMs = 200;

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
    , m_sftp(std::make_unique<SharedSftp>(*this))
{}

SshSession::~SshSession()
{
    disconnect();
}

void SshSession::setTimeout(int ms)
{
    m_timeoutMs = qMax(ms, 1000);
    if (m_session) {
        setUpHealth();
        // A shorter bound counts from now: the host was asked for answers at the
        // pace of the longer one until now.
        m_sinceReceipt.start();
    }
}

QString SshSession::address() const
{
    // An IPv6 address is bracketed, or its port would read as part of it.
    const QString host = m_host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(m_host) : m_host;
    return QStringLiteral("%1:%2").arg(host, m_port);
}

void SshSession::disconnect()
{
    if (m_session)
        emit aboutToDisconnect();
    m_sftp->drop();
    m_answerAwaited = false;
    m_session.reset();
    m_openChannels = 0;
    m_socket.close();
    m_up = false;
}

namespace {
// Connects the socket without blocking, waiting until the deadline at most; the
// errno of the failure, or 0.
int connectWithin(int descriptor, const addrinfo &address, const QDeadlineTimer &deadline,
                  const std::function<int(pollfd *, qint64)> &poll)
{
    const int flags = fcntl(descriptor, F_GETFL, 0);
    fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    int error = 0;
    if (::connect(descriptor, address.ai_addr, address.ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd waiting{descriptor, POLLOUT, 0};
            const int ready = poll(&waiting, qMax<qint64>(deadline.remainingTime(), 0));
            socklen_t length = sizeof error;
            if (ready == 0)
                error = ETIMEDOUT;
            else if (ready < 0)
                error = errno;
            else if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
    }
    fcntl(descriptor, F_SETFL, flags);
    return error;
}
} // namespace

// The host may be a name, which is looked up, or an IPv4 or IPv6 address; every
// address it has is tried in turn, all within the one bound.
bool SshSession::openSocket(const QString &host, int port)
{
    const QByteArray hostBytes = host.toUtf8();
    int error = 0;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> found(nullptr, &freeaddrinfo);
    // A port above 65535 would wrap round in the 16-bit field and reach another service.
    if (port <= 0 || port > 65535 || hostBytes.isEmpty()) {
        error = EINVAL;
    } else {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *list = nullptr;
        const int lookup = getaddrinfo(hostBytes.constData(), QByteArray::number(port).constData(), &hints, &list);
        found.reset(list);
        if (lookup != 0) {
            traceMessage("Ошибка %s подключения на ip адрес %s", gai_strerror(lookup), hostBytes.constData());
            m_failureReason = lookup == EAI_NONAME || lookup == EAI_NODATA
                                  ? tr("Сервер %1 не найден").arg(address())
                                  : tr("Не удалось найти адрес сервера %1 (%2)")
                                        .arg(address(), QString::fromLocal8Bit(gai_strerror(lookup)));
            return false;
        }
    }
    const QDeadlineTimer deadline(m_timeoutMs);
    const auto poll = [this](pollfd *waiting, qint64 timeoutMs) { return pollUnlessAborted(waiting, timeoutMs); };
    if (!error)
        error = EHOSTUNREACH; // a name with no address at all
    for (const addrinfo *candidate = found.get(); candidate; candidate = candidate->ai_next) {
        m_socket.close();
        m_socket.descriptor = ::socket(candidate->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        error = m_socket.descriptor < 0 ? errno : connectWithin(m_socket.descriptor, *candidate, deadline, poll);
        if (!error)
            return true;
        if (deadline.hasExpired() || *m_aborted)
            break;
    }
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

void SshSession::setLoginKey(const QString &keyFile, const QString &passphrase)
{
    m_keyFile = keyFile;
    m_keyPassphrase = passphrase;
}

bool SshSession::reconnect()
{
    if (m_host.isEmpty())
        return false;
    return connectTo(m_host, m_port, m_user, m_password);
}

bool SshSession::login(const QString &user, const QString &password, const QString &host, int port)
{
    // The session's abstract pointer leads the keyboard-interactive answers here.
    m_session.reset(libssh2_session_init_ex(nullptr, nullptr, nullptr, this));
    if (!m_session) {
        traceMessage("Ошибка создания сессиии ssh2");
        m_failureReason = tr("Не удалось начать сеанс SSH");
        return false;
    }
    LIBSSH2_SESSION *session = m_session.get();
    m_sinceReceipt.start();
    libssh2_session_callback_set(session, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void *>(&SshSession::receive));
    // Every call waits in call(), so each step is bounded by time without progress.
    libssh2_session_set_blocking(session, 0);
    const auto silentOr = [this](const QString &otherwise) {
        return m_lastWaitTimedOut ? tr("Сервер %1 не отвечает").arg(address()) : otherwise;
    };

    KnownHosts knownHosts(m_knownHostsPath);
    const QByteArray preferred = knownHosts.preferredAlgorithms(session, host, port).toLatin1();
    if (!preferred.isEmpty())
        libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, preferred.constData());

    m_handshakeBytes.clear();
    m_closedByHost = false;
    m_keepingHandshake = true;
    const int handshake = call([&] { return libssh2_session_handshake(session, m_socket.descriptor); });
    m_keepingHandshake = false;
    if (handshake != 0) {
        traceMessage("Ошибка рукопожатия ssh2: %s", lastErrorText().constData());
        const QString reason = HandshakeReason::explain(
            m_handshakeBytes, m_closedByHost || peerHasClosed(m_socket.descriptor), HandshakeReason::Offer::of(session));
        m_handshakeBytes.clear();
        m_failureReason = !reason.isEmpty() && !m_lastWaitTimedOut
                              ? reason
                              : silentOr(tr("Сервер %1 не отвечает как сервер SSH").arg(address()));
        return false;
    }
    m_handshakeBytes.clear();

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

    if (!authenticate(user, password)) {
        traceMessage("Ошибка авторизации ssh2");
        if (m_failureReason.isEmpty())
            m_failureReason = silentOr(tr("Неверный пароль или имя пользователя"));
        return false;
    }
    return true;
}

// The password goes by the password method where the host offers it, and as the
// answer to the host's password prompt where it offers keyboard-interactive (PAM)
// instead, or refused the password method.
bool SshSession::authenticate(const QString &user, const QString &password)
{
    LIBSSH2_SESSION *session = m_session.get();
    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    const char *offered = call([&] {
        return static_cast<const char *>(libssh2_userauth_list(session, userBytes.constData(), unsigned(userBytes.size())));
    });
    // Asking is itself a try of the method "none", which a host may accept.
    if (!offered)
        return libssh2_userauth_authenticated(session) != 0;
    const QStringList methods = QString::fromLatin1(offered).split(QLatin1Char(','), Qt::SkipEmptyParts);

    // Keys first, as OpenSSH's client tries them: the agent's, then the file.
    QStringList keyFailures;
    if (methods.contains(QLatin1String("publickey"))) {
        if (authenticateByAgent(userBytes, keyFailures) || authenticateByKeyFile(userBytes, keyFailures))
            return true;
        if (m_lastWaitTimedOut || m_broken)
            return false;
    }
    const bool passwordOffered =
        methods.contains(QLatin1String("password")) || methods.contains(QLatin1String("keyboard-interactive"));
    if (!passwordOffered && !keyFailures.isEmpty()) {
        m_failureReason = tr("Вход по ключу не удался: %1").arg(keyFailures.join(QStringLiteral("; ")));
        return false;
    }

    // Said of each method tried: the password refused, and why the keys were.
    const auto refused = [&] {
        if (!keyFailures.isEmpty() && m_failureReason.isEmpty() && !m_lastWaitTimedOut && !m_broken)
            m_failureReason = tr("Неверный пароль или имя пользователя; вход по ключу не удался: %1")
                                  .arg(keyFailures.join(QStringLiteral("; ")));
        return false;
    };
    if (methods.contains(QLatin1String("password"))) {
        const int result = call([&] {
            return libssh2_userauth_password_ex(session, userBytes.constData(), unsigned(userBytes.size()),
                                                passwordBytes.constData(), unsigned(passwordBytes.size()), nullptr);
        });
        if (result == 0)
            return true;
        if (m_lastWaitTimedOut || result != LIBSSH2_ERROR_AUTHENTICATION_FAILED)
            return false;
    }
    if (methods.contains(QLatin1String("keyboard-interactive"))) {
        m_hostQuestion.clear();
        m_keyboardPassword = passwordBytes;
        const int result = call([&] {
            return libssh2_userauth_keyboard_interactive_ex(session, userBytes.constData(), unsigned(userBytes.size()),
                                                            &SshSession::answerKeyboardPrompts);
        });
        m_keyboardPassword.fill('\0');
        m_keyboardPassword.clear();
        if (result == 0)
            return true;
        if (!m_hostQuestion.isEmpty() && !m_lastWaitTimedOut)
            m_failureReason = tr("Сервер спрашивает то, на что у программы нет ответа: %1").arg(m_hostQuestion);
        return refused();
    }
    if (!methods.contains(QLatin1String("password")))
        m_failureReason = tr("Сервер не принимает вход по паролю (он предлагает: %1)").arg(methods.join(QStringLiteral(", ")));
    return refused();
}

// The identities of a running SSH agent, one after another.
bool SshSession::authenticateByAgent(const QByteArray &user, QStringList &failures)
{
    if (qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK"))
        return false;
    LIBSSH2_SESSION *session = m_session.get();
    const std::unique_ptr<LIBSSH2_AGENT, void (*)(LIBSSH2_AGENT *)> agent(libssh2_agent_init(session), [](LIBSSH2_AGENT *a) {
        libssh2_agent_disconnect(a);
        libssh2_agent_free(a);
    });
    if (!agent || libssh2_agent_connect(agent.get()) != 0 || libssh2_agent_list_identities(agent.get()) != 0) {
        failures << tr("агент SSH недоступен");
        return false;
    }
    libssh2_agent_publickey *identity = nullptr;
    int tried = 0;
    while (libssh2_agent_get_identity(agent.get(), &identity, identity) == 0) {
        ++tried;
        if (call([&] { return libssh2_agent_userauth(agent.get(), user.constData(), identity); }) == 0)
            return true;
        if (m_lastWaitTimedOut)
            return false;
    }
    if (tried > 0)
        failures << tr("сервер не принял ни один ключ агента SSH");
    return false;
}

// The key file the user chose. Like OpenSSH, a private key that another user owns
// or others may read is not used; a link is judged by the file it leads to.
bool SshSession::authenticateByKeyFile(const QByteArray &user, QStringList &failures)
{
    if (m_keyFile.isEmpty())
        return false;
    const QFileInfo file(m_keyFile);
    if (!file.isReadable()) {
        failures << tr("файл ключа %1 не читается").arg(m_keyFile);
        return false;
    }
    struct stat target {};
    if (::stat(QFile::encodeName(m_keyFile).constData(), &target) != 0 || target.st_uid != ::geteuid()) {
        failures << tr("файл ключа %1 принадлежит другому пользователю").arg(m_keyFile);
        return false;
    }
    if (target.st_mode & (S_IRWXG | S_IRWXO)) {
        failures << tr("файл ключа %1 доступен не только владельцу").arg(m_keyFile);
        return false;
    }
    const QByteArray path = QFile::encodeName(m_keyFile);
    const QByteArray passphrase = m_keyPassphrase.toUtf8();
    const int result = call([&] {
        return libssh2_userauth_publickey_fromfile_ex(m_session.get(), user.constData(), unsigned(user.size()), nullptr,
                                                      path.constData(),
                                                      passphrase.isEmpty() ? nullptr : passphrase.constData());
    });
    if (result == 0)
        return true;
    if (result == LIBSSH2_ERROR_FILE)
        failures << tr("ключ %1 не прочитан: неверная фраза-пароль или формат").arg(m_keyFile);
    else
        failures << tr("сервер не принял ключ %1").arg(m_keyFile);
    return false;
}

// Answers a single prompt that asks for the password, with echo off, with the
// password; any other question of the host is kept to be shown to the user and
// left unanswered, which fails the login.
void SshSession::answerKeyboardPrompts(const char *, int, const char *, int, int promptCount,
                                       const LIBSSH2_USERAUTH_KBDINT_PROMPT *prompts,
                                       LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses, void **abstract)
{
    auto *self = static_cast<SshSession *>(*abstract);
    if (promptCount == 0)
        return;
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(prompts[0].text), int(prompts[0].length)).trimmed();
    const bool asksPassword = promptCount == 1 && !prompts[0].echo
                              && (text.contains(QLatin1String("password"), Qt::CaseInsensitive)
                                  || text.contains(QStringLiteral("пароль"), Qt::CaseInsensitive));
    if (!asksPassword) {
        QStringList questions;
        for (int i = 0; i < promptCount; ++i)
            questions << QString::fromUtf8(reinterpret_cast<const char *>(prompts[i].text), int(prompts[i].length))
                             .trimmed();
        self->m_hostQuestion = questions.join(QLatin1Char(' '));
        return;
    }
    // The library frees the answer with the allocator it was given: the C one.
    const QByteArray &password = self->m_keyboardPassword;
    responses[0].text = static_cast<char *>(std::malloc(size_t(password.size()) + 1));
    if (!responses[0].text)
        return;
    std::memcpy(responses[0].text, password.constData(), size_t(password.size()) + 1);
    responses[0].length = unsigned(password.size());
}

void SshSession::setUpHealth()
{
    // Only where no channel answers: libssh2's own global request, answered too.
    libssh2_keepalive_config(m_session.get(), 1, unsigned(qMax(1, keepAliveIntervalMs() / 1000)));
    m_sinceAsked.invalidate();
    m_answerAwaited = false;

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
}

// A third of the time-out, so that two answers may be late before the host counts
// as gone: a second or more from the time-out of 3 s up, less below it, where a
// second would let a live host count as silent.
int SshSession::keepAliveIntervalMs() const
{
    return m_timeoutMs / 3;
}

// The host closed or reset the connection, though libssh2 may have failed on its
// own send first and never read.
bool SshSession::peerHasClosed(int descriptor)
{
    char byte = 0;
    const ssize_t peeked = ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && (errno == ECONNRESET || errno == EPIPE));
}

ssize_t SshSession::receive(libssh2_socket_t socket, void *buffer, size_t length, int flags, void **abstract)
{
    const ssize_t received = ::recv(socket, buffer, length, flags);
    if (received < 0)
        return -errno;
    auto *self = static_cast<SshSession *>(*abstract);
    if (received > 0) {
        ++self->m_receipts;
        self->m_sinceReceipt.start();
    }
    if (self->m_keepingHandshake) {
        // The version line and the first key-exchange message, sent in the clear.
        const int mostKeptBytes = 64 * 1024;
        self->m_closedByHost = self->m_closedByHost || received == 0 || received == -ECONNRESET;
        if (received > 0 && self->m_handshakeBytes.size() < mostKeptBytes)
            self->m_handshakeBytes.append(static_cast<const char *>(buffer), int(received));
    }
    return received;
}

bool SshSession::hasSpokenWithin(qint64 ms) const
{
    return m_sinceReceipt.isValid() && !m_sinceReceipt.hasExpired(ms);
}

bool SshSession::checkHealth()
{
    if (!m_session || m_broken || !m_up)
        return true;
    const bool drained = readUnasked();
    if (m_broken)
        return true;
    if (m_answerAwaited)
        collectAnswer();
    if (!m_answerAwaited && !(m_sinceAsked.isValid() && !m_sinceAsked.hasExpired(keepAliveIntervalMs()))
        && canSendWhole())
        askForAnswer();
    if (!m_broken && !hasSpokenWithin(m_timeoutMs)) {
        traceMessage("Соединение ssh потеряно: сервер не отвечает");
        markBroken(silenceReason());
    }
    return drained;
}

bool SshSession::readUnasked()
{
    LIBSSH2_CHANNEL *channel = m_sftp->channel();
    if (!channel)
        return peekSocket();
    char block[1024];
    ssize_t received = 0;
    do
        received = libssh2_channel_read_ex(channel, 1, block, sizeof block);
    while (received > 0);
    if (received < 0 && received != LIBSSH2_ERROR_EAGAIN)
        noteFailure();
    return true;
}

bool SshSession::peekSocket()
{
    char byte;
    const ssize_t peeked = ::recv(m_socket.descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0) {
        traceMessage("Соединение ssh закрыто сервером");
        markBroken(tr("Связь с сервером потеряна: соединение разорвано"));
        return true;
    }
    if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        traceMessage("Соединение ssh потеряно: %s", std::strerror(errno));
        markBroken(errno == ETIMEDOUT ? silenceReason() : tr("Связь с сервером потеряна: соединение разорвано"));
        return true;
    }
    // What waits unread was sent by a host that is there, maybe for a job.
    if (peeked > 0) {
        ++m_receipts;
        m_sinceReceipt.start();
    }
    return peeked <= 0;
}

void SshSession::askForAnswer()
{
    m_sinceAsked.start();
    LIBSSH2_CHANNEL *channel = m_sftp->channel();
    if (!channel) {
        int secondsToNext = 0;
        libssh2_keepalive_send(m_session.get(), &secondsToNext);
        return;
    }
    m_answerAwaited = true;
    collectAnswer();
}

bool SshSession::collectAnswer()
{
    LIBSSH2_CHANNEL *channel = m_sftp->channel();
    if (!channel) {
        m_answerAwaited = false;
        return true;
    }
    static const char value[] = "1";
    const int result = libssh2_channel_setenv_ex(channel, aliveVariable, sizeof aliveVariable - 1, value,
                                                 sizeof value - 1);
    if (result == LIBSSH2_ERROR_EAGAIN)
        return false;
    m_answerAwaited = false;
    // A refusal is the answer expected; only a failure of the link counts.
    if (result != 0 && result != LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED)
        noteFailure();
    return true;
}

bool SshSession::canSendWhole() const
{
    // Writable means a third of the send buffer free, far more than a request.
    pollfd writable{m_socket.descriptor, POLLOUT, 0};
    return poll(&writable, 1, 0) == 1 && (writable.revents & POLLOUT);
}

void SshSession::noteChannelOpened(bool opened)
{
    if (opened) {
        ++m_openChannels;
        m_channelRefused = false;
        return;
    }
    if (!m_session || libssh2_session_last_errno(m_session.get()) != LIBSSH2_ERROR_CHANNEL_FAILURE) {
        m_channelRefused = false;
        return;
    }
    // A host lets go of a channel's slot only once the process behind it has
    // ended, a little after the close: a refusal just after one was let go is
    // tried again shortly.
    const bool justFreed = m_sinceChannelFreed.isValid() && !m_sinceChannelFreed.hasExpired(slotReleaseGraceMs);
    // One held and one refused: a host that allows one at a time.
    m_channelRefused = m_openChannels == 1 || (m_openChannels == 0 && justFreed);
    if (m_openChannels == 0 && justFreed)
        QTimer::singleShot(slotRetryMs, this, [this] { emit channelFreed(); });
}

void SshSession::noteChannelFreed()
{
    if (m_openChannels > 0)
        --m_openChannels;
    m_sinceChannelFreed.start();
    emit channelFreed();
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
        // The bound runs from the call's start or the last thing the host sent.
        qint64 quiet = m_callStarted.elapsed();
        if (m_sinceReceipt.isValid())
            quiet = qMin(quiet, m_sinceReceipt.elapsed());
        const qint64 left = m_timeoutMs - quiet;
        // A long wait asks the host for an answer on the way.
        const qint64 slice = m_up ? qMin<qint64>(left, keepAliveIntervalMs()) : left;
        const int ready = left > 0 ? pollUnlessAborted(&waiting, slice) : 0;
        if (ready == 0 && !*m_aborted && m_up && slice < left) {
            if (m_answerAwaited)
                collectAnswer();
            else if (canSendWhole())
                askForAnswer();
            continue;
        }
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

void SshChannelDeleter::operator()(LIBSSH2_CHANNEL *channel) const
{
    session->call([&] { return libssh2_channel_close(channel); });
    session->release([&] { return libssh2_channel_free(channel); });
    session->noteChannelFreed();
}

void SftpSessionDeleter::operator()(LIBSSH2_SFTP *sftp) const
{
    session->release([&] { return libssh2_sftp_shutdown(sftp); });
    session->noteChannelFreed();
}

void SftpHandleDeleter::operator()(LIBSSH2_SFTP_HANDLE *handle) const
{
    session->release([&] { return libssh2_sftp_close_handle(handle); });
}
