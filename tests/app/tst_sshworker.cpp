// The session's worker and its jobs: which job is stepped when, with jobs of the
// test's own, on a real exchange host where they need one.
#include <QtTest>

#include <libssh2.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

#include "ssh/remotecommand.h"
#include "ssh/remotelisting.h"
#include "ssh/sshconnection.h"
#include "ssh/sshjob.h"
#include "ssh/sshsession.h"
#include "tests/common/exchangehost.h"

namespace {
// Which job took each step, in order.
class StepLog
{
public:
    void add(const QString &name)
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        m_names << name;
    }
    QStringList names() const
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        return m_names;
    }

private:
    mutable std::mutex m_lock;
    QStringList m_names;
};

// Takes a number of steps, logging each, then ends.
class CountedJob : public SshJob
{
public:
    CountedJob(StepLog &log, const QString &name, int steps, int priority)
        : m_log(log)
        , m_name(name)
        , m_steps(steps)
        , m_priority(priority)
    {}
    int priority() const override { return m_priority; }

protected:
    Next step(SshSession &) override
    {
        m_log.add(m_name);
        return --m_steps > 0 ? Next::Step : Next::Done;
    }

private:
    StepLog &m_log;
    QString m_name;
    int m_steps;
    int m_priority;
};

// Holds the session's thread in its one step until let go, so that the jobs
// started meanwhile are all ready at once.
class GateJob : public SshJob
{
public:
    explicit GateJob(std::shared_future<void> open)
        : m_open(std::move(open))
    {}

protected:
    Next step(SshSession &) override
    {
        m_open.wait();
        return Next::Done;
    }

private:
    std::shared_future<void> m_open;
};

// Waits for the host for ever, or for something else (Idle).
class WaitingJob : public SshJob
{
public:
    explicit WaitingJob(Next waitingFor)
        : m_waitingFor(waitingFor)
    {}
    std::atomic_bool finishedOnItsThread{false};

protected:
    Next step(SshSession &) override { return m_waitingFor; }
    void finish(SshSession &) override { finishedOnItsThread = QThread::currentThread() == thread(); }

private:
    Next m_waitingFor;
};

// Runs a command that takes the host a while, in one step that waits for it: its
// calls take whatever else the host sends off the socket.
class BlockingCommandJob : public SshJob
{
public:
    explicit BlockingCommandJob(const QString &command)
        : m_command(command)
    {}

protected:
    Next step(SshSession &session) override
    {
        RemoteCommand(session, m_command).run();
        return Next::Done;
    }

private:
    QString m_command;
};
} // namespace

class TestSshWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playbackGoesFirst();
    void cancelIsTakenDuringAWait_data();
    void cancelIsTakenDuringAWait();
    void dataAnotherJobReceivedIsRead();

private:
    ExchangeHost m_host;
};

void TestSshWorker::initTestCase()
{
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
}

// Of the jobs ready together, the one of the highest priority takes every step
// until it ends; equals take turns.
void TestSshWorker::playbackGoesFirst()
{
    TestConnection session(m_host);
    QVERIFY(session.isConnected());
    StepLog log;
    std::promise<void> open;
    auto gate = SshJob::make<GateJob>(open.get_future().share());
    session.connection().start(gate);
    auto first = SshJob::make<CountedJob>(log, QStringLiteral("listing"), 3, 0);
    auto second = SshJob::make<CountedJob>(log, QStringLiteral("copy"), 3, 0);
    auto playback = SshJob::make<CountedJob>(log, QStringLiteral("playback"), 3, 100);
    QSignalSpy ended(playback.get(), &SshJob::finished);
    QSignalSpy firstEnded(first.get(), &SshJob::finished);
    QSignalSpy secondEnded(second.get(), &SshJob::finished);
    for (const auto &job : {std::static_pointer_cast<SshJob>(first), std::static_pointer_cast<SshJob>(second),
                            std::static_pointer_cast<SshJob>(playback)})
        session.connection().start(job);
    QTest::qWait(100);
    open.set_value();
    QTRY_VERIFY(!ended.isEmpty() && !firstEnded.isEmpty() && !secondEnded.isEmpty());
    const QStringList steps = log.names();
    QCOMPARE(steps.mid(0, 3), (QStringList{QStringLiteral("playback"), QStringLiteral("playback"), QStringLiteral("playback")}));
    const QStringList rest = steps.mid(3);
    QCOMPARE(rest.size(), 6);
    QCOMPARE(rest.count(QStringLiteral("listing")), 3);
    for (int i = 1; i < rest.size(); ++i)
        QVERIFY2(rest.at(i) != rest.at(i - 1), qPrintable(rest.join(QLatin1Char(' '))));
}

void TestSshWorker::cancelIsTakenDuringAWait_data()
{
    QTest::addColumn<int>("waitingFor");
    QTest::addRow("the host") << int(SshJob::Next::WaitForHost);
    QTest::addRow("something else") << int(SshJob::Next::Idle);
}

// A job that waits, for a host that sends nothing or for anything else, ends as
// soon as it is cancelled, its handles let go on the session's thread.
void TestSshWorker::cancelIsTakenDuringAWait()
{
    QFETCH(int, waitingFor);
    TestConnection session(m_host);
    QVERIFY(session.isConnected());
    auto job = SshJob::make<WaitingJob>(SshJob::Next(waitingFor));
    // Noted on the session's thread itself: the end may come before this thread
    // would start waiting for it.
    std::atomic<qint64> endedAfterMs{-1};
    QElapsedTimer clock;
    connect(job.get(), &SshJob::finished, job.get(), [&] { endedAfterMs = clock.elapsed(); }, Qt::DirectConnection);
    session.connection().start(job);
    QTest::qWait(300);
    QCOMPARE(endedAfterMs.load(), qint64(-1));
    clock.start();
    job->cancel();
    QTRY_VERIFY_WITH_TIMEOUT(endedAfterMs >= 0, 5000);
    QVERIFY2(endedAfterMs < 200, qPrintable(QString::number(endedAfterMs)));
    QVERIFY(job->finishedOnItsThread);
}

// A listing whose output arrives while another job's call waits for the host is
// read at once, not at the next thing the host sends.
void TestSshWorker::dataAnotherJobReceivedIsRead()
{
    TestConnection session(m_host);
    QVERIFY(session.isConnected());
    // The host is asked for an answer only every 20 s: what was received steps it.
    session.connection().setTimeout(60000);
    auto listing = SshJob::make<RemoteListing>(QStringLiteral("sleep 1; echo listed"));
    QSignalSpy listed(listing.get(), &RemoteListing::listed);
    auto blocking = SshJob::make<BlockingCommandJob>(QStringLiteral("sleep 4"));
    QSignalSpy blockingEnded(blocking.get(), &SshJob::finished);
    session.connection().start(listing);
    QTest::qWait(200);
    session.connection().start(blocking);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(blockingEnded.wait(10000));
    // Far inside the minute after which only the session's own keep-alive would
    // have stepped it again.
    QVERIFY(!listed.isEmpty() || listed.wait(15000));
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(listed.first().first().toStringList(), QStringList{QStringLiteral("listed")});
}

QTEST_MAIN(TestSshWorker)
#include "tst_sshworker.moc"
