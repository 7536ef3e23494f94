#include <QtTest>

#include <QComboBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeView>

#include <libssh2.h>

#include <memory>

#include "browser/qtdaradorirav.h"
#include "nullsinkcapture.h"
#include "recordings.h"
#include "tests/common/exchangehost.h"

namespace {
void quietDebug(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // The reader traces every pull of the output; only warnings matter here.
    if (type != QtDebugMsg)
        fprintf(stderr, "%s\n", qPrintable(text));
}

// A listed, decodable recording name; number keeps names apart.
QString recordingName(int number, const char *extension = "wav")
{
    return QStringLiteral("18_06_22-14_%1_00_201_305.%2")
        .arg(number, 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(extension));
}

const QString dirPath = QStringLiteral("/ATS/VOICE//");

struct Fixture {
    QString name;
    QByteArray file;
};
} // namespace

class TestPlayback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void capturedEqualsDecoded_data();
    void capturedEqualsDecoded();
    void sixteenKiloHertzKeepsItsDuration();
    void threeRecordingsInOrder();
    void stopDuringTheFirst();
    void controlsWhilePlaying();
    void statusText_data();
    void statusText();
    void noSelectionFallsBack();
    void unplayableRecordingsAreSkipped();
    void doubleClickStartsAndStops();
    void closingTheWindowWhilePlaying();

private:
    void select(const QStringList &names);
    QByteArray playAndCapture(const QStringList &names, int maxSeconds);
    bool idle() const;

    ExchangeHost m_host;
    std::unique_ptr<TestSession> m_session;
    std::unique_ptr<QTDaraDorirav> m_window;
    QHash<QString, Fixture> m_files;
    QTableWidget *m_table = nullptr;
    QPushButton *m_play = nullptr;
};

void TestPlayback::initTestCase()
{
    qInstallMessageHandler(quietDebug);
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());

    struct Spec {
        const char *key;
        int format;
        int rate;
        int channels;
        int frames;
    };
    const int wav = SF_FORMAT_WAV;
    const Spec specs[] = {
        {"pcm16 mono", wav | SF_FORMAT_PCM_16, 8000, 1, 8000 * 3},
        {"pcm16 stereo", wav | SF_FORMAT_PCM_16, 8000, 2, 8000 * 3},
        {"a-law", wav | SF_FORMAT_ALAW, 8000, 1, 8000 * 2},
        {"mu-law", wav | SF_FORMAT_ULAW, 8000, 1, 8000 * 2},
        {"gsm", wav | SF_FORMAT_GSM610, 8000, 1, 8000 * 2},
        {"one second", wav | SF_FORMAT_PCM_16, 8000, 1, 8000},
        {"16 kHz", wav | SF_FORMAT_PCM_16, 16000, 1, 16000 * 4},
        {"first", wav | SF_FORMAT_PCM_16, 8000, 1, 8000 * 3 / 2},
        {"second", wav | SF_FORMAT_ALAW, 8000, 2, 8000 * 3 / 2},
        {"third", wav | SF_FORMAT_PCM_16, 8000, 2, 8000 * 3 / 2},
        {"long", wav | SF_FORMAT_PCM_16, 8000, 1, 8000 * 20},
        {"header only", wav | SF_FORMAT_PCM_16, 8000, 1, 0},
    };
    int number = 0;
    for (const Spec &spec : specs) {
        Fixture fixture;
        fixture.name = recordingName(number++);
        fixture.file = Recordings::encode(spec.format, spec.rate, spec.channels,
                                          Recordings::tone(spec.frames, spec.channels, spec.rate));
        QVERIFY(m_host.addFile(fixture.name, fixture.file));
        m_files.insert(QLatin1String(spec.key), fixture);
    }
    Fixture tiff{recordingName(number++, "tiff"), Recordings::tiffImage()};
    QVERIFY(m_host.addFile(tiff.name, tiff.file));
    m_files.insert(QStringLiteral("tiff"), tiff);

    m_session.reset(new TestSession(m_host));
    QVERIFY(m_session->isConnected());
    m_window.reset(new QTDaraDorirav(&m_session->connection(), m_host.address()));
    m_window->show();
    m_table = m_window->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    m_play = m_window->findChild<QPushButton *>(QStringLiteral("playButton"));
    QVERIFY(m_table && m_play);
    QTRY_COMPARE_WITH_TIMEOUT(m_table->rowCount(), m_files.size(), 15000);
}

void TestPlayback::init()
{
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
    m_table->clearSelection();
}

bool TestPlayback::idle() const
{
    return !m_play->isChecked() && m_play->text() == QStringLiteral("Проиграть");
}

void TestPlayback::select(const QStringList &names)
{
    m_table->clearSelection();
    for (const QString &name : names) {
        bool found = false;
        for (int row = 0; row < m_table->rowCount() && !found; ++row) {
            if (m_table->item(row, 0)->data(Qt::UserRole).toString() == name) {
                m_table->selectionModel()->select(m_table->model()->index(row, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
                found = true;
            }
        }
        QVERIFY2(found, qPrintable(name));
    }
}

QByteArray TestPlayback::playAndCapture(const QStringList &keys, int maxSeconds)
{
    QStringList names;
    for (const QString &key : keys)
        names << m_files.value(key).name;
    select(names);
    NullSinkCapture capture;
    if (!capture.start())
        return QByteArray();
    QTest::mouseClick(m_play, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return m_play->isChecked(); }, 5000))
        return QByteArray();
    if (!QTest::qWaitFor([&] { return idle(); }, maxSeconds * 1000))
        return QByteArray();
    QTest::qWait(500); // what the monitor still holds
    return capture.stop();
}

void TestPlayback::capturedEqualsDecoded_data()
{
    QTest::addColumn<QString>("key");
    QTest::addRow("16-bit PCM mono") << QStringLiteral("pcm16 mono");
    QTest::addRow("16-bit PCM stereo") << QStringLiteral("pcm16 stereo");
    QTest::addRow("A-law") << QStringLiteral("a-law");
    QTest::addRow("mu-law") << QStringLiteral("mu-law");
    QTest::addRow("GSM 6.10") << QStringLiteral("gsm");
    QTest::addRow("a 1-second recording") << QStringLiteral("one second");
}

// Every frame that libsndfile decodes reaches the sink, in order, none lost at
// either end (mono heard on both sides).
void TestPlayback::capturedEqualsDecoded()
{
    QFETCH(QString, key);
    const QByteArray pcm = playAndCapture({key}, 20);
    QVERIFY(!pcm.isEmpty());
    // Lossy codecs may decode silent frames of their own: compare from the first to
    // the last frame that is not silent.
    const QByteArray heard = NullSinkCapture::sound(pcm);
    const QByteArray expected = NullSinkCapture::sound(Recordings::expectedStereo(m_files.value(key).file));
    QCOMPARE(heard.size(), expected.size());
    QVERIFY(heard == expected);
}

void TestPlayback::sixteenKiloHertzKeepsItsDuration()
{
    const QByteArray pcm = playAndCapture({QStringLiteral("16 kHz")}, 20);
    QVERIFY(!pcm.isEmpty());
    const double seconds = NullSinkCapture::sound(pcm).size() / 4 / 8000.0;
    QVERIFY2(qAbs(seconds - 4.0) <= 4.0 * 0.05, qPrintable(QString::number(seconds)));
}

void TestPlayback::threeRecordingsInOrder()
{
    const QStringList keys = {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};
    const QByteArray pcm = playAndCapture(keys, 30);
    QVERIFY(!pcm.isEmpty());
    const QVector<QByteArray> runs = NullSinkCapture::soundRuns(pcm);
    QCOMPARE(runs.size(), 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(runs.at(i) == Recordings::expectedStereo(m_files.value(keys.at(i)).file), qPrintable(keys.at(i)));
    QVERIFY(m_window->statusBar()->currentMessage().isEmpty());
}

void TestPlayback::stopDuringTheFirst()
{
    select({m_files.value(QStringLiteral("long")).name, m_files.value(QStringLiteral("first")).name,
            m_files.value(QStringLiteral("third")).name});
    NullSinkCapture capture;
    QVERIFY(capture.start());
    QTest::mouseClick(m_play, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(NullSinkCapture::soundRuns(capture.captured()).size() == 1, 10000);
    QTest::qWait(300);
    QTest::mouseClick(m_play, Qt::LeftButton);
    QVERIFY(idle());
    for (const char *name : {"copyButton", "deleteButton", "refreshButton", "filterButton"})
        QVERIFY2(m_window->findChild<QPushButton *>(QLatin1String(name))->isEnabled(), name);
    QTest::qWait(3000); // long enough for the rest of the list to have been heard
    const QVector<QByteArray> runs = NullSinkCapture::soundRuns(capture.stop());
    QCOMPARE(runs.size(), 1);
    const QByteArray expected = Recordings::expectedStereo(m_files.value(QStringLiteral("long")).file);
    QVERIFY(runs.at(0).size() < expected.size() / 2);
    QVERIFY(runs.at(0) == expected.left(runs.at(0).size()));
    QVERIFY(idle());
}

void TestPlayback::controlsWhilePlaying()
{
    select({m_files.value(QStringLiteral("long")).name});
    QTest::mouseClick(m_play, Qt::LeftButton);
    QVERIFY(m_play->isChecked());
    QCOMPARE(m_play->text(), QStringLiteral("Остановить"));
    for (const char *name : {"copyButton", "deleteButton", "refreshButton", "filterButton"})
        QVERIFY2(!m_window->findChild<QPushButton *>(QLatin1String(name))->isEnabled(), name);
    QVERIFY(m_window->findChild<QComboBox *>(QStringLiteral("comboBoxPath"))->isEnabled());
    QVERIFY(m_table->isEnabled());
    QVERIFY(m_window->findChild<QTreeView *>(QStringLiteral("treeView"))->isEnabled());
    QTest::qWait(1000);
    QVERIFY(m_play->isChecked()); // still playing
    QTest::mouseClick(m_play, Qt::LeftButton);
    QVERIFY(idle());
    for (const char *name : {"copyButton", "deleteButton", "refreshButton", "filterButton"})
        QVERIFY2(m_window->findChild<QPushButton *>(QLatin1String(name))->isEnabled(), name);
}

void TestPlayback::statusText_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("channels");
    QTest::addRow("mono") << QStringLiteral("pcm16 mono") << QStringLiteral("mono");
    QTest::addRow("stereo") << QStringLiteral("pcm16 stereo") << QStringLiteral("stereo");
}

void TestPlayback::statusText()
{
    QFETCH(QString, key);
    QFETCH(QString, channels);
    select({m_files.value(key).name});
    QTest::mouseClick(m_play, Qt::LeftButton);
    QCOMPARE(m_window->statusBar()->currentMessage(),
             QStringLiteral("Проигрывается файл: %1%2 (%3)").arg(dirPath, m_files.value(key).name, channels));
    QTest::mouseClick(m_play, Qt::LeftButton);
    QVERIFY(idle());
    QVERIFY(m_window->statusBar()->currentMessage().isEmpty());
}

void TestPlayback::noSelectionFallsBack()
{
    QTest::mouseClick(m_play, Qt::LeftButton);
    QVERIFY(idle());
    QVERIFY(m_window->findChild<QPushButton *>(QStringLiteral("copyButton"))->isEnabled());
}

// Recordings that cannot be played are passed over; a list of nothing but those
// puts the controls back at once.
void TestPlayback::unplayableRecordingsAreSkipped()
{
    const QByteArray pcm = playAndCapture(
        {QStringLiteral("tiff"), QStringLiteral("first"), QStringLiteral("header only"), QStringLiteral("third")}, 30);
    QVERIFY(!pcm.isEmpty());
    const QVector<QByteArray> runs = NullSinkCapture::soundRuns(pcm);
    QCOMPARE(runs.size(), 2);
    QVERIFY(runs.at(0) == Recordings::expectedStereo(m_files.value(QStringLiteral("first")).file));
    QVERIFY(runs.at(1) == Recordings::expectedStereo(m_files.value(QStringLiteral("third")).file));

    select({m_files.value(QStringLiteral("tiff")).name, m_files.value(QStringLiteral("header only")).name});
    QTest::mouseClick(m_play, Qt::LeftButton);
    QVERIFY(idle());
    QVERIFY(m_window->findChild<QPushButton *>(QStringLiteral("refreshButton"))->isEnabled());
}

void TestPlayback::doubleClickStartsAndStops()
{
    const QString name = m_files.value(QStringLiteral("long")).name;
    int row = -1;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        if (m_table->item(r, 0)->data(Qt::UserRole).toString() == name)
            row = r;
    }
    QVERIFY(row >= 0);
    const QPoint at = m_table->visualRect(m_table->model()->index(row, 1)).center();
    QTest::mouseClick(m_table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(m_table->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(m_play->isChecked());
    QVERIFY(m_window->statusBar()->currentMessage().contains(name));
    QTest::qWait(500);
    QTest::mouseDClick(m_table->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(idle());
}

void TestPlayback::closingTheWindowWhilePlaying()
{
    std::unique_ptr<QTDaraDorirav> window(new QTDaraDorirav(&m_session->connection(), m_host.address()));
    window->show();
    auto *table = window->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), m_files.size(), 15000);
    table->selectRow(0);
    NullSinkCapture capture;
    QVERIFY(capture.start());
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("playButton")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!NullSinkCapture::soundRuns(capture.captured()).isEmpty(), 10000);
    window.reset();
    QTest::qWait(500);
    capture.captured();
    const int heard = capture.captured().size();
    QTest::qWait(1000);
    // Nothing more reaches the sink once the window is gone.
    QCOMPARE(NullSinkCapture::sound(capture.stop().mid(heard)), QByteArray());
}

QTEST_MAIN(TestPlayback)
#include "tst_playback.moc"
