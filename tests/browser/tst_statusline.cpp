// What the status line says after each operation, and that the playing line comes
// back after what passes while a recording plays.
#include <QtTest>

#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>

#include <libssh2.h>
#include <sndfile.h>

#include "browser/qtdaradorirav.h"
#include "browser/statusline.h"
#include "tests/browser/windowonhost.h"
#include "tests/common/exchangehost.h"
#include "tests/common/messagebox.h"
#include "tests/player/recordings.h"

namespace {
// Large enough for a deletion to be caught halfway, and long enough in digits for the locale's
// grouping to matter in the message.
const int manyRecordings = 3000;

QString manyName(int i)
{
    return QStringLiteral("18_06_22-14_%1_%2@%3_%4_305.wav")
        .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(i % 60, 2, 10, QLatin1Char('0'))
        .arg(i)
        .arg(i, 5, 10, QLatin1Char('0'));
}

// Formats by the default locale, digit grouping included, because the expected message is compared
// as exact text.
QString count(int n)
{
    return QLocale().toString(n);
}
} // namespace

class TestStatusLine : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests and fills a directory for each purpose. The tests that delete
    // have directories of their own, so the listing counts of the others don't depend on the order
    // of running.
    void initTestCase();
    void afterAListing();
    void afterADeletion();
    void cancelledDeletionSaysHowManyWent();
    void playingLineComesBack();

private:
    // Returns null when connecting, the first fill or choosing the directory fails, so callers
    // must check the result before using it.
    std::unique_ptr<WindowOnHost> openOn(const QString &directory);
    QString status(WindowOnHost &on) const { return on.window().statusBar()->currentMessage(); }
    // Counts on the disk beneath the host, not through the window, which gives a figure
    // independent of what the window claims.
    int filesLeft(const QString &directory) const
    {
        return int(QDir(m_host.fixturePath() + QLatin1Char('/') + directory).entryList(QDir::Files).size());
    }

    ExchangeHost m_host;
};

void TestStatusLine::initTestCase()
{
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
    for (int i = 0; i < 3; ++i)
        QVERIFY(m_host.addFile(QStringLiteral("three/%1").arg(manyName(i)), "x"));
    for (int i = 0; i < 4; ++i)
        QVERIFY(m_host.addFile(QStringLiteral("deleted/%1").arg(manyName(i)), "x"));
    for (int i = 0; i < manyRecordings; ++i)
        QVERIFY(m_host.addFile(QStringLiteral("many/%1").arg(manyName(i)), QByteArray()));
    // 8000 * 30 samples at 8000 a second make thirty seconds, so that the recording is still
    // playing while another directory is listed.
    const QByteArray longRecording =
        Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, Recordings::tone(8000 * 30, 1));
    QVERIFY(m_host.addFile(QStringLiteral("long/%1").arg(manyName(0)), longRecording));
}

std::unique_ptr<WindowOnHost> TestStatusLine::openOn(const QString &directory)
{
    auto on = std::make_unique<WindowOnHost>(m_host);
    // The order matters: each step needs the one before it, and the first failure skips the rest.
    if (!on->isConnected() || !on->showAndWaitForFirstFill(m_host) || !on->choose(directory))
        return nullptr;
    return on;
}

void TestStatusLine::afterAListing()
{
    const auto on = openOn(QStringLiteral("/three"));
    QVERIFY(on);
    QCOMPARE(status(*on), QStringLiteral("Записей: 3"));
    // A second listing must give the same count, not add to the first.
    QVERIFY(on->refresh());
    QCOMPARE(status(*on), QStringLiteral("Записей: 3"));
}

// Said for a while; then the listing that follows says what is left.
void TestStatusLine::afterADeletion()
{
    const auto on = openOn(QStringLiteral("/deleted"));
    QVERIFY(on);
    QStringList said;
    // Connected before the deletion, since a passing message may already be replaced by the time
    // the current one is read.
    connect(on->window().statusBar(), &QStatusBar::messageChanged, this,
            [&said](const QString &text) { said << text; });
    on->clickRows({0, 1});
    QVERIFY(on->deleteSelected());
    QVERIFY2(said.contains(QStringLiteral("Удалено записей: 2")), qPrintable(said.join(QLatin1Char('|'))));
    // Four files less two leaves two. The wait is twice the passing time, to let the deletion
    // message run out first.
    QTRY_COMPARE_WITH_TIMEOUT(status(*on), QStringLiteral("Записей: 2"), StatusLine::passingMs * 2);
}

// Cancelled while the host works through a batch: the count said is what the host
// deleted, the batch it had been given included.
void TestStatusLine::cancelledDeletionSaysHowManyWent()
{
    const auto on = openOn(QStringLiteral("/many"));
    QVERIFY(on);
    QCOMPARE(on->table()->rowCount(), manyRecordings);
    on->table()->selectAll();
    // Must be in place before the click, or a signal sent early would be missed.
    QSignalSpy deleted(&on->window(), &QTDaraDorirav::deletionFinished);
    QTest::mouseClick(on->button("deleteButton"), Qt::LeftButton);
    // The click has to return with the question still open, as it is answered only here.
    QVERIFY(answerMessageBox(&on->window(), "deleteQuestion", QMessageBox::Yes));
    // Waits for the first files to vanish, so the cancel lands in the middle of the work and not
    // before it starts.
    QTRY_VERIFY_WITH_TIMEOUT(filesLeft(QStringLiteral("many")) < manyRecordings, 20000);
    QTest::mouseClick(on->button("cancelWorkButton"), Qt::LeftButton);
    // The window is free at once.
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted.first().first().toBool(), false);
    // The signal comes at once, but this text needs the host's final count, so it is waited for
    // separately.
    QTRY_VERIFY_WITH_TIMEOUT(status(*on).startsWith(QStringLiteral("Удаление отменено: ")), 20000);
    // Read only after the message has appeared. With 2400 files left, for example, gone is 600,
    // the message must say 600 of 3000, and the table must shrink to 2400 rows.
    const int gone = manyRecordings - filesLeft(QStringLiteral("many"));
    // If everything was deleted, the count would prove nothing about cancelling.
    QVERIFY2(gone < manyRecordings, "the cancel came too late to show anything");
    QCOMPARE(status(*on),
             QStringLiteral("Удаление отменено: удалено %1 из %2").arg(count(gone), count(manyRecordings)));
    // The refresh that follows shows what the host holds.
    QTRY_COMPARE_WITH_TIMEOUT(on->table()->rowCount(), manyRecordings - gone, 20000);
}

// What is said while a recording plays passes, and the playing line comes back.
void TestStatusLine::playingLineComesBack()
{
    const auto on = openOn(QStringLiteral("/long"));
    QVERIFY(on);
    on->clickRows({0});
    QTest::mouseClick(on->button("playButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(status(*on).startsWith(QStringLiteral("Проигрывается файл: ")), 10000);
    // Kept whole, so that the later check demands the very same line and not just its beginning.
    const QString playing = status(*on);

    QStringList said;
    connect(on->window().statusBar(), &QStatusBar::messageChanged, this,
            [&said](const QString &text) { said << text; });
    QComboBox *directories = on->directories();
    directories->setCurrentIndex(directories->findText(QStringLiteral("/three")));
    // Looked up among the collected messages because the listing's count is only passing.
    QTRY_VERIFY_WITH_TIMEOUT(said.contains(QStringLiteral("Записей: 3")), 20000);
    // Still checked means that changing the directory did not stop the playback.
    QVERIFY(on->button("playButton")->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(status(*on), playing, StatusLine::passingMs * 2);
    // Stopped, the line is cleared.
    QTest::mouseClick(on->button("playButton"), Qt::LeftButton);
    QTRY_COMPARE(status(*on), QString());
}

QTEST_MAIN(TestStatusLine)
#include "tst_statusline.moc"
