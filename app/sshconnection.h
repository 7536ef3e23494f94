#pragma once

#include <QString>

#include <memory>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
class HostKeyPrompt;

// One TCP connection and the SSH session on it: connected, host key checked,
// authenticated by password. Released in order: session disconnected and freed,
// then the socket closed.
class SshConnection
{
public:
    SshConnection(const QString &knownHostsPath, HostKeyPrompt &prompt);
    ~SshConnection();
    SshConnection(const SshConnection &) = delete;
    SshConnection &operator=(const SshConnection &) = delete;

    // One connection try; on failure nothing stays open and the trace says why.
    bool connectTo(const QString &host, const QString &port, const QString &user, const QString &password);
    void disconnect();

    LIBSSH2_SESSION *session() const { return m_session.get(); }
    int socketDescriptor() const { return m_socket.descriptor; }

    // Bounds for reaching the host and logging in, so that a silent host cannot
    // hold the login dialog for ever. The session itself runs without time-out.
    void setLoginTimeouts(int connectMs, int handshakeMs);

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

    QString m_knownHostsPath;
    HostKeyPrompt &m_prompt;
    int m_connectTimeoutMs = 15000;
    int m_handshakeTimeoutMs = 30000;
    // Declared after the socket so that it is released before the socket closes.
    Socket m_socket;
    std::unique_ptr<LIBSSH2_SESSION, SessionDeleter> m_session;
};
