// Whether the host is there, told by what it answers: a real exchange host, as
// deployments set theirs up, behind a real relay that goes silent; the program's
// main window on it as the user has it.
#include <QtTest>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QUdpSocket>

#include <libssh2.h>
#include <sndfile.h>

#include <memory>

#include <sched.h>
#include <sys/mount.h>

#include "browser/qtdaradorirav.h"
#include "player/waveformmodel.h"
#include "player/waveformview.h"
#include "tests/common/exchangehost.h"
#include "tests/common/faultrelay.h"
#include "tests/player/recordings.h"

namespace {
// Short, so that the test is quick; the program's own default is 15 s.
const int timeoutMs = 3000;
// A silent link is found within the time-out, a keep-alive's interval and a second;
// the rest is allowance for a loaded machine.
const qint64 silenceBoundMs = timeoutMs + timeoutMs / 3 + 1000 + 2000;

QString recordingName(int number)
{
    return QStringLiteral("18_06_22-14_05_33@60_201_%1.wav").arg(number, 5, 10, QLatin1Char('0'));
}

// One main window on a session to the host, through a relay when asked.
struct Scene {
    FaultRelay relay;
    std::unique_ptr<TestConnection> session;
    std::unique_ptr<QTDaraDorirav> window;
    int brokenCount = 0;
    QElapsedTimer sinceBroken;

    bool open(const ExchangeHost &host, bool throughRelay)
    {
        if (throughRelay) {
            if (!relay.start(host.port()))
                return false;
            session = std::make_unique<TestConnection>(host, relay.port());
        } else {
            session = std::make_unique<TestConnection>(host);
        }
        if (!session->isConnected())
            return false;
        session->connection().setTimeout(timeoutMs);
        QObject::connect(&session->connection(), &SshConnection::broken, [this] {
            ++brokenCount;
            sinceBroken.start();
        });
        window = std::make_unique<QTDaraDorirav>(&session->connection(), host.address());
        QSignalSpy refreshed(window.get(), &QTDaraDorirav::tableRefreshed);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), 5000))
            return false;
        if (refreshed.isEmpty() && !refreshed.wait(20000))
            return false;
        return refreshed.first().first().toBool() || (qWarning("%s", qPrintable(status())), false);
    }

    template <typename T> T *widget(const char *name) const { return window->findChild<T *>(QLatin1String(name)); }
    QTableWidget *table() const { return widget<QTableWidget>("tableWidget"); }
    QWidget *banner() const { return widget<QWidget>("connectionBanner"); }
    QPushButton *button(const char *name) const { return widget<QPushButton>(name); }
    QString status() const { return window->statusBar()->currentMessage(); }

    bool choose(const QString &directory)
    {
        auto *box = widget<QComboBox>("comboBoxPath");
        const int index = box->findText(directory);
        if (index < 0)
            return false;
        QSignalSpy refreshed(window.get(), &QTDaraDorirav::tableRefreshed);
        box->setCurrentIndex(index);
        return refreshed.wait(20000) && refreshed.first().first().toBool();
    }

    // Plays the first row of the directory and waits for its sound.
    bool playFirstOf(const QString &directory)
    {
        if (!choose(directory) || table()->rowCount() < 1)
            return false;
        table()->selectRow(0);
        QTest::mouseClick(button("playButton"), Qt::LeftButton);
        QElapsedTimer clock;
        clock.start();
        while (!status().startsWith(QStringLiteral("Проигрывается файл:")) && clock.elapsed() < 10000)
            QTest::qWait(20);
        return status().startsWith(QStringLiteral("Проигрывается файл:"));
    }
};
} // namespace

class TestHostLiveness : public QObject
{
    Q_OBJECT

public:
    // Name lookups of this process ask a server on 127.0.0.53 that the test makes
    // answer nothing.
    static bool lookupsGoToBlackHole;

private slots:
    void initTestCase();
    void silentLinkIsFound_data();
    void silentLinkIsFound();
    void silentCommandOnALiveHost_data();
    void silentCommandOnALiveHost();
    void hostThatChecksItsClients();
    void hostThatAllowsOneChannel();
    void closingWhileANameLookupHangs();

private:
    static void addRecordings(ExchangeHost &host);
    void makeFindSlow(const ExchangeHost &host, int seconds);

    ExchangeHost m_host;
};

void TestHostLiveness::addRecordings(ExchangeHost &host)
{
    const QByteArray minute =
        Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, Recordings::tone(8000 * 60, 1));
    QVERIFY(host.addFile(QStringLiteral("play/") + recordingName(1), minute));
    for (int i = 0; i < 5; ++i)
        QVERIFY(host.addFile(QStringLiteral("other/") + recordingName(i + 10), QByteArray(4096, 'x')));
}

void TestHostLiveness::initTestCase()
{
    QVERIFY(libssh2_init(0) == 0);
    addRecordings(m_host);
    QVERIFY(m_host.start());
}

// find on the host takes its time while the flag file exists: a cold archive.
void TestHostLiveness::makeFindSlow(const ExchangeHost &host, int seconds)
{
    const QString flag = host.stateDir() + QStringLiteral("/slow");
    QFile wrapper(host.stateDir() + QStringLiteral("/bin/find"));
    QVERIFY(QDir().mkpath(host.stateDir() + QStringLiteral("/bin")));
    QVERIFY(wrapper.open(QIODevice::WriteOnly | QIODevice::Truncate));
    wrapper.write(QStringLiteral("#!/bin/sh\n[ -e '%1' ] && sleep %2\nexec /usr/bin/find \"$@\"\n")
                      .arg(flag)
                      .arg(seconds)
                      .toUtf8());
    wrapper.close();
    QVERIFY(wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                   | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    QFile(flag).open(QIODevice::WriteOnly);
}

void TestHostLiveness::silentLinkIsFound_data()
{
    QTest::addColumn<QString>("when");
    for (const char *when : {"idle", "playing", "before a click"})
        QTest::addRow("%s", when) << QString::fromLatin1(when);
}

// The link goes silent: whatever runs or does not, the banner comes within the
// time-out of the silence, not at the next need for data.
void TestHostLiveness::silentLinkIsFound()
{
    QFETCH(QString, when);
    Scene scene;
    QVERIFY(scene.open(m_host, true));
    const bool playing = when == QLatin1String("playing");
    if (playing) {
        QVERIFY(scene.playFirstOf(QStringLiteral("/play")));
        // Read whole for its waveform, as it is at once on this link.
        QTRY_VERIFY_WITH_TIMEOUT(scene.widget<WaveformView>("waveformView")->model()->isComplete(), 10000);
    } else if (when == QLatin1String("before a click"))
        QVERIFY(scene.choose(QStringLiteral("/play")));
    scene.relay.pause();
    QVERIFY(scene.relay.waitForFault(5000) > 0);
    QElapsedTimer clock;
    clock.start();
    if (when == QLatin1String("before a click")) {
        scene.table()->selectRow(0);
        QTest::mouseClick(scene.button("playButton"), Qt::LeftButton);
    }
    QTRY_VERIFY_WITH_TIMEOUT(scene.banner()->isVisible(), int(silenceBoundMs + 5000));
    QVERIFY2(clock.elapsed() <= silenceBoundMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(scene.brokenCount, 1);
    // A recording that has all arrived plays on without the host.
    QCOMPARE(scene.button("playButton")->isChecked(), playing);
}

void TestHostLiveness::silentCommandOnALiveHost_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::addRow("waited for") << false;
    QTest::addRow("cancelled") << true;
}

// A listing whose command prints nothing for four times the time-out, on a host
// that answers its keep-alives: the window says how long the host has been at it,
// the rows come, and no banner; «Отмена» ends the wait and the session goes on.
void TestHostLiveness::silentCommandOnALiveHost()
{
    QFETCH(bool, cancelled);
    Scene scene;
    QVERIFY(scene.open(m_host, true));
    makeFindSlow(m_host, 4 * timeoutMs / 1000);
    QSignalSpy refreshed(scene.window.get(), &QTDaraDorirav::tableRefreshed);
    auto *box = scene.widget<QComboBox>("comboBoxPath");
    box->setCurrentIndex(box->findText(QStringLiteral("/other")));
    QTRY_VERIFY_WITH_TIMEOUT(scene.status().startsWith(QStringLiteral("Сервер выполняет команду… ")), 2 * timeoutMs);
    QVERIFY(scene.button("cancelWorkButton")->isVisible());
    if (cancelled) {
        QTest::mouseClick(scene.button("cancelWorkButton"), Qt::LeftButton);
        QTRY_VERIFY(!scene.button("cancelWorkButton")->isVisible());
        QFile::remove(m_host.stateDir() + QStringLiteral("/slow"));
        QVERIFY(scene.choose(QStringLiteral("/play")));
    } else {
        QVERIFY(refreshed.wait(8 * timeoutMs));
        QFile::remove(m_host.stateDir() + QStringLiteral("/slow"));
        QVERIFY(refreshed.first().first().toBool());
        QCOMPARE(scene.table()->rowCount(), 5);
    }
    QVERIFY(!scene.banner()->isVisible());
    QCOMPARE(scene.brokenCount, 0);
}

// A host that drops clients which do not answer its checks (every 2 s, one
// unanswered is enough): an idle session stays, a recording of a minute plays
// whole, and when the host does drop the session it shows at once.
void TestHostLiveness::hostThatChecksItsClients()
{
    ExchangeHost host;
    host.addOption(QStringLiteral("ClientAliveInterval 2"));
    host.addOption(QStringLiteral("ClientAliveCountMax 1"));
    addRecordings(host);
    QVERIFY(host.start());
    Scene scene;
    QVERIFY(scene.open(host, false));
    QTest::qWait(10000);
    QCOMPARE(scene.brokenCount, 0);
    QVERIFY(scene.choose(QStringLiteral("/other")));
    QCOMPARE(scene.table()->rowCount(), 5);

    QSignalSpy ended(scene.window.get(), &QTDaraDorirav::playListEnded);
    QVERIFY(scene.playFirstOf(QStringLiteral("/play")));
    QVERIFY(ended.wait(75000));
    QCOMPARE(scene.brokenCount, 0);
    QVERIFY(scene.window->playPosition() == 0);

    // The sshd that serves the session goes; the listener stays.
    QCOMPARE(ExchangeHost::run(QStringLiteral("pkill -TERM -P %1").arg(host.sshdPid())), 0);
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(scene.banner()->isVisible(), 5000);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

// A host that allows one channel at a time (MaxSessions 1): the listing of another
// folder waits while a recording plays, says so, and comes when it is stopped;
// playing and listing then go on taking turns.
void TestHostLiveness::hostThatAllowsOneChannel()
{
    ExchangeHost host;
    host.addOption(QStringLiteral("MaxSessions 1"));
    addRecordings(host);
    QVERIFY(host.start());
    Scene scene;
    const bool opened = scene.open(host, false);
    if (!opened) {
        QFile log(host.stateDir() + QStringLiteral("/sshd.log"));
        log.open(QIODevice::ReadOnly);
        qWarning("%s", log.readAll().right(3000).constData());
    }
    QVERIFY(opened);
    QVERIFY(scene.playFirstOf(QStringLiteral("/play")));

    QSignalSpy refreshed(scene.window.get(), &QTDaraDorirav::tableRefreshed);
    auto *box = scene.widget<QComboBox>("comboBoxPath");
    box->setCurrentIndex(box->findText(QStringLiteral("/other")));
    QTRY_VERIFY(scene.status().startsWith(QStringLiteral("Список ждёт конца воспроизведения")));
    QVERIFY(refreshed.isEmpty());
    QVERIFY(scene.button("playButton")->isChecked());
    QTest::mouseClick(scene.button("playButton"), Qt::LeftButton);
    QVERIFY(refreshed.wait(10000));
    QVERIFY(refreshed.first().first().toBool());
    QCOMPARE(scene.table()->rowCount(), 5);

    QVERIFY(scene.playFirstOf(QStringLiteral("/play")));
    QTest::mouseClick(scene.button("playButton"), Qt::LeftButton);
    QTRY_VERIFY(!scene.button("playButton")->isChecked());
    refreshed.clear();
    QTest::mouseClick(scene.button("refreshButton"), Qt::LeftButton);
    QVERIFY(refreshed.wait(10000));
    QVERIFY(refreshed.first().first().toBool());
    QCOMPARE(scene.brokenCount, 0);
}

// The connection goes within a second while its thread is stuck in a name lookup
// that nothing can interrupt.
void TestHostLiveness::closingWhileANameLookupHangs()
{
    if (!lookupsGoToBlackHole)
        QSKIP("name lookups could not be led to a silent server here");
    QUdpSocket blackHole;
    QVERIFY(blackHole.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
    QTemporaryDir dir;
    TrustingPrompt prompt;
    auto connection = std::make_unique<SshConnection>(dir.filePath(QStringLiteral("known_hosts")), prompt);
    QSignalSpy failed(connection.get(), &SshConnection::connectFailed);
    connection->connectTo(QStringLiteral("exchange.example"), QStringLiteral("22"), QStringLiteral("atsuser"),
                          QStringLiteral("secret"));
    QTRY_VERIFY(blackHole.hasPendingDatagrams());
    QVERIFY(failed.isEmpty());
    QElapsedTimer clock;
    clock.start();
    connection.reset();
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
}

bool TestHostLiveness::lookupsGoToBlackHole = false;

namespace {
// This process, in a mount namespace of its own, reads a resolv.conf that names
// 127.0.0.53, waiting long for an answer; before any thread starts.
bool leadLookupsToBlackHole()
{
    const QByteArray conf = QByteArray("/tmp/tst_hostliveness-resolv.") + QByteArray::number(getpid());
    FILE *file = std::fopen(conf.constData(), "w");
    if (!file)
        return false;
    std::fputs("nameserver 127.0.0.53\noptions timeout:30 attempts:1\n", file);
    std::fclose(file);
    const bool led = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                     && mount(conf.constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    std::remove(conf.constData());
    return led;
}
} // namespace

int main(int argc, char *argv[])
{
    TestHostLiveness::lookupsGoToBlackHole = leadLookupsToBlackHole();
    QApplication app(argc, argv);
    TestHostLiveness test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostliveness.moc"
