#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "ssh/hostkeys.h"
#include "ssh/sshconnection.h"
#include "ssh/sshsession.h"

// A real OpenSSH server on 127.0.0.1 serving a fresh fixture folder as the
// recordings root /ATS/VOICE, started with scripts/exchange-host. Stopped by the
// destructor.
class ExchangeHost
{
public:
    ExchangeHost();
    ~ExchangeHost();

    // How the host lets the user in: "password" (the default), "keyboard-interactive"
    // (the password through PAM, the password method off) or "publickey" (only
    // authorized keys). Before start().
    void setAuthentication(const QString &method) { m_authentication = method; }
    // An sshd_config line, "Keyword value", that comes before the defaults, as a
    // deployment sets its host up (MaxSessions 1, ClientAliveInterval 2). Before start().
    void addOption(const QString &line) { m_options << line; }
    // The test user's login shell, which runs every command of a session: bash, say,
    // which reads ~/.bashrc for commands over ssh. Before start().
    void setShell(const QString &path) { m_shell = path; }
    // Lets the public key (a line of an .pub file) log in as the test user.
    bool authorizeKey(const QByteArray &publicKey);
    bool start();
    void stop();

    quint16 port() const { return m_port; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString user() const { return QStringLiteral("atsuser"); }
    QString password() const { return m_password; }
    QString stateDir() const { return m_state.path(); }
    // The pid of the listening sshd; its children serve the sessions.
    qint64 sshdPid() const;

    // The local folder that the host sees as /ATS/VOICE.
    QString fixturePath() const { return m_fixture.path(); }
    // Adds a directory or file below the recordings root, owned by the test user
    // so that the host may delete it. A size without content makes a sparse file.
    bool addDirectory(const QString &relativePath);
    bool addFile(const QString &relativePath, const QByteArray &content);
    bool addSparseFile(const QString &relativePath, qint64 size);
    bool exists(const QString &relativePath) const;

    // Runs a shell command on the test machine as root; returns its exit code.
    static int run(const QString &command, QByteArray *output = nullptr);

private:
    bool handOver(const QString &path);

    QTemporaryDir m_state;
    QTemporaryDir m_fixture;
    quint16 m_port = 0;
    QString m_password;
    QString m_authentication = QStringLiteral("password");
    QStringList m_options;
    QString m_shell = QStringLiteral("/bin/sh");
    bool m_running = false;
};

// Accepts every host key; for tests that are not about host keys.
class TrustingPrompt : public HostKeyPrompt
{
public:
    bool acceptUnknownKey(const QString &, int, const QString &, const QString &) override { return true; }
    void warnChangedKey(const QString &, int, const QString &, const QString &) override {}
};

// An authenticated session on the exchange host with its own known-hosts file.
class TestSession
{
public:
    explicit TestSession(const ExchangeHost &host);
    // Through another port of this machine that leads to the host (a relay's).
    TestSession(const ExchangeHost &host, quint16 port);
    bool isConnected() const { return m_connection.session() != nullptr; }
    LIBSSH2_SESSION *session() const { return m_connection.session(); }
    SshSession &connection() { return m_connection; }

private:
    QTemporaryDir m_dir;
    TrustingPrompt m_prompt;
    SshSession m_connection;
};

// A logged-in connection to the exchange host as the program has it, its session on
// a thread of its own; the constructor waits for the login.
class TestConnection
{
public:
    explicit TestConnection(const ExchangeHost &host);
    // Through another port of this machine that leads to the host (a relay's).
    TestConnection(const ExchangeHost &host, quint16 port);
    bool isConnected() const { return m_connection.isConnected(); }
    SshConnection &connection() { return m_connection; }
    // Runs the work on the session's thread, for tests that look at the session.
    void onSession(const std::function<void(SshSession &)> &work) { m_connection.runBlocking(work); }

private:
    QTemporaryDir m_dir;
    TrustingPrompt m_prompt;
    SshConnection m_connection;
};

// A free TCP port on 127.0.0.1 at the time of asking.
quint16 freeLoopbackPort();
