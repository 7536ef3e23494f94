#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <type_traits>

#include "ssh/sshhandles.h"

class HostKeyPrompt;
class SharedSftp;

// One TCP connection and the SSH session on it: connected, host key checked,
// authenticated by password. Released in order: session disconnected and freed,
// then the socket closed. It belongs to one thread, which makes every libssh2
// call on it.
//
// It also owns the session's health. The session does not block inside libssh2:
// every call goes through call(), which waits for the socket itself. Progress is
// what the host sends, counted where libssh2 receives it, and while the session is
// up the host is asked for an answer every third of timeout() (the keep-alive),
// so a host that answers is alive however long a command stays silent, and a link
// that carries nothing for timeout() is dead, whatever runs or does not. Whoever sees
// a libssh2 call fail asks noteFailure(), which tells a failure of the connection
// (time-out, socket error, host gone) from one of the request (no such file,
// channel refused). The first connection failure marks the session broken: the
// socket is shut down at once, so that every later call on the session fails
// without waiting, and broken() is emitted once. reconnect() logs in again with
// the values of the last login.
class SshSession : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultTimeoutMs = 15000;

    SshSession(const QString &knownHostsPath, HostKeyPrompt &prompt, QObject *parent = nullptr);
    ~SshSession() override;
    SshSession(const SshSession &) = delete;
    SshSession &operator=(const SshSession &) = delete;

    // One connection try; on failure nothing stays open, the trace says why and
    // failureReason() says it to the user.
    bool connectTo(const QString &host, const QString &port, const QString &user, const QString &password);
    // A new connection with the values of the last one that succeeded.
    bool reconnect();
    void disconnect();
    // A private key file (OpenSSH's format) and its passphrase, tried when the host
    // offers public keys, after the SSH agent's identities; empty for none. For the
    // next connectTo().
    void setLoginKey(const QString &keyFile, const QString &passphrase);

    LIBSSH2_SESSION *session() const { return m_session.get(); }
    int socketDescriptor() const { return m_socket.descriptor; }
    // host:port of the last try.
    QString address() const;
    QString host() const { return m_host; }
    QString port() const { return m_port; }
    QString user() const { return m_user; }

    // The longest wait for the host without progress, for each step of logging in
    // as for everything after.
    void setTimeout(int ms);
    int timeout() const { return m_timeoutMs; }

    // Why the last connection try failed, in the user's words; empty after success.
    QString failureReason() const { return m_failureReason; }

    bool isConnected() const { return m_session && !m_broken; }
    bool isBroken() const { return m_broken; }
    QString brokenReason() const { return m_brokenReason; }

    // From any thread: every wait for the host ends now and fails, the session
    // broken; the next connection try waits again.
    void abortWaits() { *m_aborted = true; }
    // The flag abortWaits() sets, for whoever may outlive the session.
    std::shared_ptr<std::atomic_bool> abortFlag() const { return m_aborted; }

    // Four times a second on the session's thread while no call waits: reads what
    // the host sent while no job does (its own keep-alive checks are answered, a
    // close is seen), asks the host for an answer when one is due, and breaks the
    // session when the host has sent nothing for timeout(). False when bytes that
    // could not be read are left on the socket.
    bool checkHealth();
    // Everything the host sent so far, counted as libssh2 receives it: a job whose
    // data another job's call took off the socket is stepped when this moves.
    quint64 receipts() const { return m_receipts; }
    // The session's SFTP subsystem for reading files, lent to whoever reads one.
    SharedSftp &sftp() { return *m_sftp; }
    // A channel or the SFTP subsystem was let go, or the subsystem given back by
    // the last who held it; channelFreed() follows.
    void noteChannelFreed();
    void noteSftpReturned() { emit channelFreed(); }
    // The last channel was refused while the session held one other, or just after
    // it let one go: a host that allows one at a time, where a job may wait for
    // channelFreed(). Not so for a host whose limit is reached otherwise.
    bool channelRefused() const { return m_channelRefused; }
    // After a libssh2 call on this session failed: true when the connection
    // itself failed, which marks the session broken.
    bool noteFailure();
    // Owners that release the handle through this session.
    SshChannelPtr own(LIBSSH2_CHANNEL *channel)
    {
        noteChannelOpened(channel != nullptr);
        return SshChannelPtr(channel, SshChannelDeleter{this});
    }
    SftpSessionPtr own(LIBSSH2_SFTP *sftp)
    {
        noteChannelOpened(sftp != nullptr);
        return SftpSessionPtr(sftp, SftpSessionDeleter{this});
    }
    SftpHandlePtr own(LIBSSH2_SFTP_HANDLE *handle) { return SftpHandlePtr(handle, SftpHandleDeleter{this}); }

    // libssh2's own text for the last failure on the session.
    QByteArray lastErrorText() const;

    // One try of a libssh2 call that returns an int, for a step that never waits:
    // LIBSSH2_ERROR_EAGAIN when it would block (the step then waits for the host
    // and makes the same call again), its result otherwise.
    template <typename Call> int attempt(Call &&libssh2Call)
    {
        if (!m_session || m_broken)
            return LIBSSH2_ERROR_SOCKET_DISCONNECT;
        return int(libssh2Call());
    }

    // Makes one libssh2 call on the session and calls again while it would block,
    // waiting for the socket in between. A call that has waited timeout() without
    // hearing from the host fails (LIBSSH2_ERROR_TIMEOUT, or a null handle) and the
    // session is broken. Handles (pointer results) would block when null with
    // EAGAIN as the session's last error.
    template <typename Call> auto call(Call &&libssh2Call) -> decltype(libssh2Call())
    {
        using Result = decltype(libssh2Call());
        m_callStarted.restart();
        for (;;) {
            const Result result = libssh2Call();
            if constexpr (std::is_pointer_v<Result>) {
                if (result || !lastCallWouldBlock())
                    return result;
                if (!waitForSocket())
                    return nullptr;
            } else {
                if (!wouldBlock(long(result)))
                    return result;
                if (!waitForSocket())
                    return Result(timedOutResult());
            }
        }
    }

    // A libssh2 call that releases what it is given (a handle's close, the SFTP
    // shutdown, a channel's free), made through call(). libssh2 frees the thing only
    // when the call has ended, in success or failure, so one given up while it
    // waited is made once more: the session is broken then, its socket shut, and
    // the call ends at once.
    template <typename Release> int release(Release &&libssh2Release)
    {
        int last = 0;
        const int result = call([&] { return last = libssh2Release(); });
        return last == LIBSSH2_ERROR_EAGAIN ? libssh2Release() : result;
    }

signals:
    // The session stopped working; said once until the next connection.
    void broken(const QString &reason);
    // The session is about to be freed: release every handle opened on it now.
    void aboutToDisconnect();
    // On the session's thread: a channel was let go, so one refused may be had now.
    void channelFreed();

private:
    struct Socket {
        int descriptor = -1;
        ~Socket() { close(); }
        void close();
    };
    struct SessionDeleter {
        void operator()(LIBSSH2_SESSION *session) const;
    };

    static bool wouldBlock(long result);
    QString silenceReason() const;
    static long timedOutResult();
    bool lastCallWouldBlock() const;
    // Waits until the socket is ready for what the session waits for; false, the
    // session broken, when the host has sent nothing for timeout() since the call
    // began or since it last did.
    bool waitForSocket();
    // poll() in short slices, so that abortWaits() is heard; 0 when it was.
    int pollUnlessAborted(struct pollfd *waiting, qint64 timeoutMs);
    bool openSocket(const QString &host, int port);
    bool login(const QString &user, const QString &password, const QString &host, int port);
    bool authenticate(const QString &user, const QString &password);
    // Each returns true once logged in; on failure it adds why to failures.
    bool authenticateByAgent(const QByteArray &user, QStringList &failures);
    bool authenticateByKeyFile(const QByteArray &user, QStringList &failures);
    static void answerKeyboardPrompts(const char *name, int nameLength, const char *instruction,
                                      int instructionLength, int promptCount,
                                      const LIBSSH2_USERAUTH_KBDINT_PROMPT *prompts,
                                      LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses, void **abstract);
    void setUpHealth();
    void markBroken(const QString &reason);
    void noteChannelOpened(bool opened);
    static bool peerHasClosed(int descriptor);
    static ssize_t receive(libssh2_socket_t socket, void *buffer, size_t length, int flags, void **abstract);
    int keepAliveIntervalMs() const;
    bool hasSpokenWithin(qint64 ms) const;
    // Reads what the host sent through the SFTP subsystem's channel, whose error
    // stream nobody else reads; without it, only looks (false: bytes left unread).
    bool readUnasked();
    bool peekSocket();
    // The question whose answer keeps the session alive: a request on the SFTP
    // subsystem's channel that the host answers (with a refusal) and libssh2 takes
    // off the queue; without that channel, libssh2's global keep-alive.
    void askForAnswer();
    bool collectAnswer();
    // A request sent only whole: the socket has room for far more than it.
    bool canSendWhole() const;

    QString m_knownHostsPath;
    HostKeyPrompt &m_prompt;
    int m_timeoutMs = defaultTimeoutMs;
    QString m_host;
    QString m_port;
    QString m_user;
    QString m_password;
    QString m_keyFile;
    QString m_keyPassphrase;
    QString m_failureReason;
    // While keyboard-interactive runs: the password to answer with, and what else
    // the host asked.
    QByteArray m_keyboardPassword;
    QString m_hostQuestion;
    bool m_broken = false;
    // Logged in: a failure from here on breaks a session the user relies on.
    bool m_up = false;
    bool m_lastWaitTimedOut = false;
    const std::shared_ptr<std::atomic_bool> m_aborted = std::make_shared<std::atomic_bool>(false);
    QString m_brokenReason;
    quint64 m_receipts = 0;
    // What the host sent until the handshake ended, kept to tell why it failed.
    QByteArray m_handshakeBytes;
    bool m_keepingHandshake = false;
    bool m_closedByHost = false;
    QElapsedTimer m_callStarted;
    QElapsedTimer m_sinceReceipt;
    QElapsedTimer m_sinceAsked;
    bool m_answerAwaited = false;
    int m_openChannels = 0;
    QElapsedTimer m_sinceChannelFreed;
    bool m_channelRefused = false;
    std::unique_ptr<SharedSftp> m_sftp;
    // Declared after the socket so that it is released before the socket closes.
    Socket m_socket;
    std::unique_ptr<LIBSSH2_SESSION, SessionDeleter> m_session;
};
