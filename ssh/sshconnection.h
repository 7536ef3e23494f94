#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
class HostKeyPrompt;

// One TCP connection and the SSH session on it: connected, host key checked,
// authenticated by password. Released in order: session disconnected and freed,
// then the socket closed.
//
// It also owns the session's health. Every wait for the host is bounded by
// timeout(): a libssh2 call that hears nothing from the host for that long fails.
// Whoever sees a libssh2 call fail asks noteFailure(), which tells a failure of
// the connection (time-out, socket error, host gone) from one of the request (no
// such file, channel refused). The first connection failure marks the session
// broken: the socket is shut down at once, so that every later call on the
// session fails without waiting, and broken() is emitted once. reconnect() logs
// in again with the values of the last login.
class SshConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultTimeoutMs = 15000;

    SshConnection(const QString &knownHostsPath, HostKeyPrompt &prompt, QObject *parent = nullptr);
    ~SshConnection() override;
    SshConnection(const SshConnection &) = delete;
    SshConnection &operator=(const SshConnection &) = delete;

    // One connection try; on failure nothing stays open, the trace says why and
    // failureReason() says it to the user.
    bool connectTo(const QString &host, const QString &port, const QString &user, const QString &password);
    // A new connection with the values of the last one that succeeded.
    bool reconnect();
    void disconnect();

    LIBSSH2_SESSION *session() const { return m_session.get(); }
    int socketDescriptor() const { return m_socket.descriptor; }
    // host:port of the last try.
    QString address() const;
    QString host() const { return m_host; }
    QString port() const { return m_port; }
    QString user() const { return m_user; }

    // Bounds for reaching the host and logging in, so that a silent host cannot
    // hold the login dialog for ever.
    void setLoginTimeouts(int connectMs, int handshakeMs);
    // The longest wait for the host once logged in.
    void setTimeout(int ms);
    int timeout() const { return m_timeoutMs; }

    // Why the last connection try failed, in the user's words; empty after success.
    QString failureReason() const { return m_failureReason; }

    bool isConnected() const { return m_session && !m_broken; }
    bool isBroken() const { return m_broken; }
    QString brokenReason() const { return m_brokenReason; }

    // After a libssh2 call on this session failed: true when the connection
    // itself failed, which marks the session broken.
    bool noteFailure();
    // libssh2's own text for the last failure on the session.
    QByteArray lastErrorText() const;

signals:
    // The session stopped working; said once until the next connection.
    void broken(const QString &reason);
    // The session is about to be freed: release every handle opened on it now.
    void aboutToDisconnect();

private:
    struct Socket {
        int descriptor = -1;
        ~Socket() { close(); }
        void close();
    };
    struct SessionDeleter {
        void operator()(LIBSSH2_SESSION *session) const;
    };

    bool openSocket(const QString &host, int port);
    bool login(const QString &user, const QString &password, const QString &host, int port);
    void setUpHealth();
    void markBroken(const QString &reason);
    void checkIdleSocket();

    QString m_knownHostsPath;
    HostKeyPrompt &m_prompt;
    int m_connectTimeoutMs = 15000;
    int m_handshakeTimeoutMs = 30000;
    int m_timeoutMs = defaultTimeoutMs;
    QString m_host;
    QString m_port;
    QString m_user;
    QString m_password;
    QString m_failureReason;
    bool m_broken = false;
    QString m_brokenReason;
    // Looks at the socket while the program is idle, so that a host that went away
    // is noticed before the user's next action has to wait for it.
    QTimer m_idleCheck;
    // Declared after the socket so that it is released before the socket closes.
    Socket m_socket;
    std::unique_ptr<LIBSSH2_SESSION, SessionDeleter> m_session;
};
