// The question before a local file is replaced: asked once for all when the user
// says so, asked too for a symbolic link, which is replaced, never followed, and
// answered «Нет» by a key pressed without a choice.
#include <QtTest>

#include <QPushButton>
#include <QTemporaryDir>

#include <libssh2.h>
#include <unistd.h>

#include "copy/qcopydialog.h"
#include "tests/common/exchangehost.h"
#include "tests/copy/copytesttools.h"

namespace {
// Presses a key on each question as it comes up, where the focus is, as a user
// would; a question the key leaves open is answered «Да», so that a key that
// does nothing shows as an overwritten file. Keeps which button was the default.
class KeyOnQuestion : public QObject
{
public:
    // The question blocks in an event loop of its own while the copy waits, so a timer looks for
    // it every 10 ms; create this object before the dialog runs.
    explicit KeyOnQuestion(int key)
    {
        connect(&m_timer, &QTimer::timeout, this, [this, key] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // Seeing the same box a second time means that the key did not close it.
            if (box == m_pressedOn) {
                box->button(QMessageBox::Yes)->click();
                return;
            }
            m_pressedOn = box;
            ++questions;
            // Recorded before the key is sent, since the key may close the box.
            defaultButtons << box->standardButton(box->defaultButton());
            // Enter acts on the widget that has the focus, so the key goes there; the box itself
            // gets it when nothing inside has the focus.
            QWidget *focused = box->focusWidget();
            QTest::keyClick(focused ? focused : box, Qt::Key(key));
        });
        m_timer.start(10);
    }

    int questions = 0;
    QList<QMessageBox::StandardButton> defaultButtons;

private:
    // A QPointer becomes null when its box is destroyed, so a later question that happens to get
    // the same address still counts as new.
    QPointer<QMessageBox> m_pressedOn;
    QTimer m_timer;
};
} // namespace

class TestOverwriteQuestion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answerForAll_data();
    void answerForAll();
    void symbolicLinkIsReplacedNotFollowed_data();
    void symbolicLinkIsReplacedNotFollowed();
    void keyWithoutChoiceKeepsTheFile_data();
    void keyWithoutChoiceKeepsTheFile();

private:
    QStringList addRecordings(const QString &dir, int count);

    ExchangeHost m_host;
    std::unique_ptr<TestConnection> m_session;
};

void TestOverwriteQuestion::initTestCase()
{
    // The host has to run before a session can connect to it, and the session serves all tests
    // below.
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
    m_session = std::make_unique<TestConnection>(m_host);
    QVERIFY(m_session->isConnected());
}

QStringList TestOverwriteQuestion::addRecordings(const QString &dir, int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        // The content follows from the index alone: recording i is randomBytes(5000 + i, i + 1),
        // which lets the tests rebuild what they expect. A file the host refuses is left out of
        // the list, so callers compare the number of paths.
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
    // Every recording already has a local file, so without an answer for all there would be three
    // questions.
    const QByteArray old("a recording copied before");
    for (const QString &path : paths) {
        QFile file(destination.filePath(path.section(QLatin1Char('/'), -1)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }

    QCopyDialog dialog(&m_session->connection(), paths, destination.path());
    // Only one answer is supplied, and the number of boxes below shows that it was carried over to
    // the other two files.
    BoxAnswerer boxes({QMessageBox::StandardButton(answer)});
    QVERIFY(runsToEnd(dialog));

    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().title, QStringLiteral("Перезапись файла"));
    for (int i = 0; i < paths.size(); ++i) {
        QFile file(destination.filePath(paths.at(i).section(QLatin1Char('/'), -1)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The lengths 5000, 5001 and 5002 and the seeds 1 to 3 differ, so a file written under
        // another's name would not pass.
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
    // In the dangling row this file is never created, so the link points at nothing.
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    if (!dangling) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not to be touched");
    }
    const QString local = destination.filePath(paths.first().section(QLatin1Char('/'), -1));
    // Makes the link under the very name the recording will be copied to.
    QVERIFY(QFile::link(target, local));

    QCopyDialog dialog(&m_session->connection(), paths, destination.path());
    BoxAnswerer boxes({QMessageBox::Yes});
    QVERIFY(runsToEnd(dialog));

    // A plain existence check follows links and would report a dangling one as absent; the
    // question must come in that case too.
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().text, QStringLiteral("Хотите перезаписать файл ") + local);
    // The name must now hold a regular file; the link itself is gone.
    QVERIFY(!QFileInfo(local).isSymLink());
    QFile copy(local);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), randomBytes(5000, 1));
    // Writing through the link would have created the missing target, or changed the existing one
    // in the other row.
    if (dangling) {
        QVERIFY(!QFileInfo::exists(target));
    } else {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("not to be touched"));
    }
}

void TestOverwriteQuestion::keyWithoutChoiceKeepsTheFile_data()
{
    QTest::addColumn<int>("key");
    QTest::addRow("Enter") << int(Qt::Key_Return);
    QTest::addRow("Enter of the keypad") << int(Qt::Key_Enter);
    QTest::addRow("Esc") << int(Qt::Key_Escape);
}

// A stray key on the question keeps the file there; the copy goes on with the
// next recording.
void TestOverwriteQuestion::keyWithoutChoiceKeepsTheFile()
{
    QFETCH(int, key);
    // Only the first of the two has a local file, so exactly one question is expected and the
    // second copy needs none.
    const QStringList paths = addRecordings(QStringLiteral("key_%1").arg(key), 2);
    QCOMPARE(paths.size(), 2);
    QTemporaryDir destination;
    const QString existing = destination.filePath(paths.first().section(QLatin1Char('/'), -1));
    const QByteArray old("a recording copied before");
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }

    QCopyDialog dialog(&m_session->connection(), paths, destination.path());
    KeyOnQuestion keys(key);
    QVERIFY(runsToEnd(dialog));

    QCOMPARE(keys.questions, 1);
    // «Нет» has to be the default button, because Enter presses the default; Esc must come to the
    // same result.
    QCOMPARE(keys.defaultButtons.first(), QMessageBox::No);
    QFile file(existing);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), old);
    QFile next(destination.filePath(paths.last().section(QLatin1Char('/'), -1)));
    QVERIFY(next.open(QIODevice::ReadOnly));
    // The second recording has index 1, hence 5001 bytes and seed 2.
    QCOMPARE(next.readAll(), randomBytes(5001, 2));
    // No part file is left behind either.
    QCOMPARE(folderEntries(destination.path()),
             (QStringList{QFileInfo(existing).fileName(), QFileInfo(next).fileName()}));
}

// Provides the QApplication that the dialogs and message boxes need, then runs the slots in the
// order they are declared.
QTEST_MAIN(TestOverwriteQuestion)
#include "tst_overwritequestion.moc"
