/*
 * Runs QCopyDialog against a test SSH host and checks its windows, progress bars and message boxes
 * and the files it leaves in a temporary folder. The usual path is to put recordings on the host,
 * build a dialog from their remote paths and a connection, let helper objects act while
 * runsToEnd() turns the event loop, and then compare. Those helpers must exist before runsToEnd()
 * is called. One host and one session are shared, so the tests keep to their own folders, and
 * tests that slow down or break a link open a connection of their own.
 */
#include <QtTest>

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>

#include <libssh2.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <utility>

#include "copy/qcopydialog.h"
#include "tests/common/exchangehost.h"
#include "tests/common/faultrelay.h"
#include "tests/copy/copytesttools.h"

namespace {
// The remote side's name for the fixture folder: a relative path after this root and the same path
// after ExchangeHost::fixturePath() mean one file.
const QString root = QStringLiteral("/ATS/VOICE/");
// 1 Mbit/s each way.
const qint64 slowLinkRate = 125000;

// Inside single quotes a shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
QString shellQuote(QString text)
{
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("'\\''")) + QLatin1Char('\'');
}

// One state of the file bar and its label, as seen on a turn of the event loop.
struct Sample {
    int maximum;
    int value;
    QString label;
};

// A folder that refuses writes: a read-only bind mount of itself, undone on
// destruction (the tests run as root, which file modes would not stop).
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &path)
        : m_path(path)
    {
        const QString quoted = shellQuote(path);
        // Takes two steps, as the read-only flag is applied to an existing bind mount by a
        // remount. The folder is first mounted on itself, which makes it a mount point.
        m_mounted = ExchangeHost::run(QStringLiteral("mount --bind %1 %1").arg(quoted)) == 0;
        if (m_mounted)
            m_readOnly = ExchangeHost::run(QStringLiteral("mount -o remount,bind,ro %1").arg(quoted)) == 0;
    }
    // Depends on the first step alone, so the mount is undone even when making it read-only
    // failed. Declare the object after the QTemporaryDir, so that this runs before the folder is
    // removed.
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            ExchangeHost::run(QStringLiteral("umount %1").arg(shellQuote(m_path)));
    }
    bool isReadOnly() const { return m_readOnly; }

private:
    QString m_path;
    bool m_mounted = false;
    bool m_readOnly = false;
};

// A tiny file system that fills up after a few kilobytes, unmounted on destruction.
class SmallDisk
{
public:
    SmallDisk(const QString &path, int kilobytes)
        : m_path(path)
    {
        // Both values are filled in by a single arg() call, so a percent sign in the path is not
        // taken for a placeholder.
        const QString command = QStringLiteral("mount -t tmpfs -o size=%1k tmpfs %2");
        m_mounted = ExchangeHost::run(command.arg(QString::number(kilobytes), shellQuote(path))) == 0;
    }
    // The same order of declaration is needed here: the folder cannot be removed while something
    // is mounted on it.
    ~SmallDisk()
    {
        if (m_mounted)
            ExchangeHost::run(QStringLiteral("umount %1").arg(shellQuote(m_path)));
    }
    bool isMounted() const { return m_mounted; }

private:
    QString m_path;
    bool m_mounted = false;
};

// A file that cannot be opened and an empty file give the same result, so a test that expects an
// empty file checks separately that it exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Calls `action` once, when the dialog asks for its first step: the stats are in
// and nothing has been copied yet.
void atFirstStep(QCopyDialog &dialog, std::function<void()> action)
{
    // The action is held by a shared pointer, as the connection's copyable lambda needs one common
    // state to know that it has run.
    auto pending = std::make_shared<std::function<void()>>(std::move(action));
    // The signal comes again for later steps, so the action is taken out before it is called; even
    // one that closes the dialog cannot start itself twice. What the action captures by reference
    // must live as long as the dialog may emit.
    QObject::connect(&dialog, &QCopyDialog::processcopy, &dialog, [pending] {
        if (*pending)
            std::exchange(*pending, nullptr)();
    });
}
} // namespace

class TestQCopyDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void form();
    void copiesRecordingsInOrder();
    void asksBeforeOverwriting_data();
    void asksBeforeOverwriting();
    void stopLeavesNoPartialFile_data();
    void stopLeavesNoPartialFile();
    void stopOverSlowLinkEndsAtOnce_data();
    void stopOverSlowLinkEndsAtOnce();
    void slowLinkCopiesWithinShortTimeout();
    void barsStayRightBeyondTwoGigabytes();
    void readOnlyFolderReportsAndSkips();
    void fullDiskReportsAndGoesOn();
    void vanishedRecordingIsReportedAndSkipped_data();
    void vanishedRecordingIsReportedAndSkipped();
    void recordingWithoutStatCopiesWithOpenedSize();
    void overallMaximumIsTheSumOfTheStats_data();
    void overallMaximumIsTheSumOfTheStats();
    void statFollowsLinks();
    void shortenedRecordingEndsWithMessage();
    void failingReadIsNeverCounted();
    void keepsExactName_data();
    void keepsExactName();
    void nothingSelectedClosesItself();
    void noSftpSubsystemEndsAtOnce();

private:
    QString addRecording(const QString &relativePath, const QByteArray &content)
    {
        // Tests that pass the result on without checking it rely on the later comparison of the
        // copied file.
        if (!m_host.addFile(relativePath, content))
            return QString();
        return root + relativePath;
    }
    // The same recording on the local disk, for tests that remove, shorten or link it behind the
    // dialog's back.
    QString hostPath(const QString &relativePath) const
    {
        return m_host.fixturePath() + QLatin1Char('/') + relativePath;
    }

    // Destroyed in reverse order, so the session closes before its host goes away.
    ExchangeHost m_host;
    std::unique_ptr<TestConnection> m_session;
};

void TestQCopyDialog::initTestCase()
{
    // Library, host and session depend on each other in this order, and a failure here keeps all
    // the tests from running.
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
    m_session = std::make_unique<TestConnection>(m_host);
    QVERIFY(m_session->isConnected());
}

void TestQCopyDialog::form()
{
    QTemporaryDir destination;
    // The dialog is only built, never run, so the texts and bars below are in their starting
    // state.
    QCopyDialog dialog(&m_session->connection(), {}, destination.path());

    QCOMPARE(dialog.objectName(), QStringLiteral("QCopyDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Копирование"));
    QCOMPARE(dialog.size(), QSize(400, 132));

    auto *verticalLayout = dialog.findChild<QVBoxLayout *>(QStringLiteral("verticalLayout"));
    auto *gridLayout = dialog.findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    auto *horizontalLayout = dialog.findChild<QHBoxLayout *>(QStringLiteral("horizontalLayout"));
    // The pointers are dereferenced below, so a missing object must fail here and not crash there.
    QVERIFY(verticalLayout && gridLayout && horizontalLayout);
    QCOMPARE(dialog.layout(), verticalLayout);

    auto *fileName = dialog.findChild<QLabel *>(QStringLiteral("fileName"));
    auto *filePersent = dialog.findChild<QLabel *>(QStringLiteral("filePersent"));
    auto *commonPersent = dialog.findChild<QLabel *>(QStringLiteral("commonPersent"));
    auto *progressBarFile = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarFile"));
    auto *progressBarCommon = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarCommon"));
    auto *pushButton = dialog.findChild<QPushButton *>(QStringLiteral("pushButton"));
    QVERIFY(fileName && filePersent && commonPersent && progressBarFile && progressBarCommon && pushButton);

    QCOMPARE(fileName->text(), QStringLiteral("Подготовка к копированию…"));
    QCOMPARE(filePersent->text(), QStringLiteral("файл:"));
    QCOMPARE(commonPersent->text(), QStringLiteral("общий:"));
    QCOMPARE(pushButton->text(), QStringLiteral("Остановить"));

    // Fixes the arrangement from top to bottom: the label, then the grid with both bars, then the
    // row with the button.
    QCOMPARE(verticalLayout->itemAt(0)->widget(), fileName);
    QCOMPARE(verticalLayout->itemAt(1)->layout(), gridLayout);
    QCOMPARE(verticalLayout->itemAt(2)->layout(), horizontalLayout);
    QCOMPARE(gridLayout->itemAtPosition(0, 0)->widget(), filePersent);
    QCOMPARE(gridLayout->itemAtPosition(0, 1)->widget(), progressBarFile);
    QCOMPARE(gridLayout->itemAtPosition(1, 0)->widget(), commonPersent);
    QCOMPARE(gridLayout->itemAtPosition(1, 1)->widget(), progressBarCommon);
    QCOMPARE(horizontalLayout->count(), 3);
    QCOMPARE(horizontalLayout->itemAt(1)->widget(), pushButton);
    // Expanding spacers stand on both sides of the button and keep it in the middle.
    for (int index : {0, 2}) {
        QSpacerItem *spacer = horizontalLayout->itemAt(index)->spacerItem();
        QVERIFY(spacer);
        QCOMPARE(spacer->sizeHint(), QSize(40, 20));
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    }

    QCOMPARE(progressBarFile->minimum(), 0);
    QCOMPARE(progressBarFile->value(), 0);
    QCOMPARE(progressBarCommon->minimum(), 0);
    QCOMPARE(progressBarCommon->value(), 0);
    QVERIFY(progressBarFile->isTextVisible() && progressBarCommon->isTextVisible());

    QCOMPARE(QMetaType::type("sftp_file_info"), qMetaTypeId<sftp_file_info>());

    // Signal and slots in their declared order.
    const QMetaObject *meta = dialog.metaObject();
    // Starting at the class's own offset leaves out the methods inherited from QDialog. Adding,
    // renaming or moving a signal or slot changes this list.
    QStringList methods;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        methods << QString::fromLatin1(meta->method(i).methodSignature());
    QCOMPARE(methods, (QStringList{QStringLiteral("processcopy()"), QStringLiteral("copyFinished()"),
                                   QStringLiteral("on_pushButton_clicked()"), QStringLiteral("process()"),
                                   QStringLiteral("delayedstart()")}));
}

void TestQCopyDialog::copiesRecordingsInOrder()
{
    // The sizes are picked for their edges: a middling file, one of 3 MiB and 17 bytes that needs
    // many steps, an empty one and one that is no recording.
    const QList<QPair<QString, QByteArray>> recordings{
        {QStringLiteral("many/18_06_22-14_05_33@125_201_305.wav"), randomBytes(70000, 1)},
        {QStringLiteral("many/18_06_22-09_15_07_conf_305.wav"), randomBytes(3 * 1024 * 1024 + 17, 2)},
        {QStringLiteral("many/18_06_22-10_00_00_44_234.wav"), QByteArray()},
        {QStringLiteral("many/18_06_23-10_00_00@12_44_234.tiff"), randomBytes(5000, 3)},
    };
    QStringList paths;
    qint64 total = 0;
    for (const auto &recording : recordings) {
        // The order of the paths is the order the label must follow further down.
        paths << addRecording(recording.first, recording.second);
        QVERIFY(!paths.last().isEmpty());
        total += recording.second.size();
    }
    QTemporaryDir destination;

    QCopyDialog dialog(&m_session->connection(), paths, destination.path());
    auto *label = dialog.findChild<QLabel *>(QStringLiteral("fileName"));
    auto *fileBar = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarFile"));
    auto *commonBar = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarCommon"));
    // -1 cannot be a sum of sizes, so it would show that the first step never came.
    int maximumAtStart = -1;
    atFirstStep(dialog, [&] { maximumAtStart = commonBar->maximum(); });

    QVector<Sample> samples;
    // A state is kept only when it differs from the last, so the list shows the changes and not
    // the number of turns.
    EveryTurn sampler([&] {
        const Sample sample{fileBar->maximum(), fileBar->value(), label->text()};
        if (samples.isEmpty() || samples.last().maximum != sample.maximum || samples.last().value != sample.value
            || samples.last().label != sample.label)
            samples.append(sample);
    });
    BoxAnswerer boxes;
    QVERIFY2(runsToEnd(dialog), "the dialog did not close itself after the last file");
    // Stopped before the samples are examined, so that the list no longer grows.
    sampler.stop();
    QVERIFY(boxes.boxes.isEmpty());

    for (const auto &recording : recordings) {
        const QString local = destination.filePath(recording.first.section(QLatin1Char('/'), -1));
        // The third recording is empty, and readFile() alone could not tell its copy from a
        // missing file.
        QVERIFY2(QFileInfo::exists(local), qPrintable(local));
        QCOMPARE(readFile(local), recording.second);
    }
    // The sizes are known before the first byte is copied: 70000 + 3145745 + 0 + 5000 = 3220745.
    // At this size the bars count plain bytes.
    QCOMPARE(maximumAtStart, int(total));
    QCOMPARE(commonBar->maximum(), int(total));
    QCOMPARE(commonBar->value(), int(total));

    // The label says it prepares until the first file is open, then the file being copied;
    // the file bar starts again at 0 for every file and ends at its size.
    QVERIFY(!samples.isEmpty());
    QCOMPARE(samples.first().label, QStringLiteral("Подготовка к копированию…"));
    // One index walks the whole list: first over the preparing states, then over one run of states
    // for each file, so a file shown out of turn fails at once.
    int index = 0;
    while (index < samples.size() && samples.at(index).label == QStringLiteral("Подготовка к копированию…"))
        ++index;
    for (int file = 0; file < recordings.size(); ++file) {
        QVERIFY2(index < samples.size(), qPrintable(QStringLiteral("no progress for file %1").arg(file)));
        const int size = recordings.at(file).second.size();
        QCOMPARE(samples.at(index).label, paths.at(file));
        QCOMPARE(samples.at(index).maximum, size);
        // The first state under a new label must already be reset; a value left from the file
        // before would show here.
        QCOMPARE(samples.at(index).value, 0);
        int last = 0;
        for (; index < samples.size() && samples.at(index).label == paths.at(file); ++index) {
            QCOMPARE(samples.at(index).maximum, size);
            // Within a file the bar may stand still but never goes back.
            QVERIFY(samples.at(index).value >= last);
            last = samples.at(index).value;
        }
        // The empty file passes with 0 of 0: its first state is also its last.
        QCOMPARE(last, size);
    }
}

void TestQCopyDialog::asksBeforeOverwriting_data()
{
    QTest::addColumn<int>("answer");
    QTest::addRow("no keeps the local file") << int(QMessageBox::No);
    QTest::addRow("yes replaces it") << int(QMessageBox::Yes);
}

void TestQCopyDialog::asksBeforeOverwriting()
{
    QFETCH(int, answer);
    // The answer's number keeps the two rows in different folders on the host.
    const QString dir = QStringLiteral("overwrite_%1/").arg(answer);
    const QByteArray first = randomBytes(40000, 4);
    const QByteArray second = randomBytes(6000, 5);
    const QStringList paths{addRecording(dir + QStringLiteral("a.wav"), first),
                            addRecording(dir + QStringLiteral("b.wav"), second)};
    QTemporaryDir destination;
    const QString existing = QDir(destination.path()).filePath(QStringLiteral("a.wav"));
    const QByteArray old("a recording copied before");
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }

    QCopyDialog dialog(&m_session->connection(), paths, destination.path());
    auto *label = dialog.findChild<QLabel *>(QStringLiteral("fileName"));
    // The callback reads the label at the moment the question appears, which the check of the
    // context below relies on.
    BoxAnswerer boxes({QMessageBox::StandardButton(answer)}, [label] { return label->text(); });
    QVERIFY(runsToEnd(dialog));

    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().title, QStringLiteral("Перезапись файла"));
    QCOMPARE(boxes.boxes.first().text, QStringLiteral("Хотите перезаписать файл ") + existing);
    QCOMPARE(boxes.boxes.first().icon, QMessageBox::Question);
    // The question comes before the file is shown as being copied, so the label has not changed
    // yet.
    QCOMPARE(boxes.boxes.first().context, QStringLiteral("Подготовка к копированию…"));
    QCOMPARE(readFile(existing), answer == QMessageBox::Yes ? first : old);
    // The second recording arrives whichever answer was given, so «Нет» skips one file and does
    // not stop the copy.
    QCOMPARE(readFile(destination.filePath(QStringLiteral("b.wav"))), second);
}

void TestQCopyDialog::stopLeavesNoPartialFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("overwriting");
    QTest::addRow("Stop button") << QStringLiteral("button") << false;
    QTest::addRow("Escape") << QStringLiteral("escape") << false;
    QTest::addRow("window close button") << QStringLiteral("close") << false;
    QTest::addRow("Stop while replacing a file") << QStringLiteral("button") << true;
}

// A stopped copy leaves nothing under the recording's name: no part of it, and an
// older file it was replacing stays whole.
void TestQCopyDialog::stopLeavesNoPartialFile()
{
    QFETCH(QString, how);
    QFETCH(bool, overwriting);
    const QString dir = QStringLiteral("stop_%1_%2/").arg(how).arg(overwriting);
    // 64 MiB is enough for the copy to be still running when the stop comes at 4 MiB, even over
    // the fast direct connection.
    const QByteArray content = randomBytes(64 * 1024 * 1024, 6);
    const QString path = addRecording(dir + QStringLiteral("big.wav"), content);
    // Queued behind the big file, to show that a stop ends the whole copy and not just the current
    // file.
    const QString after = addRecording(dir + QStringLiteral("after.wav"), randomBytes(1000, 7));
    QTemporaryDir destination;
    const QString local = destination.filePath(QStringLiteral("big.wav"));
    const QByteArray old("a recording copied before");
    if (overwriting) {
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }

    QCopyDialog dialog(&m_session->connection(), {path, after}, destination.path());
    // Answers the overwrite question in the last row; without an answer the copy would never reach
    // the point of the stop.
    BoxAnswerer boxes({QMessageBox::Yes});
    auto *fileBar = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarFile"));
    auto *button = dialog.findChild<QPushButton *>(QStringLiteral("pushButton"));
    bool stopped = false;
    EveryTurn stopper([&] {
        // The bar counts bytes here, so this waits for 4 MiB. The flag keeps later turns from
        // stopping again.
        if (stopped || fileBar->value() < 4 * 1024 * 1024)
            return;
        stopped = true;
        // Each way goes through the interface as a user's would: a click, a key sent to the
        // dialog, or the native window's own close request.
        if (how == QLatin1String("button"))
            QTest::mouseClick(button, Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.windowHandle()->close();
    });
    QVERIFY(runsToEnd(dialog));
    QVERIFY(stopped);
    // Each way of stopping must leave the same result, so a caller need not know which was used.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    // Steps queued before the stop must not go on copying.
    const int counted = fileBar->value();
    QTest::qWait(200);
    QCOMPARE(fileBar->value(), counted);
    QVERIFY(counted < content.size());
    // The name exists only where the old file was, and there its content is compared too.
    QCOMPARE(QFileInfo::exists(local), overwriting);
    if (overwriting)
        QCOMPARE(readFile(local), old);
    QVERIFY(!QFileInfo::exists(destination.filePath(QStringLiteral("after.wav"))));
    dialog.close();
    // The full listing is checked last, so a temporary file under another name would also be
    // found.
    QCOMPARE(folderEntries(destination.path()), overwriting ? QStringList{"big.wav"} : QStringList());
}

void TestQCopyDialog::stopOverSlowLinkEndsAtOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("Stop button") << QStringLiteral("button");
    QTest::addRow("Escape") << QStringLiteral("escape");
    QTest::addRow("window close button") << QStringLiteral("close");
}

// The dialog is gone as soon as it is stopped, however much the link still has
// to bring of the file, and the session goes on with the next copy.
void TestQCopyDialog::stopOverSlowLinkEndsAtOnce()
{
    QFETCH(QString, how);
    const QString dir = QStringLiteral("slow_stop_%1/").arg(how);
    // 600 KiB take about 4.9 s at 125000 bytes a second. With the stop at 64 KiB some 4.4 s of
    // data are still to come, far more than the half second allowed below.
    const QByteArray big = randomBytes(600 * 1024, 21);
    const QByteArray small = randomBytes(40000, 22);
    const QString bigPath = addRecording(dir + QStringLiteral("big.wav"), big);
    const QString smallPath = addRecording(dir + QStringLiteral("small.wav"), small);
    // The slowed connection belongs to this test, so the shared session keeps its full speed.
    FaultRelay relay;
    QVERIFY(relay.start(m_host.port(), 0, slowLinkRate));
    TestConnection slow(m_host, relay.port());
    QVERIFY(slow.isConnected());
    QTemporaryDir destination;

    // Not valid until started, so it also serves as the sign that the stop has been made.
    QElapsedTimer sinceStop;
    int copiedAtStop = -1;
    {
        QCopyDialog dialog(&slow.connection(), {bigPath}, destination.path());
        // Even a stopped copy must announce its end, and exactly once, as the check of the count
        // shows.
        QSignalSpy finished(&dialog, &QCopyDialog::copyFinished);
        auto *fileBar = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarFile"));
        auto *button = dialog.findChild<QPushButton *>(QStringLiteral("pushButton"));
        EveryTurn stopper([&] {
            if (sinceStop.isValid() || fileBar->value() < 64 * 1024)
                return;
            sinceStop.start();
            copiedAtStop = fileBar->value();
            if (how == QLatin1String("button"))
                QTest::mouseClick(button, Qt::LeftButton);
            else if (how == QLatin1String("escape"))
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                dialog.windowHandle()->close();
        });
        QVERIFY(runsToEnd(dialog, 60000));
        QVERIFY(sinceStop.isValid());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    // Read after the block, so the time includes destroying the dialog; a destructor that waited
    // for the rest of the file would fail here.
    const qint64 goneAfter = sinceStop.elapsed();
    QVERIFY2(goneAfter < 500, qPrintable(QString::number(goneAfter)));
    // Shows that the stop did come in the middle of the file and not after its end.
    QVERIFY(copiedAtStop < big.size());
    QCOMPARE(folderEntries(destination.path()), QStringList());

    // A second dialog on the same connection: whatever the stopped file left on the link must not
    // spoil the next copy.
    QCopyDialog again(&slow.connection(), {smallPath}, destination.path());
    QSignalSpy finished(&again, &QCopyDialog::copyFinished);
    BoxAnswerer boxes;
    // A longer limit, since the rest of the first file may still have to come over the slow link
    // before this one.
    QVERIFY(runsToEnd(again, 90000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(!slow.connection().isBroken());
    QCOMPARE(folderEntries(destination.path()), QStringList{"small.wav"});
    QCOMPARE(readFile(destination.filePath(QStringLiteral("small.wav"))), small);
}

// The time-out bounds a wait without progress, not a transfer: a file that takes
// several times the time-out to come over a slow link still copies.
void TestQCopyDialog::slowLinkCopiesWithinShortTimeout()
{
    // 1 MiB at 125000 bytes a second takes about 8.4 s, nearly three times the time-out of 3 s set
    // below.
    const QByteArray first = randomBytes(1024 * 1024, 23);
    const QByteArray second = randomBytes(100000, 24);
    const QStringList paths{addRecording(QStringLiteral("slow_copy/a.wav"), first),
                            addRecording(QStringLiteral("slow_copy/b.wav"), second)};
    FaultRelay relay;
    QVERIFY(relay.start(m_host.port(), 0, slowLinkRate));
    TestConnection slow(m_host, relay.port());
    QVERIFY(slow.isConnected());
    // Set after the connection is up, so the short limit applies to the copy and not to the login.
    slow.connection().setTimeout(3000);
    // Counts breaks during the copy, while isBroken() further down tells only the state at the
    // end.
    QSignalSpy broken(&slow.connection(), &SshConnection::broken);
    QTemporaryDir destination;

    QCopyDialog dialog(&slow.connection(), paths, destination.path());
    QElapsedTimer clock;
    clock.start();
    BoxAnswerer boxes;
    QVERIFY(runsToEnd(dialog, 90000));
    // At 1 Mbit/s the first file alone takes well over the time-out.
    QVERIFY2(clock.elapsed() > 6000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(broken.count(), 0);
    QVERIFY(!slow.connection().isBroken());
    QCOMPARE(readFile(destination.filePath(QStringLiteral("a.wav"))), first);
    QCOMPARE(readFile(destination.filePath(QStringLiteral("b.wav"))), second);
}

void TestQCopyDialog::barsStayRightBeyondTwoGigabytes()
{
    // Both sizes are above 2147483647, the largest int, which is what QProgressBar counts in. The
    // bars therefore cannot show bytes here and are checked by their share only.
    const qint64 hugeSize = 3LL * 1024 * 1024 * 1024;
    const qint64 otherSize = 2LL * 1024 * 1024 * 1024 + 12345;
    // Sparse files report their full size without taking up that much of the host's disk.
    QVERIFY(m_host.addSparseFile(QStringLiteral("huge/first.wav"), hugeSize));
    QVERIFY(m_host.addSparseFile(QStringLiteral("huge/second.wav"), otherSize));
    const qint64 total = hugeSize + otherSize;
    QTemporaryDir destination;

    const QStringList paths{root + QStringLiteral("huge/first.wav"), root + QStringLiteral("huge/second.wav")};
    QCopyDialog dialog(&m_session->connection(), paths, destination.path());
    auto *fileBar = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarFile"));
    auto *commonBar = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarCommon"));
    // Checked to be positive at the end: a sum of 5 GiB forced into an int could come out negative
    // or wrong.
    int maximumAtStart = 0;
    atFirstStep(dialog, [&] { maximumAtStart = commonBar->maximum(); });

    bool stopped = false;
    EveryTurn stopper([&] {
        // Stops at half a percent of the first file, about 16 MB, so the gigabytes need not be
        // copied. The test for more than 0 is needed because 0 >= 0 already holds before the copy
        // starts.
        if (!stopped && fileBar->value() > 0 && fileBar->value() >= fileBar->maximum() / 200) {
            stopped = true;
            dialog.close();
        }
    });
    runsToEnd(dialog);
    QVERIFY(stopped);
    QVERIFY(maximumAtStart > 0);

    // The bytes written so far sit in the temporary file, which gets a name only
    // when it is complete (Qt makes it unnamed where Linux can): find it among the
    // open files.
    qint64 copied = -1;
    // Each entry here is a link to a file this process has open. QDir::System is in the filter
    // because the link to an unnamed file looks broken and would be left out. The dialog must
    // still exist at this point, as it holds the file open.
    for (const QFileInfo &open : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        if (open.symLinkTarget().startsWith(destination.path()))
            copied = open.size();
    }
    QVERIFY(copied > 0);
    // Each bar shows the share of its own total, within a thousandth.
    QVERIFY(fileBar->value() >= 0 && fileBar->value() <= fileBar->maximum());
    QVERIFY(commonBar->value() >= 0 && commonBar->value() <= commonBar->maximum());
    // One number of bytes gives two shares: 16 MB are 0.5% of the first file but only 0.3% of
    // both, so a bar measured against the wrong total is off by more than the tolerance.
    QVERIFY(qAbs(double(fileBar->value()) / fileBar->maximum() - double(copied) / hugeSize) < 0.001);
    QVERIFY(qAbs(double(commonBar->value()) / commonBar->maximum() - double(copied) / total) < 0.001);
}

void TestQCopyDialog::readOnlyFolderReportsAndSkips()
{
    const QStringList paths{addRecording(QStringLiteral("readonly/a.wav"), randomBytes(3000, 8)),
                            addRecording(QStringLiteral("readonly/b.wav"), randomBytes(4000, 9))};
    QTemporaryDir destination;
    // Declared after the folder, so it is unmounted before the folder is deleted.
    ReadOnlyFolder readOnly(destination.path());
    // Without the right to mount, the test stops here and does not go on with a folder that
    // accepts writes.
    QVERIFY(readOnly.isReadOnly());

    QCopyDialog dialog(&m_session->connection(), paths, destination.path());
    BoxAnswerer boxes;
    QVERIFY(runsToEnd(dialog));

    // One message for each recording: a failure on the first does not end the copy, though the
    // second meets the same trouble.
    QCOMPARE(boxes.boxes.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QString local = destination.filePath(paths.at(i).section(QLatin1Char('/'), -1));
        QCOMPARE(boxes.boxes.at(i).title, QStringLiteral("Ошибка записи файла"));
        QCOMPARE(boxes.boxes.at(i).text, QStringLiteral("произошла ошибка записи файла ") + local);
        QCOMPARE(boxes.boxes.at(i).icon, QMessageBox::Warning);
        // Nothing may appear under the final name when the write was refused.
        QVERIFY(!QFileInfo::exists(local));
    }
}

void TestQCopyDialog::fullDiskReportsAndGoesOn()
{
    // Eight times the size of the 64 KiB disk mounted below, so the write is sure to fail part of
    // the way.
    const QByteArray first = randomBytes(512 * 1024, 10);
    const QStringList paths{addRecording(QStringLiteral("full/a.wav"), first),
                            addRecording(QStringLiteral("full/b.wav"), randomBytes(20000, 11))};
    QTemporaryDir destination;
    SmallDisk disk(destination.path(), 64);
    QVERIFY(disk.isMounted());

    QCopyDialog dialog(&m_session->connection(), paths, destination.path());
    BoxAnswerer boxes;
    QVERIFY(runsToEnd(dialog));

    // The first runs out of room and leaves nothing behind; that frees the room the
    // second needs, and it is still tried after the first failed.
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().title, QStringLiteral("Ошибка записи файла"));
    QCOMPARE(boxes.boxes.first().text,
             QStringLiteral("произошла ошибка записи файла ") + destination.filePath("a.wav"));
    // These 20000 bytes fit only if the space taken by the failed file was given back first.
    QCOMPARE(readFile(destination.filePath(QStringLiteral("b.wav"))), randomBytes(20000, 11));
    QCOMPARE(folderEntries(destination.path()), QStringList{"b.wav"});
}

void TestQCopyDialog::vanishedRecordingIsReportedAndSkipped_data()
{
    QTest::addColumn<bool>("beforeStat");
    QTest::addRow("removed before the dialog") << true;
    QTest::addRow("removed after the stat") << false;
}

// The two rows differ in when the size is asked for: the early removal is seen already by the
// stat, the late one only when the file is opened.
void TestQCopyDialog::vanishedRecordingIsReportedAndSkipped()
{
    QFETCH(bool, beforeStat);
    const QString dir = beforeStat ? QStringLiteral("gone_early/") : QStringLiteral("gone_late/");
    const QByteArray second = randomBytes(7000, 12);
    const QStringList paths{addRecording(dir + QStringLiteral("a.wav"), randomBytes(5000, 13)),
                            addRecording(dir + QStringLiteral("b.wav"), second)};
    QTemporaryDir destination;
    if (beforeStat)
        QVERIFY(QFile::remove(hostPath(dir + QStringLiteral("a.wav"))));

    QCopyDialog dialog(&m_session->connection(), paths, destination.path());
    // Already true in the first row, so the check after the run has a meaning in both: the late
    // removal must have worked too.
    bool removed = beforeStat;
    if (!beforeStat)
        atFirstStep(dialog, [&] { removed = QFile::remove(hostPath(dir + QStringLiteral("a.wav"))); });
    BoxAnswerer boxes;
    QVERIFY(runsToEnd(dialog, 30000));
    QVERIFY(removed);

    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().title, QStringLiteral("Ошибка чтения файла"));
    QCOMPARE(boxes.boxes.first().icon, QMessageBox::Warning);
    // Only the end of the text is compared, the remote path after a space; how the sentence begins
    // is left open.
    QVERIFY2(boxes.boxes.first().text.endsWith(QLatin1Char(' ') + paths.first()), qPrintable(boxes.boxes.first().text));
    QVERIFY(!QFileInfo::exists(destination.filePath(QStringLiteral("a.wav"))));
    QCOMPARE(readFile(destination.filePath(QStringLiteral("b.wav"))), second);
}

void TestQCopyDialog::recordingWithoutStatCopiesWithOpenedSize()
{
    // Just the path is built here; the file itself is added later, so the stat finds nothing.
    const QString path = root + QStringLiteral("late/a.wav");
    const QByteArray content = randomBytes(300000, 14);
    QTemporaryDir destination;

    QCopyDialog dialog(&m_session->connection(), {path}, destination.path());
    auto *commonBar = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarCommon"));
    int maximumAtStart = -1;
    bool added = false;
    // Appears between the stat and the start of the copy.
    atFirstStep(dialog, [&] {
        maximumAtStart = commonBar->maximum();
        added = m_host.addFile(QStringLiteral("late/a.wav"), content);
    });
    BoxAnswerer boxes;
    QVERIFY(runsToEnd(dialog));
    // A path without a size adds nothing to the sum and is no error yet.
    QCOMPARE(maximumAtStart, 0);
    QVERIFY(added);

    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(readFile(destination.filePath(QStringLiteral("a.wav"))), content);
    // The size learned on opening is added to the total, so the bar still ends full and does not
    // run past its maximum.
    QCOMPARE(commonBar->maximum(), content.size());
    QCOMPARE(commonBar->value(), content.size());
}

void TestQCopyDialog::overallMaximumIsTheSumOfTheStats_data()
{
    // The second column gives the missing paths put after each recording: 1500 recordings with 6
    // each make 10500 paths.
    QTest::addColumn<int>("recordings");
    QTest::addColumn<int>("missingAfterEach");
    QTest::addRow("one") << 1 << 0;
    QTest::addRow("some missing") << 20 << 1;
    // More stats than go out at once.
    QTest::addRow("thousands") << 1500 << 6;
}

// The recordings are of 37 bytes times their number; the missing paths add nothing.
void TestQCopyDialog::overallMaximumIsTheSumOfTheStats()
{
    QFETCH(int, recordings);
    QFETCH(int, missingAfterEach);
    // The row's name keeps the folders apart, with its spaces turned into underscores.
    const QString dir = QStringLiteral("sum_%1/").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), '_');
    QStringList paths;
    int total = 0;
    for (int i = 1; i <= recordings; ++i) {
        // All sizes differ, so an answer matched to the wrong path, lost or counted twice is
        // likely to change the sum. Twenty recordings give 37 * 210 = 7770 bytes, 1500 give
        // 41652750, which still fits an int.
        paths << addRecording(dir + QStringLiteral("%1.wav").arg(i), QByteArray(37 * i, 'x'));
        QVERIFY(!paths.last().isEmpty());
        total += 37 * i;
        // The missing paths stand between the real ones, so failed answers are mixed with good
        // ones instead of coming together at the end.
        for (int j = 0; j < missingAfterEach; ++j)
            paths << root + dir + QStringLiteral("missing_%1_%2.wav").arg(i).arg(j);
    }
    QTemporaryDir destination;

    QCopyDialog dialog(&m_session->connection(), paths, destination.path());
    int maximumAtStart = -1;
    // The sum is all this test needs, so the dialog is closed at the first step, before thousands
    // of files are copied.
    atFirstStep(dialog, [&] {
        maximumAtStart = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarCommon"))->maximum();
        dialog.close();
    });
    QVERIFY(runsToEnd(dialog));
    QCOMPARE(maximumAtStart, total);
}

// As the SFTP stat of one path at a time: links are followed, and a dangling one
// has no size until it is opened, which fails.
void TestQCopyDialog::statFollowsLinks()
{
    const QByteArray content = randomBytes(1000, 20);
    const QString target = addRecording(QStringLiteral("links/a.wav"), content);
    // The link holds a relative name, which is resolved in the folder the link lies in.
    QVERIFY(QFile::link(QStringLiteral("a.wav"), hostPath(QStringLiteral("links/link.wav"))));
    QVERIFY(QFile::link(QStringLiteral("gone.wav"), hostPath(QStringLiteral("links/dangling.wav"))));
    const QStringList paths{target, root + QStringLiteral("links/link.wav"),
                            root + QStringLiteral("links/dangling.wav")};
    QTemporaryDir destination;

    QCopyDialog dialog(&m_session->connection(), paths, destination.path());
    auto *commonBar = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarCommon"));
    int maximumAtStart = -1;
    atFirstStep(dialog, [&] { maximumAtStart = commonBar->maximum(); });
    BoxAnswerer boxes;
    QVERIFY(runsToEnd(dialog));
    // The file and the link to it count 1000 bytes each, the size of the target and not of the
    // link itself; the dangling link counts nothing.
    QCOMPARE(maximumAtStart, 2 * content.size());

    QCOMPARE(boxes.boxes.size(), 1);
    // A failed opening has a text of its own, different from that of a failed read.
    QCOMPARE(boxes.boxes.first().text, QStringLiteral("не удалось открыть файл ") + paths.last());
    QCOMPARE(readFile(destination.filePath(QStringLiteral("a.wav"))), content);
    // The link's copy has the content of its target under the link's name.
    QCOMPARE(readFile(destination.filePath(QStringLiteral("link.wav"))), content);
    QCOMPARE(commonBar->value(), 2 * content.size());
}

void TestQCopyDialog::shortenedRecordingEndsWithMessage()
{
    // The size asked for at the start is 200000 bytes; the file is then cut to 50000, so the data
    // end before the promised size is reached.
    const QByteArray content = randomBytes(200000, 15);
    const QByteArray second = randomBytes(3000, 16);
    const QStringList paths{addRecording(QStringLiteral("short/a.wav"), content),
                            addRecording(QStringLiteral("short/b.wav"), second)};
    QTemporaryDir destination;

    QCopyDialog dialog(&m_session->connection(), paths, destination.path());
    bool shortened = false;
    // At the first step the size is known but the file is not yet being read, the only moment at
    // which the two can be made to disagree.
    atFirstStep(dialog, [&] { shortened = QFile::resize(hostPath(QStringLiteral("short/a.wav")), 50000); });
    BoxAnswerer boxes;
    QVERIFY(runsToEnd(dialog));
    QVERIFY(shortened);

    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().title, QStringLiteral("Ошибка чтения файла"));
    QCOMPARE(boxes.boxes.first().text, QStringLiteral("произошла ошибка чтения файла ") + paths.first());
    // The 50000 bytes that did arrive are not kept: an incomplete recording is reported, never
    // passed off as a copy.
    QVERIFY(!QFileInfo::exists(destination.filePath(QStringLiteral("a.wav"))));
    QCOMPARE(readFile(destination.filePath(QStringLiteral("b.wav"))), second);
}

void TestQCopyDialog::failingReadIsNeverCounted()
{
    // The host opens a folder for reading but fails every read of it.
    QVERIFY(m_host.addDirectory(QStringLiteral("unreadable/folder.wav")));
    // The size the file system gives to the folder goes into the overall sum like a file's. If it
    // were 0, the bar could not show whether failed bytes were counted.
    const qint64 folderSize = QFileInfo(hostPath(QStringLiteral("unreadable/folder.wav"))).size();
    if (folderSize <= 0)
        QSKIP("the fixture's file system gives folders no size");
    const QByteArray second = randomBytes(3000, 17);
    const QStringList paths{root + QStringLiteral("unreadable/folder.wav"),
                            addRecording(QStringLiteral("unreadable/b.wav"), second)};
    QTemporaryDir destination;

    QCopyDialog dialog(&m_session->connection(), paths, destination.path());
    auto *commonBar = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarCommon"));
    BoxAnswerer boxes;
    QVERIFY(runsToEnd(dialog));

    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().text, QStringLiteral("произошла ошибка чтения файла ") + paths.first());
    // QFileInfo gives 0 for a missing file as well, so this holds whether an empty file is there
    // or none.
    QCOMPARE(QFileInfo(destination.filePath(QStringLiteral("folder.wav"))).size(), 0);
    QCOMPARE(readFile(destination.filePath(QStringLiteral("b.wav"))), second);
    // The folder's size stays in the maximum although nothing of it was read, so the bar ends
    // below full, at the second recording's 3000 bytes.
    QCOMPARE(commonBar->maximum(), int(folderSize + second.size()));
    QCOMPARE(commonBar->value(), second.size());
}

void TestQCopyDialog::keepsExactName_data()
{
    // Each row is risky for one way of handling names: splitting at spaces, quoting, running a
    // shell, converting the encoding, or filling placeholders with QString::arg().
    QTest::addColumn<QString>("name");
    QTest::addRow("spaces") << QStringLiteral("18_06_22-14_05_33  two  spaces_201_305.wav");
    QTest::addRow("quotes") << QStringLiteral("18_06_22-14_05_33'single\"double`back_201_305.wav");
    QTest::addRow("shell characters") << QStringLiteral("18_06_22-14_05_33;$(touch x)&|_201_305.wav");
    QTest::addRow("non-ASCII") << QStringLiteral("18_06_22-14_05_33_Ёлка_Звонок_201_305.wav");
    QTest::addRow("percent signs") << QStringLiteral("%1%2_%0_201_305.wav");
}

void TestQCopyDialog::keepsExactName()
{
    QFETCH(QString, name);
    // The recording itself is plain, so a failure here points to the name.
    const QByteArray content = randomBytes(10000, 18);
    const QString path = addRecording(QStringLiteral("names/") + name, content);
    QVERIFY(!path.isEmpty());
    QTemporaryDir base;
    // The local folder has a space, quotes and Cyrillic letters too, so both sides of the copy are
    // tried.
    const QString destination = base.filePath(QStringLiteral("Папка 'копий'"));
    QVERIFY(QDir().mkpath(destination));

    QCopyDialog dialog(&m_session->connection(), {path}, destination);
    BoxAnswerer boxes;
    QVERIFY(runsToEnd(dialog));

    QVERIFY(boxes.boxes.isEmpty());
    // The name is compared as a whole list, so a changed name or an extra file would both show.
    QCOMPARE(QDir(destination).entryList(QDir::Files), QStringList{name});
    QCOMPARE(readFile(QDir(destination).filePath(name)), content);
}

void TestQCopyDialog::nothingSelectedClosesItself()
{
    QTemporaryDir destination;
    QCopyDialog dialog(&m_session->connection(), {}, destination.path());
    bool visibleAtStart = false;
    // Runs on the first turn of the event loop that runsToEnd() starts, so it sees whether the
    // dialog was shown at all before it closed.
    QTimer::singleShot(0, &dialog, [&] { visibleAtStart = dialog.isVisible(); });
    BoxAnswerer boxes;
    // With no paths there is no file whose end could close the dialog; the limit catches one that
    // waits for ever.
    QVERIFY(runsToEnd(dialog, 30000));
    QVERIFY(visibleAtStart);
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(QDir(destination.path()).isEmpty());
}

void TestQCopyDialog::noSftpSubsystemEndsAtOnce()
{
    const QString path = addRecording(QStringLiteral("nosftp/a.wav"), randomBytes(1000, 19));
    // A separate connection, since its socket is about to be made useless and the shared session
    // is needed by other tests.
    TestConnection broken(m_host);
    QVERIFY(broken.isConnected());
    // The host can no longer answer the request for the SFTP subsystem.
    int shut = -1;
    // The descriptor stays open but carries nothing in either direction. It is done through
    // onSession(), which hands over the session that owns the socket, and the result is ready when
    // the call returns.
    broken.onSession([&](SshSession &owner) { shut = ::shutdown(owner.socketDescriptor(), SHUT_RDWR); });
    QVERIFY(shut == 0);
    QTemporaryDir destination;

    QCopyDialog dialog(&broken.connection(), {path}, destination.path());
    BoxAnswerer boxes;
    // Must end by itself well within the limit, instead of waiting for an answer that cannot come.
    QVERIFY(runsToEnd(dialog, 30000));
    // The dialog reports nothing itself in this case and leaves the folder empty.
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(QDir(destination.path()).isEmpty());
}

// The slots run in their declared order in one process, so what one test leaves on the host is
// there for the next.
QTEST_MAIN(TestQCopyDialog)
#include "tst_qcopydialog.moc"
