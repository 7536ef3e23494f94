#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

#include "ssh/handover.h"
#include "ssh/sshjob.h"

class HostKeyPrompt;
class SshSession;
class SshWorker;

// The connection to the exchange host as the user-interface thread sees it. The
// SSH session itself lives on a thread of its own (SshWorker, SshSession) that
// makes every libssh2 call; this side only asks and is told. Logging in is a
// request too: connectTo() returns at once and connected() or connectFailed()
// follows. Work on the session is an SshJob handed to start().
//
// The session's health is kept here for the window: isConnected() from a
// successful login until the session breaks (broken(), said once) or is
// disconnected.
class SshConnection : public PostedCallReceiver
{
    Q_OBJECT

public:
    static constexpr int defaultTimeoutMs = 15000;

    // The prompt is asked on this thread, while the login waits for the answer.
    SshConnection(const QString &knownHostsPath, HostKeyPrompt &prompt, QObject *parent = nullptr);
    ~SshConnection() override;
    SshConnection(const SshConnection &) = delete;
    SshConnection &operator=(const SshConnection &) = delete;

    // What another connection made like this one is made with.
    QString knownHostsPath() const { return m_knownHostsPath; }
    HostKeyPrompt &hostKeyPrompt() const { return m_hostKeyPrompt; }

    // The longest wait for the host without progress, for each step of logging in
    // as for everything after.
    void setTimeout(int ms);
    int timeout() const { return m_timeoutMs; }

    // A private key file and its passphrase for the next connectTo(), tried after
    // the SSH agent's identities when the host offers public keys; empty for none.
    void setLoginKey(const QString &keyFile, const QString &passphrase)
    {
        m_keyFile = keyFile;
        m_keyPassphrase = passphrase;
    }

    // One connection try; connected() or connectFailed() follows.
    void connectTo(const QString &host, const QString &port, const QString &user, const QString &password);
    // A new connection with the values of the last one that succeeded.
    void reconnect();
    // Gives up the try in progress at once; connectFailed() follows.
    void cancelConnecting();
    void disconnectFromHost();

    bool isConnecting() const { return m_connecting; }
    bool isConnected() const { return m_connected; }
    bool isBroken() const { return m_broken; }
    QString brokenReason() const { return m_brokenReason; }
    // Why the last connection try failed, in the user's words; empty after success.
    QString failureReason() const { return m_failureReason; }
    // host:port of the last try.
    QString address() const;
    QString host() const { return m_host; }
    QString port() const { return m_port; }
    QString user() const { return m_user; }

    // Runs the job on the session's thread. The job must have been made with
    // SshJob::make and have no parent; connect to its signals before.
    void start(const std::shared_ptr<SshJob> &job);

    // For tests that look at the session itself: runs the work on the session's
    // thread and waits for it. The program's own work is always a job.
    void runBlocking(const std::function<void(SshSession &)> &work);

signals:
    void connected();
    void connectFailed(const QString &reason);
    // The session stopped working; said once until the next connection.
    void broken(const QString &reason);

private:
    class LoginJob;
    class PromptBridge;

    void startLogin(const std::shared_ptr<LoginJob> &job);
    void loginEnded(bool succeeded, const QString &reason);
    void sessionBroken(const QString &reason);

    const QString m_knownHostsPath;
    HostKeyPrompt &m_hostKeyPrompt;
    // Shared with the session's thread, which may outlive this side (a name lookup
    // that does not return).
    std::shared_ptr<PromptBridge> m_prompt;
    std::shared_ptr<std::atomic_bool> m_abortWaits;
    QThread *m_thread;
    SshWorker *m_worker = nullptr;
    int m_timeoutMs = defaultTimeoutMs;
    QString m_host;
    QString m_port;
    QString m_keyFile;
    QString m_keyPassphrase;
    QString m_user;
    bool m_connecting = false;
    bool m_connected = false;
    bool m_broken = false;
    QString m_brokenReason;
    QString m_failureReason;
    std::shared_ptr<LoginJob> m_login;
};
