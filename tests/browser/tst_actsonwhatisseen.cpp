// Playing, copying and deleting reach exactly the files the user sees: not rows the
// filter hides, not directories a host names outside the recordings root, and
// names that are not UTF-8 reach the very file they came from.
#include <QtTest>

#include <QComboBox>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeView>

#include <fcntl.h>
#include <libssh2.h>
#include <sndfile.h>
#include <unistd.h>

#include "ssh/remotename.h"
#include "tests/browser/windowonhost.h"
#include "tests/common/exchangehost.h"
#include "tests/player/recordings.h"

namespace {
const QString recordingsRoot = QStringLiteral("/ATS/VOICE");
// The recording whose A number holds the byte FF, which is not UTF-8.
const QByteArray oddName("18_06_22-14_05_33@1_2\xff" "01_305.wav");

QByteArray shortRecording()
{
    return Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, Recordings::tone(800, 1));
}

// Collects what the status line says while the window plays.
class StatusLog : public QObject
{
public:
    explicit StatusLog(QStatusBar *bar)
    {
        connect(bar, &QStatusBar::messageChanged, this, [this](const QString &text) {
            if (!text.isEmpty())
                messages << text;
        });
    }
    QStringList played() const
    {
        QStringList paths;
        for (const QString &message : messages)
            if (message.startsWith(QStringLiteral("Проигрывается файл: ")))
                paths << message.section(QLatin1Char(' '), 2, -2);
        return paths;
    }
    QStringList messages;
};

// The three actions on the selection, as rows of a test table.
void addActionRows()
{
    QTest::addColumn<QString>("action");
    for (const char *action : {"play", "copy", "delete"})
        QTest::addRow("%s", action) << QString::fromLatin1(action);
}

// Runs one of the window's actions on its selection; for a copy, into destination.
void act(WindowOnHost &on, const QString &action, const QString &destination)
{
    if (action == QLatin1String("play")) {
        QTest::mouseClick(on.button("playButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!on.button("playButton")->isChecked(), 20000);
    } else if (action == QLatin1String("copy")) {
        auto *tree = on.window().findChild<QTreeView *>(QStringLiteral("treeView"));
        tree->setCurrentIndex(qobject_cast<QFileSystemModel *>(tree->model())->index(destination));
        QTest::mouseClick(on.button("copyButton"), Qt::LeftButton);
    } else {
        on.deleteSelected();
    }
}
} // namespace

class TestActsOnWhatIsSeen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void hiddenRowIsLeftAlone_data();
    void hiddenRowIsLeftAlone();
    void forgedDirectoriesAreNotOffered();
    void nameThatIsNotUtf8_data();
    void nameThatIsNotUtf8();

private:
    bool addOddFile(const QString &directory);

    ExchangeHost m_host;
    // A folder of recordings outside the root, on this machine and on the host.
    QString m_outsideDir;
};

void TestActsOnWhatIsSeen::initTestCase()
{
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());

    // A host whose find adds entries that climb out of the root: one to the top of
    // the file system, one to a folder of recordings that must stay untouched.
    const QString outsideName = QStringLiteral("outside-%1").arg(QCoreApplication::applicationPid());
    m_outsideDir = QStringLiteral("/ATS/") + outsideName;
    QVERIFY(QDir().mkpath(m_outsideDir));
    QFile marker(m_outsideDir + QStringLiteral("/18_06_22-14_05_33@1_201_305.wav"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.write(shortRecording());
    marker.close();
    QCOMPARE(ExchangeHost::run(QStringLiteral("chown -R 4242 '%1'").arg(m_outsideDir)), 0);
    QFile wrapper(m_host.stateDir() + QStringLiteral("/bin/find"));
    QVERIFY(wrapper.open(QIODevice::WriteOnly));
    wrapper.write(QStringLiteral("#!/bin/sh\n"
                                 "/usr/bin/find \"$@\"\n"
                                 "case \"$*\" in *-print0*) printf '/ATS/VOICE/../..\\0/ATS/VOICE/../%1\\0' ;;\n"
                                 "*-type\\ d*) printf '/ATS/VOICE/../..\\n/ATS/VOICE/../%1\\n' ;; esac\n")
                      .arg(outsideName)
                      .toUtf8());
    wrapper.close();
    QVERIFY(wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                   | QFileDevice::ExeOther));

    // A directory whose name holds a line feed followed by the name of another.
    QVERIFY(m_host.addFile(QStringLiteral("x\n2018_06/18_06_22-14_05_33@1_201_306.wav"), shortRecording()));
    QVERIFY(m_host.addFile(QStringLiteral("2018_06/18_06_22-14_05_33@1_201_307.wav"), shortRecording()));
}

void TestActsOnWhatIsSeen::hiddenRowIsLeftAlone_data()
{
    addActionRows();
}

// Three rows, the filter hides one, select-all: the hidden file is neither played,
// copied nor deleted; the other two are.
void TestActsOnWhatIsSeen::hiddenRowIsLeftAlone()
{
    QFETCH(QString, action);
    const QString dir = QStringLiteral("hidden_") + action;
    const QStringList names{QStringLiteral("18_06_22-14_05_33@1_201_301.wav"),
                            QStringLiteral("18_06_22-14_05_33@1_201_302.wav"),
                            QStringLiteral("18_06_22-14_05_33@1_201_303.wav")};
    for (const QString &name : names)
        QVERIFY(m_host.addFile(dir + QLatin1Char('/') + name, shortRecording()));

    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    QVERIFY(on.showAndWaitForFirstFill(m_host));
    QVERIFY(on.choose(QLatin1Char('/') + dir));
    QTRY_COMPARE(on.table()->rowCount(), 3);
    const QString hidden = names.at(1);
    on.table()->setRowHidden(on.rowOf(hidden), true);
    on.table()->setFocus();
    QTest::keyClick(on.table(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(on.table()->selectionModel()->selectedRows().size(), 3);

    QTemporaryDir destination;
    StatusLog status(on.window().statusBar());
    act(on, action, destination.path());

    const QString folder = m_host.fixturePath() + QLatin1Char('/') + dir;
    const QString hiddenPath = recordingsRoot + QLatin1Char('/') + dir + QLatin1Char('/') + hidden;
    if (action == QLatin1String("play")) {
        QCOMPARE(status.played().size(), 2);
        QVERIFY(!status.played().contains(hiddenPath));
    } else if (action == QLatin1String("copy")) {
        QCOMPARE(QDir(destination.path()).entryList(QDir::Files), (QStringList{names.at(0), names.at(2)}));
    } else {
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{hidden});
    }
}

// The selector holds only real directories under the root: the forged entries
// are not offered, the line feed forges nothing, and whatever the user does in
// every directory offered, the recording outside the root stays as it was.
void TestActsOnWhatIsSeen::forgedDirectoriesAreNotOffered()
{
    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    const QStringList items = on.directoryItems();
    for (const QString &item : items) {
        QVERIFY2(!item.split(QLatin1Char('/')).contains(QStringLiteral("..")), qPrintable(item));
        QVERIFY2(!item.contains(QStringLiteral("outside-")), qPrintable(item));
    }
    QVERIFY(items.contains(QStringLiteral("/x\n2018_06")));
    QCOMPARE(items.count(QStringLiteral("/2018_06")), 1);

    QVERIFY(on.showAndWaitForFirstFill(m_host));
    for (const QString &item : items) {
        QVERIFY(on.choose(item));
        on.table()->selectAll();
        act(on, QStringLiteral("play"), QString());
        on.table()->selectAll();
        QTemporaryDir destination;
        act(on, QStringLiteral("copy"), destination.path());
        QVERIFY(!QFileInfo::exists(destination.filePath(QStringLiteral("18_06_22-14_05_33@1_201_305.wav"))));
    }
    for (const QString &item : items) {
        QVERIFY(on.choose(item));
        on.table()->selectAll();
        act(on, QStringLiteral("delete"), QString());
    }
    QVERIFY(QFileInfo::exists(m_outsideDir + QStringLiteral("/18_06_22-14_05_33@1_201_305.wav")));
}

void TestActsOnWhatIsSeen::cleanupTestCase()
{
    if (!m_outsideDir.isEmpty())
        QDir(m_outsideDir).removeRecursively();
}

bool TestActsOnWhatIsSeen::addOddFile(const QString &directory)
{
    if (!m_host.addDirectory(directory))
        return false;
    const QByteArray path = QFile::encodeName(m_host.fixturePath() + QLatin1Char('/') + directory) + '/' + oddName;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const QByteArray content = shortRecording();
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    return written && ExchangeHost::run(QStringLiteral("chown -R 4242 '%1/%2'").arg(m_host.fixturePath(), directory)) == 0;
}

void TestActsOnWhatIsSeen::nameThatIsNotUtf8_data()
{
    addActionRows();
}

void TestActsOnWhatIsSeen::nameThatIsNotUtf8()
{
    QFETCH(QString, action);
    const QString dir = QStringLiteral("odd_") + action;
    QVERIFY(addOddFile(dir));
    const QByteArray hostFile = QFile::encodeName(m_host.fixturePath() + QLatin1Char('/') + dir) + '/' + oddName;

    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    QVERIFY(on.showAndWaitForFirstFill(m_host));
    QVERIFY(on.choose(QLatin1Char('/') + dir));
    QTRY_COMPARE(on.table()->rowCount(), 1);
    // On screen the odd byte is a replacement character.
    QCOMPARE(on.table()->item(0, 2)->text(), QStringLiteral("2\uFFFD01"));
    on.table()->selectRow(0);

    QTemporaryDir destination;
    StatusLog status(on.window().statusBar());
    act(on, action, destination.path());
    if (action == QLatin1String("play")) {
        QCOMPARE(status.played(), QStringList{recordingsRoot + QLatin1Char('/') + dir + QLatin1Char('/')
                                              + remoteNameForDisplay(remoteNameFromBytes(oddName))});
    } else if (action == QLatin1String("copy")) {
        // The local copy has the same bytes in its name, and the whole content.
        const QByteArray local = QFile::encodeName(destination.path()) + '/' + oddName;
        QVERIFY(::access(local.constData(), F_OK) == 0);
        const int fd = ::open(local.constData(), O_RDONLY);
        QByteArray content(100000, 0);
        const ssize_t got = ::read(fd, content.data(), size_t(content.size()));
        ::close(fd);
        QCOMPARE(content.left(int(got)), shortRecording());
    } else {
        QVERIFY(::access(hostFile.constData(), F_OK) != 0);
        QCOMPARE(on.table()->rowCount(), 0);
    }
}

QTEST_MAIN(TestActsOnWhatIsSeen)
#include "tst_actsonwhatisseen.moc"
