// The question before a local file is replaced: asked once for all when the user
// says so, and asked too for a symbolic link, which is replaced, never followed.
#include <QtTest>

#include <QTemporaryDir>

#include <libssh2.h>
#include <unistd.h>

#include "copy/qcopydialog.h"
#include "tests/common/exchangehost.h"
#include "tests/copy/copytesttools.h"

class TestOverwriteQuestion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answerForAll_data();
    void answerForAll();
    void symbolicLinkIsReplacedNotFollowed_data();
    void symbolicLinkIsReplacedNotFollowed();

private:
    QStringList addRecordings(const QString &dir, int count);

    ExchangeHost m_host;
    std::unique_ptr<TestConnection> m_session;
};

void TestOverwriteQuestion::initTestCase()
{
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
    m_session = std::make_unique<TestConnection>(m_host);
    QVERIFY(m_session->isConnected());
}

QStringList TestOverwriteQuestion::addRecordings(const QString &dir, int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1/18_06_22-14_05_33@1_201_30%2.wav").arg(dir).arg(i);
        if (m_host.addFile(name, randomBytes(5000 + i, quint32(i + 1))))
            paths << QStringLiteral("/ATS/VOICE/") + name;
    }
    return paths;
}

void TestOverwriteQuestion::answerForAll_data()
{
    QTest::addColumn<int>("answer");
    QTest::addRow("yes for all") << int(QMessageBox::YesToAll);
    QTest::addRow("no for all") << int(QMessageBox::NoToAll);
}

void TestOverwriteQuestion::answerForAll()
{
    QFETCH(int, answer);
    const QStringList paths = addRecordings(QStringLiteral("all_%1").arg(answer), 3);
    QCOMPARE(paths.size(), 3);
    QTemporaryDir destination;
    const QByteArray old("a recording copied before");
    for (const QString &path : paths) {
        QFile file(destination.filePath(path.section(QLatin1Char('/'), -1)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }

    QCopyDialog dialog(&m_session->connection(), paths, destination.path());
    BoxAnswerer boxes({QMessageBox::StandardButton(answer)});
    QVERIFY(runsToEnd(dialog));

    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().title, QStringLiteral("Перезапись файла"));
    for (int i = 0; i < paths.size(); ++i) {
        QFile file(destination.filePath(paths.at(i).section(QLatin1Char('/'), -1)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), answer == QMessageBox::YesToAll ? randomBytes(5000 + i, quint32(i + 1)) : old);
    }
}

void TestOverwriteQuestion::symbolicLinkIsReplacedNotFollowed_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::addRow("dangling link") << true;
    QTest::addRow("link to a file") << false;
}

void TestOverwriteQuestion::symbolicLinkIsReplacedNotFollowed()
{
    QFETCH(bool, dangling);
    const QStringList paths = addRecordings(QStringLiteral("link_%1").arg(dangling), 1);
    QCOMPARE(paths.size(), 1);
    QTemporaryDir destination;
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    if (!dangling) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not to be touched");
    }
    const QString local = destination.filePath(paths.first().section(QLatin1Char('/'), -1));
    QVERIFY(QFile::link(target, local));

    QCopyDialog dialog(&m_session->connection(), paths, destination.path());
    BoxAnswerer boxes({QMessageBox::Yes});
    QVERIFY(runsToEnd(dialog));

    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().text, QStringLiteral("Хотите перезаписать файл ") + local);
    QVERIFY(!QFileInfo(local).isSymLink());
    QFile copy(local);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), randomBytes(5000, 1));
    if (dangling) {
        QVERIFY(!QFileInfo::exists(target));
    } else {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("not to be touched"));
    }
}

QTEST_MAIN(TestOverwriteQuestion)
#include "tst_overwritequestion.moc"
