// The program against a host or link that fails in the middle of its work: a real
// relay between the main window and a real exchange host goes silent, cuts the
// connection, or the host's sshd serving the session is killed.
#include <QtTest>

#include <QApplication>

#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeView>

#include <libssh2.h>
#include <sndfile.h>

#include <ctime>
#include <memory>

#include "browser/qtdaradorirav.h"
#include "copy/qcopydialog.h"
#include "ssh/remotecommand.h"
#include "ssh/sshsession.h"
#include "tests/common/exchangehost.h"
#include "tests/common/messagebox.h"
#include "tests/common/faultrelay.h"
#include "tests/player/recordings.h"

Q_DECLARE_METATYPE(FaultRelay::Fault)

namespace {
// Short, so that the test is quick; the program's own default is 15 s.
const int timeoutMs = 3000;
// libssh2 counts whole seconds; the rest is a generous allowance for a loaded machine.
const qint64 boundMs = timeoutMs + 4000;

const int listedRecordings = 20000;
const int copiedRecordings = 3;
const int copiedSize = 4 * 1024 * 1024;
const int deletedOf = 60;

// The clock the relay reports its faults on.
qint64 monotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

QString recordingName(int number)
{
    return QStringLiteral("18_06_22-14_05_33@30_201_%1.wav").arg(number, 5, 10, QLatin1Char('0'));
}

QByteArray copiedContent(int index)
{
    QByteArray content(copiedSize, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char((i * 7 + index * 13) ^ (i >> 9));
    return content;
}

// Counts the message boxes that come up and closes each.
class BoxCounter : public QObject
{
public:
    BoxCounter()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                ++count;
                box->reject();
            }
        });
        m_timer.start(20);
    }
    int count = 0;

private:
    QTimer m_timer;
};

// One main window on a session that runs through a relay.
struct Scene {
    FaultRelay relay;
    std::unique_ptr<TestConnection> session;
    std::unique_ptr<QTDaraDorirav> window;
    int brokenCount = 0;
    qint64 brokenAt = -1;

    bool open(const ExchangeHost &host)
    {
        if (!relay.start(host.port()))
            return false;
        session = std::make_unique<TestConnection>(host, relay.port());
        if (!session->isConnected())
            return false;
        session->connection().setTimeout(timeoutMs);
        QObject::connect(&session->connection(), &SshConnection::broken, [this] {
            ++brokenCount;
            brokenAt = monotonicMs();
        });
        window =
            std::make_unique<QTDaraDorirav>(&session->connection(), QStringLiteral("127.0.0.1:%1").arg(relay.port()));
        QSignalSpy refreshed(window.get(), &QTDaraDorirav::tableRefreshed);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), 5000))
            return false;
        return !refreshed.isEmpty() || refreshed.wait(20000);
    }

    template <typename T> T *widget(const char *name) const { return window->findChild<T *>(QLatin1String(name)); }
    QTableWidget *table() const { return widget<QTableWidget>("tableWidget"); }
    QWidget *banner() const { return widget<QWidget>("connectionBanner"); }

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
};
} // namespace

class TestConnectionFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void operationUnderFault_data();
    void operationUnderFault();
    void closingWhilePlayingNearTheEnd_data();
    void closingWhilePlayingNearTheEnd();
    void closingWhilePlayingOnASilentLink();
    void idleHostGoneIsNoticed();
    void closingDuringWork_data();
    void closingDuringWork();

private:
    void runOperation(Scene &scene, const QString &operation, const QString &destination);
    void checkAfterFault(Scene &scene, const QString &operation, const QString &destination);

    ExchangeHost m_host;
    // The files whose rows were selected for deletion.
    QStringList m_selected;
    QByteArray m_playback;
};

void TestConnectionFaults::initTestCase()
{
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
    // Many recordings are made on the host's side in one go: one file each from
    // Qt would take longer than the test.
    const QString listDir = QDir(m_host.fixturePath()).filePath(QStringLiteral("list"));
    QVERIFY(m_host.addDirectory(QStringLiteral("list")));
    QCOMPARE(
        ExchangeHost::run(QStringLiteral("cd '%1' && for i in $(seq -w 0 %2); do : > 18_06_22-14_05_33@30_201_$i.wav; "
                                         "done && chown -R 4242 .")
                              .arg(listDir)
                              .arg(listedRecordings - 1, 5, 10, QLatin1Char('0'))),
        0);
    // A minute: far more than the reader and the waveform fetch in the play click.
    m_playback = Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, Recordings::tone(8000 * 60, 1));
    QVERIFY(m_host.addFile(QStringLiteral("play/") + recordingName(1), m_playback));
    QVERIFY(m_host.addFile(QStringLiteral("short/") + recordingName(2),
                           Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, Recordings::tone(16000, 1))));
    for (int i = 0; i < copiedRecordings; ++i)
        QVERIFY(m_host.addFile(QStringLiteral("copy/") + recordingName(i), copiedContent(i)));
}

void TestConnectionFaults::operationUnderFault_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<FaultRelay::Fault>("fault");
    QTest::addColumn<qint64>("afterBytes");
    const QList<FaultRelay::Fault> faults{FaultRelay::Fault::Silent, FaultRelay::Fault::Cut,
                                          FaultRelay::Fault::HostKilled};
    // Bytes that reach the program before the fault: well inside each operation.
    const QList<QPair<QString, qint64>> operations{{QStringLiteral("listing"), 400000},
                                                   {QStringLiteral("playback"), 20000},
                                                   {QStringLiteral("copy"), 6 * 1024 * 1024},
                                                   {QStringLiteral("deletion"), 480}};
    for (const auto &operation : operations)
        for (FaultRelay::Fault fault : faults)
            QTest::addRow("%s, %s", qPrintable(operation.first), qPrintable(FaultRelay::faultName(fault)))
                << operation.first << fault << operation.second;
}

void TestConnectionFaults::operationUnderFault()
{
    QFETCH(QString, operation);
    QFETCH(FaultRelay::Fault, fault);
    QFETCH(qint64, afterBytes);

    // Deletion and playback use up their files, or what is known of them: each row
    // gets its own.
    const QString ownDir = QStringLiteral("%1_%2")
                               .arg(operation, QString::fromLatin1(QTest::currentDataTag()))
                               .replace(QLatin1Char(' '), QLatin1Char('_'))
                               .remove(QLatin1Char(','));
    if (operation == QLatin1String("deletion"))
        for (int i = 0; i < deletedOf; ++i)
            QVERIFY(m_host.addFile(ownDir + QLatin1Char('/') + recordingName(i), QByteArray("x")));
    if (operation == QLatin1String("playback"))
        QVERIFY(m_host.addFile(ownDir + QLatin1Char('/') + recordingName(1), m_playback));

    Scene scene;
    QVERIFY(scene.open(m_host));
    const QString directory = operation == QLatin1String("listing") ? QStringLiteral("/list")
                              : operation == QLatin1String("copy")  ? QStringLiteral("/copy")
                                                                    : QLatin1Char('/') + ownDir;
    QVERIFY(scene.choose(directory));
    QTRY_VERIFY(scene.table()->rowCount() > 0);
    const int rowsBefore = scene.table()->rowCount();
    QTemporaryDir destination;
    BoxCounter boxes;

    // Playback goes on by itself once started: the fault is armed after the start,
    // so that it lands in the middle of playing, never inside the click.
    const bool armFirst = operation != QLatin1String("playback");
    if (armFirst)
        scene.relay.arm(fault, afterBytes, m_host.sshdPid());
    runOperation(scene, operation, destination.path());
    if (!armFirst) {
        QVERIFY(scene.widget<QPushButton>("playButton")->isChecked());
        scene.relay.arm(fault, afterBytes, m_host.sshdPid());
        // What the reader and the waveform fetch on their own varies with timing;
        // a jump forward, as a user makes, surely asks the host for more.
        QTest::qWait(300);
        scene.window->seekTo(8000 * 40);
    }
    const qint64 faultAt = scene.relay.waitForFault(30000);
    QVERIFY2(faultAt > 0, "the fault did not happen inside the operation");
    QTRY_VERIFY_WITH_TIMEOUT(scene.brokenCount > 0, int(boundMs));

    // Ended within the bound, said once, in the window.
    QVERIFY2(scene.brokenAt - faultAt <= boundMs, qPrintable(QString::number(scene.brokenAt - faultAt)));
    QTRY_VERIFY(scene.banner()->isVisible());
    QCOMPARE(scene.brokenCount, 1);
    QCOMPARE(boxes.count, 0);
    QVERIFY(
        scene.widget<QLabel>("connectionBannerText")->text().startsWith(QStringLiteral("Связь с сервером потеряна")));
    QVERIFY(!scene.window->windowTitle().contains(QStringLiteral("подключен")));
    QVERIFY(!scene.widget<QPushButton>("playButton")->isChecked());
    if (operation == QLatin1String("listing"))
        QCOMPARE(scene.table()->rowCount(), rowsBefore);
    checkAfterFault(scene, operation, destination.path());

    // Reconnecting brings the same directory back, as the host has it now.
    if (fault == FaultRelay::Fault::Silent)
        scene.relay.resume();
    QSignalSpy refreshed(scene.window.get(), &QTDaraDorirav::tableRefreshed);
    QTest::mouseClick(scene.widget<QPushButton>("reconnectButton"), Qt::LeftButton);
    QTRY_VERIFY(!scene.banner()->isVisible());
    QVERIFY(scene.window->windowTitle().contains(QStringLiteral("подключен")));
    QVERIFY(refreshed.wait(20000));
    QCOMPARE(scene.widget<QComboBox>("comboBoxPath")->currentText(), directory);
    const int onHost = QDir(m_host.fixturePath() + directory).entryList(QDir::Files).size();
    QCOMPARE(scene.table()->rowCount(), onHost);

    // And work goes on: a copy over the new session.
    QTemporaryDir again;
    const QString copied = QStringLiteral("/ATS/VOICE/copy/") + recordingName(0);
    QCopyDialog dialog(&scene.session->connection(), {copied}, again.path());
    dialog.exec();
    QCOMPARE(QFileInfo(again.filePath(recordingName(0))).size(), qint64(copiedSize));
    QCOMPARE(boxes.count, 0);
}

void TestConnectionFaults::runOperation(Scene &scene, const QString &operation, const QString &destination)
{
    QTableWidget *table = scene.table();
    if (operation == QLatin1String("listing")) {
        QTest::mouseClick(scene.widget<QPushButton>("refreshButton"), Qt::LeftButton);
    } else if (operation == QLatin1String("playback")) {
        table->selectRow(0);
        QTest::mouseClick(scene.widget<QPushButton>("playButton"), Qt::LeftButton);
        QVERIFY(scene.widget<QPushButton>("playButton")->isChecked());
    } else if (operation == QLatin1String("copy")) {
        table->selectAll();
        auto *tree = scene.widget<QTreeView>("treeView");
        auto *model = qobject_cast<QFileSystemModel *>(tree->model());
        tree->setCurrentIndex(model->index(destination));
        QTest::mouseClick(scene.widget<QPushButton>("copyButton"), Qt::LeftButton);
    } else {
        // Every other row, so that the ones left alone lie between the deleted ones.
        table->clearSelection();
        table->setSelectionMode(QAbstractItemView::MultiSelection);
        m_selected.clear();
        for (int row = 0; row < table->rowCount(); row += 2) {
            table->selectRow(row);
            m_selected << table->item(row, 0)->data(Qt::UserRole).toString();
        }
        QTest::mouseClick(scene.widget<QPushButton>("deleteButton"), Qt::LeftButton);
        QVERIFY(answerMessageBox(scene.window.get(), "deleteQuestion", QMessageBox::Yes));
    }
}

void TestConnectionFaults::checkAfterFault(Scene &scene, const QString &operation, const QString &destination)
{
    if (operation == QLatin1String("copy")) {
        // No file stands under a recording's name unless it is whole, and no
        // temporary file is left once the dialog has gone.
        QTRY_VERIFY(scene.window->findChildren<QCopyDialog *>().isEmpty());
        const QStringList entries = QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &name : entries) {
            QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
            const int index = name.section(QLatin1Char('_'), -1).left(5).toInt();
            QFile file(QDir(destination).filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(file.readAll() == copiedContent(index), qPrintable(name));
        }
        QVERIFY(entries.size() < copiedRecordings);
        // The window says how far the copy got.
        QCOMPARE(scene.window->statusBar()->currentMessage(),
                 QStringLiteral("Копирование прервано: нет связи с сервером по SFTP, скопировано записей: %1 из %2")
                     .arg(entries.size())
                     .arg(copiedRecordings));
    }
    if (operation == QLatin1String("deletion")) {
        // Only selected files went, and not all of them: the fault came in between.
        const QString dir = m_host.fixturePath() + scene.widget<QComboBox>("comboBoxPath")->currentText();
        const QStringList left = QDir(dir).entryList(QDir::Files);
        for (int i = 0; i < deletedOf; ++i)
            QVERIFY2(m_selected.contains(recordingName(i)) || left.contains(recordingName(i)),
                     qPrintable(recordingName(i)));
        QVERIFY2(left.size() > deletedOf / 2 && left.size() < deletedOf, qPrintable(QString::number(left.size())));
        // Said when the job reports, which may come after the banner.
        QTRY_VERIFY(scene.window->statusBar()->currentMessage().startsWith(QStringLiteral("Удаление прервано")));
    }
}

void TestConnectionFaults::closingWhilePlayingNearTheEnd_data()
{
    QTest::addColumn<int>("closeAfterMs");
    // The recording lasts 2 s; the sound path adds its own start.
    for (int ms : {1700, 1850, 1950, 2050, 2150, 2300, 2600})
        QTest::addRow("%d ms", ms) << ms;
}

// Closing the window while a recording ends must not reach a reader or output that
// is already gone. Up to the close the window shows the recording playing or the
// play list ended, nothing in between; it goes at once, and the session it leaves
// works on and ends in order.
void TestConnectionFaults::closingWhilePlayingNearTheEnd()
{
    QFETCH(int, closeAfterMs);
    const qint64 recordingMs = 2000;
    QElapsedTimer clock;
    qint64 endedAfterMs = -1;
    Scene scene;
    QVERIFY(scene.open(m_host));
    QVERIFY(scene.choose(QStringLiteral("/short")));
    QTRY_COMPARE(scene.table()->rowCount(), 1);
    scene.table()->selectRow(0);
    auto *play = scene.widget<QPushButton>("playButton");
    QStatusBar *status = scene.window->statusBar();
    QSignalSpy ended(scene.window.get(), &QTDaraDorirav::playListEnded);
    connect(scene.window.get(), &QTDaraDorirav::playListEnded, this, [&] { endedAfterMs = clock.elapsed(); });
    clock.start();
    QTest::mouseClick(play, Qt::LeftButton);
    QTRY_VERIFY(status->currentMessage().startsWith(QStringLiteral("Проигрывается файл:")));
    const QString playingMessage = status->currentMessage();
    QVERIFY2(playingMessage.endsWith(QStringLiteral("(mono)")), qPrintable(playingMessage));
    QTest::qWait(int(qMax<qint64>(0, closeAfterMs - clock.elapsed())));

    QVERIFY(ended.count() <= 1);
    if (ended.isEmpty()) {
        QVERIFY(play->isChecked());
        QCOMPARE(status->currentMessage(), playingMessage);
        QVERIFY(scene.window->playPosition() <= 8000 * recordingMs / 1000);
    } else {
        // Not before most of it can have been heard.
        QVERIFY2(endedAfterMs >= recordingMs * 3 / 4, qPrintable(QString::number(endedAfterMs)));
        QVERIFY(!play->isChecked());
        QVERIFY(status->currentMessage().isEmpty());
        QCOMPARE(scene.window->playPosition(), qint64(0));
    }

    const auto disconnects = [this] {
        QFile log(m_host.stateDir() + QStringLiteral("/sshd.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll().count("Normal Shutdown, Thank you for playing") : -1;
    };
    const int disconnectsBefore = disconnects();
    clock.restart();
    scene.window->close();
    scene.window.reset();
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(scene.session->isConnected());
    bool works = false;
    scene.session->onSession(
        [&](SshSession &session) { works = RemoteCommand(session, QStringLiteral("true")).run(); });
    QVERIFY(works);
    QCOMPARE(scene.brokenCount, 0);
    clock.restart();
    scene.session.reset();
    QVERIFY2(clock.elapsed() < boundMs, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE(disconnects(), disconnectsBefore + 1);
}

void TestConnectionFaults::closingWhilePlayingOnASilentLink()
{
    Scene scene;
    QVERIFY(scene.open(m_host));
    QVERIFY(scene.choose(QStringLiteral("/play")));
    QTRY_COMPARE(scene.table()->rowCount(), 1);
    scene.table()->selectRow(0);
    QTest::mouseClick(scene.widget<QPushButton>("playButton"), Qt::LeftButton);
    QTest::qWait(700);
    scene.relay.pause();
    QVERIFY(scene.relay.waitForFault(5000) > 0);
    QTest::qWait(600);
    QElapsedTimer clock;
    clock.start();
    scene.window->close();
    scene.window.reset();
    QVERIFY2(clock.elapsed() < boundMs, qPrintable(QString::number(clock.elapsed())));
    QTest::qWait(300);
}

// A host that goes away while the program is idle is noticed without a click.
void TestConnectionFaults::idleHostGoneIsNoticed()
{
    Scene scene;
    QVERIFY(scene.open(m_host));
    scene.relay.cut();
    QVERIFY(scene.relay.waitForFault(5000) > 0);
    QTRY_VERIFY_WITH_TIMEOUT(scene.banner()->isVisible(), int(boundMs));
    QCOMPARE(scene.brokenCount, 1);
    QVERIFY(!scene.widget<QPushButton>("refreshButton")->isEnabled());
    QTest::mouseClick(scene.widget<QPushButton>("reconnectButton"), Qt::LeftButton);
    QTRY_VERIFY(!scene.banner()->isVisible());
    QVERIFY(scene.widget<QPushButton>("refreshButton")->isEnabled());
}

void TestConnectionFaults::closingDuringWork_data()
{
    QTest::addColumn<QString>("work");
    for (const char *work : {"listing", "deletion", "reconnect"})
        QTest::addRow("%s", work) << QString::fromLatin1(work);
}

// The window closes at once while its work waits for a silent host, and the
// session, closed after it, lets go within its grace.
void TestConnectionFaults::closingDuringWork()
{
    QFETCH(QString, work);
    auto scene = std::make_unique<Scene>();
    QVERIFY(scene->open(m_host));
    QVERIFY(scene->choose(QStringLiteral("/copy")));
    if (work == QLatin1String("reconnect")) {
        scene->relay.cut();
        QTRY_VERIFY_WITH_TIMEOUT(scene->banner()->isVisible(), int(boundMs));
    }
    scene->relay.pause();
    QVERIFY(scene->relay.waitForFault(5000) > 0);
    if (work == QLatin1String("listing")) {
        QTest::mouseClick(scene->widget<QPushButton>("refreshButton"), Qt::LeftButton);
    } else if (work == QLatin1String("deletion")) {
        scene->table()->selectRow(0);
        QTest::mouseClick(scene->widget<QPushButton>("deleteButton"), Qt::LeftButton);
        QVERIFY(answerMessageBox(scene->window.get(), "deleteQuestion", QMessageBox::Yes));
    } else {
        QTest::mouseClick(scene->widget<QPushButton>("reconnectButton"), Qt::LeftButton);
    }
    QTest::qWait(300);

    QElapsedTimer clock;
    clock.start();
    scene->window->close();
    scene->window.reset();
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    clock.restart();
    scene.reset();
    QVERIFY2(clock.elapsed() < boundMs, qPrintable(QString::number(clock.elapsed())));
    // Nothing of the copy's host side was touched.
    QCOMPARE(QDir(m_host.fixturePath() + QStringLiteral("/copy")).entryList(QDir::Files).size(), copiedRecordings);
}

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

#include <cstdio>
#include <cstdlib>

// Under the sanitizers the leak check runs once the application has gone, and the
// process then ends without static destruction: there Qt's PulseAudio engine can
// race its own main loop's thread (an assertion in libpulse, seen only with the
// sanitizers' timing), which is not what this run is for.
int main(int argc, char *argv[])
{
    int result = 0;
    {
        QApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        TestConnectionFaults test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    __lsan_do_leak_check();
    std::fflush(nullptr);
    std::_Exit(result);
}
#else
QTEST_MAIN(TestConnectionFaults)
#endif
#include "tst_connectionfaults.moc"
