#include "ssh/sshconnection.h"

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "ssh/hostkeys.h"
#include "ssh/sharedsftp.h"
#include "ssh/sshsession.h"
#include "ssh/sshworker.h"

namespace {
// How long a closing window lets the session end politely, and then how long it
// waits for waits given up; past both, the session's thread is left to end by
// itself (a name lookup cannot be interrupted), and the window goes.
const unsigned long closeGraceMs = 500;
const unsigned long abortGraceMs = 300;
} // namespace

// Asks the user's prompt on the user-interface thread for the login that runs on
// the session's thread, which waits for the answer; a login given up stops the
// wait.
class SshConnection::PromptBridge : public HostKeyPrompt
{
public:
    PromptBridge(HostKeyPrompt &prompt, PostedCallReceiver *uiContext)
        : m_prompt(prompt)
        , m_uiContext(uiContext)
    {}

    bool acceptUnknownKey(const QString &host, int port, const QString &keyType, const QString &fingerprint) override
    {
        return ask([=](HostKeyPrompt &prompt) { return prompt.acceptUnknownKey(host, port, keyType, fingerprint); });
    }
    void warnChangedKey(const QString &host, int port, const QString &keyType, const QString &fingerprint) override
    {
        ask([=](HostKeyPrompt &prompt) {
            prompt.warnChangedKey(host, port, keyType, fingerprint);
            return false;
        });
    }

    // From any thread: answers every question open now, and later ones, with no.
    void giveUp() { m_givenUp = true; }
    void goOn() { m_givenUp = false; }

private:
    template <typename Question> bool ask(Question question)
    {
        if (m_givenUp)
            return false;
        // Shared with the posted call, which may run after a given-up question
        // has returned.
        const auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> answered = answer->get_future();
        HostKeyPrompt *prompt = &m_prompt;
        postTo(m_uiContext, [prompt, question, answer] { answer->set_value(question(*prompt)); });
        while (answered.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (m_givenUp)
                return false;
        }
        return answered.get();
    }

    HostKeyPrompt &m_prompt;
    PostedCallReceiver *m_uiContext;
    std::atomic_bool m_givenUp{false};
};

// One login on the session's thread: a connection try, or a reconnect with the
// values of the last login.
class SshConnection::LoginJob : public SshJob
{
    Q_OBJECT

public:
    LoginJob(const QString &host, const QString &port, const QString &user, const QString &password,
             const QString &keyFile, const QString &keyPassphrase, int timeoutMs)
        : m_host(host)
        , m_port(port)
        , m_user(user)
        , m_password(password)
        , m_keyFile(keyFile)
        , m_keyPassphrase(keyPassphrase)
        , m_timeoutMs(timeoutMs)
    {}
    explicit LoginJob(int timeoutMs)
        : m_again(true)
        , m_timeoutMs(timeoutMs)
    {}

signals:
    void ended(bool succeeded, const QString &reason);

protected:
    Next step(SshSession &session) override
    {
        session.setTimeout(m_timeoutMs);
        if (!m_again)
            session.setLoginKey(m_keyFile, m_keyPassphrase);
        const bool succeeded = m_again ? session.reconnect() : session.connectTo(m_host, m_port, m_user, m_password);
        emit ended(succeeded, session.failureReason());
        // Ready for the first Play; a host without SFTP still lists and deletes.
        if (succeeded)
            session.sftp().start();
        return Next::Done;
    }

private:
    bool m_again = false;
    QString m_host;
    QString m_port;
    QString m_user;
    QString m_password;
    QString m_keyFile;
    QString m_keyPassphrase;
    int m_timeoutMs;
};

SshConnection::SshConnection(const QString &knownHostsPath, HostKeyPrompt &prompt, QObject *parent)
    : PostedCallReceiver(parent)
    , m_knownHostsPath(knownHostsPath)
    , m_hostKeyPrompt(prompt)
    , m_prompt(std::make_shared<PromptBridge>(prompt, this))
    , m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("ssh"));
    m_worker = new SshWorker(knownHostsPath, *m_prompt);
    m_abortWaits = m_worker->session().abortFlag();
    m_worker->moveToThread(m_thread);
    connect(&m_worker->session(), &SshSession::broken, this, &SshConnection::sessionBroken, Qt::QueuedConnection);
    m_thread->start();
}

SshConnection::~SshConnection()
{
    // The worker lets go of the session in order on its own thread. A question
    // nobody will answer ends at once; a wait for a host that does not answer ends
    // soon after. A login still held here is let go first: its job is deleted on the
    // session's thread, which must still be running to do it.
    m_prompt->giveUp();
    if (m_login) {
        m_login->cancel();
        m_login.reset();
    }
    SshWorker *worker = m_worker;
    QThread *thread = m_thread;
    // The bridge lives as long as the worker that asks through it.
    postTo(worker, [worker, thread, bridge = m_prompt] {
        delete worker;
        thread->quit();
    });
    bool ended = thread->wait(closeGraceMs);
    if (!ended) {
        *m_abortWaits = true;
        ended = thread->wait(abortGraceMs);
    }
    if (ended) {
        delete thread;
        return;
    }
    // Stuck where nothing can reach it: the thread ends by itself and is then let go.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

void SshConnection::setTimeout(int ms)
{
    m_timeoutMs = qMax(ms, 1000);
    SshWorker *worker = m_worker;
    const int timeout = m_timeoutMs;
    postTo(worker, [worker, timeout] { worker->session().setTimeout(timeout); });
}

QString SshConnection::address() const
{
    return QStringLiteral("%1:%2").arg(m_host, m_port);
}

void SshConnection::connectTo(const QString &host, const QString &port, const QString &user, const QString &password)
{
    m_host = host;
    m_port = port;
    m_user = user;
    startLogin(SshJob::make<LoginJob>(host, port, user, password, m_keyFile, m_keyPassphrase, m_timeoutMs));
}

void SshConnection::reconnect()
{
    startLogin(SshJob::make<LoginJob>(m_timeoutMs));
}

void SshConnection::startLogin(const std::shared_ptr<LoginJob> &job)
{
    cancelConnecting();
    m_connecting = true;
    m_connected = false;
    m_failureReason.clear();
    m_prompt->goOn();
    m_login = job;
    connect(job.get(), &LoginJob::ended, this, [this, login = job.get()](bool succeeded, const QString &reason) {
        if (m_login.get() == login)
            loginEnded(succeeded, reason);
    });
    start(job);
}

void SshConnection::cancelConnecting()
{
    if (!m_connecting)
        return;
    // The try goes on to its end on the session's thread, without waiting.
    m_login->disconnect(this);
    m_login->cancel();
    m_login.reset();
    m_prompt->giveUp();
    *m_abortWaits = true;
    SshWorker *worker = m_worker;
    postTo(worker, [worker] { worker->session().disconnect(); });
    loginEnded(false, tr("Подключение отменено"));
}

void SshConnection::disconnectFromHost()
{
    cancelConnecting();
    m_connected = false;
    SshWorker *worker = m_worker;
    postTo(worker, [worker] { worker->session().disconnect(); });
}

void SshConnection::loginEnded(bool succeeded, const QString &reason)
{
    m_connecting = false;
    m_login.reset();
    m_connected = succeeded;
    if (succeeded) {
        m_broken = false;
        m_brokenReason.clear();
        m_failureReason.clear();
        emit connected();
    } else {
        m_failureReason = reason;
        emit connectFailed(reason);
    }
}

void SshConnection::sessionBroken(const QString &reason)
{
    if (m_connecting || m_broken)
        return;
    m_connected = false;
    m_broken = true;
    m_brokenReason = reason;
    emit broken(reason);
}

void SshConnection::runBlocking(const std::function<void(SshSession &)> &work)
{
    SshWorker *worker = m_worker;
    std::promise<void> done;
    postTo(worker, [worker, &work, &done] {
        work(worker->session());
        done.set_value();
    });
    done.get_future().wait();
}

void SshConnection::start(const std::shared_ptr<SshJob> &job)
{
    job->moveToThread(m_thread);
    SshWorker *worker = m_worker;
    postTo(worker, [worker, job] { worker->add(job); });
}

#include "sshconnection.moc"
