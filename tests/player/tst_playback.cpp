#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeView>

#include <libssh2.h>

#include <cmath>
#include <memory>

#include "browser/qtdaradorirav.h"
#include "nullsinkcapture.h"
#include "player/waveformmodel.h"
#include "player/waveformview.h"
#include "recordings.h"
#include "tests/common/exchangehost.h"
#include "tests/common/faultrelay.h"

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


struct Fixture {
    QString name;
    QByteArray file;
};

bool isSilent(const QByteArray &pcm)
{
    return NullSinkCapture::soundRuns(pcm).isEmpty();
}

// The frames that are not silent, in order: what is heard, gaps taken out.
QByteArray withoutSilence(const QByteArray &pcm)
{
    QByteArray joined;
    for (const QByteArray &run : NullSinkCapture::soundRuns(pcm))
        joined += run;
    return joined;
}

// The longest run of silent frames, in frames; `end` gets the frame after it.
int longestSilence(const QByteArray &pcm, int *end)
{
    int longest = 0;
    int run = 0;
    for (int frame = 0; frame < pcm.size() / 4; ++frame) {
        const char *at = pcm.constData() + frame * 4;
        run = (at[0] | at[1] | at[2] | at[3]) == 0 ? run + 1 : 0;
        if (run > longest) {
            longest = run;
            *end = frame + 1;
        }
    }
    return longest;
}

// The part of the recording heard before it was left: from its first frame up to
// wherever that was, any silent frames at its end taken off.
bool isHeardPrefix(const QByteArray &heard, const QByteArray &whole)
{
    QByteArray prefix = heard;
    while (prefix.size() >= 4 && isSilent(prefix.right(4)))
        prefix.chop(4);
    return !prefix.isEmpty() && prefix.size() < whole.size() && whole.startsWith(prefix);
}

// A mono sine at 8000 Hz whose pitch goes from one frequency to another evenly
// over its length, off zero so that no frame of it is silent.
QVector<qint16> sweep(int frames, double fromHz, double toHz)
{
    QVector<qint16> samples(frames);
    const double seconds = frames / 8000.0;
    for (int i = 0; i < frames; ++i) {
        const double t = i / 8000.0;
        const double phase = 2.0 * M_PI * (fromHz * t + (toHz - fromHz) * t * t / (2.0 * seconds));
        samples[i] = qint16(std::lround(9000.0 * std::sin(phase) + 300.0)) | 1;
    }
    return samples;
}

// The frequency, to `stepHz`, with the most power in the left channel of `frames`
// frames from `first` on (Goertzel's filter at each).
double dominantHz(const QByteArray &pcm, int first, int frames, double stepHz)
{
    QVector<double> left(frames);
    double mean = 0;
    for (int i = 0; i < frames; ++i) {
        left[i] = qFromLittleEndian<qint16>(pcm.constData() + (first + i) * 4);
        mean += left[i] / frames;
    }
    double best = 0;
    double bestPower = -1;
    for (double hz = 100; hz < 3950; hz += stepHz) {
        const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / 8000.0);
        double previous = 0;
        double beforePrevious = 0;
        for (double sample : left) {
            const double next = sample - mean + coefficient * previous - beforePrevious;
            beforePrevious = previous;
            previous = next;
        }
        const double power =
            previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
        if (power > bestPower) {
            bestPower = power;
            best = hz;
        }
    }
    return best;
}

int rowNamed(const QTableWidget *table, const QString &name)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0) && table->item(row, 0)->data(Qt::UserRole).toString() == name)
            return row;
    }
    return -1;
}

// Runs FaultRelay on a thread of its own, so that it pauses and resumes on time
// while the window's thread waits for the host.
class RelayThread
{
public:
    RelayThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }
    ~RelayThread()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { m_relay.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait(10000);
    }
    quint16 start(quint16 targetPort, qint64 bytesPerSecond = 0)
    {
        quint16 port = 0;
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_relay.reset(new FaultRelay);
                if (m_relay->start(targetPort, 0, bytesPerSecond))
                    port = m_relay->port();
            },
            Qt::BlockingQueuedConnection);
        return port;
    }
    // Returns at once; the link is silent for ms from now.
    void pauseFor(int ms)
    {
        QMetaObject::invokeMethod(&m_context, [this, ms] {
            m_relay->pause();
            QThread::msleep(ulong(ms));
            m_relay->resume();
        });
    }
    void cut()
    {
        QMetaObject::invokeMethod(&m_context, [this] { m_relay->cut(); });
    }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<FaultRelay> m_relay;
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
    void seekPlaysFromTheTarget_data();
    void seekPlaysFromTheTarget();
    void silentLinkMidPlaybackKeepsTheTail();
    void pauseKeepsThePosition();
    void keysAndClicks();
    void tenMinuteCall();
    void noGapWhileListingManyRecordings();
    void linkLostMidPlayback_data();
    void linkLostMidPlayback();
    void speedKeepsThePitch_data();
    void speedKeepsThePitch();
    void speedChangeGoesOnFromWhatWasHeard_data();
    void speedChangeGoesOnFromWhatWasHeard();
    void speedIsKept();
    void positionsStayInRecordingTime();

private:
    void select(const QStringList &names);
    QByteArray playAndCapture(const QStringList &names, int maxSeconds);
    bool idle() const;
    // The first frame of a recording whose bytes lie in the reader's last block.
    qint64 frameInLastBlock(const QString &key) const;
    int rowOf(const QString &key) const;
    template <typename T> T *widget(const char *name) const { return m_window->findChild<T *>(QLatin1String(name)); }
    bool marked(int row) const;
    // Chooses the speed in the player bar as the user does; 1× again when the
    // returned guard goes.
    auto chooseSpeed(const QString &text);

    ExchangeHost m_host;
    std::unique_ptr<TestConnection> m_session;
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
        bool noise = false;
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
        {"seek 16-bit mono", wav | SF_FORMAT_PCM_16, 8000, 1, 8000 * 4, true},
        {"seek A-law stereo", wav | SF_FORMAT_ALAW, 8000, 2, 8000 * 4, true},
        {"seek 16 kHz", wav | SF_FORMAT_PCM_16, 16000, 1, 16000 * 4, true},
        {"follower", wav | SF_FORMAT_PCM_16, 8000, 1, 8000, true},
        {"48 kHz stereo", wav | SF_FORMAT_PCM_16, 48000, 2, 48000 * 12, true},
        {"ten minutes", wav | SF_FORMAT_ALAW, 8000, 1, 8000 * 600, true},
    };
    int number = 0;
    for (const Spec &spec : specs) {
        Fixture fixture;
        fixture.name = recordingName(number++);
        const QVector<qint16> samples = spec.noise ? Recordings::noise(spec.frames, spec.channels, quint32(number))
                                                   : Recordings::tone(spec.frames, spec.channels, spec.rate);
        fixture.file = Recordings::encode(spec.format, spec.rate, spec.channels, samples);
        QVERIFY(m_host.addFile(fixture.name, fixture.file));
        m_files.insert(QLatin1String(spec.key), fixture);
    }
    // The speed tests: a steady 1 kHz, and a pitch that tells the moment it was
    // recorded at (300 Hz at the start, 3300 Hz at the end of 6 s).
    const struct {
        const char *key;
        QVector<qint16> samples;
    } sines[] = {{"1 kHz", sweep(8000 * 6, 1000, 1000)}, {"sweep", sweep(8000 * 6, 300, 3300)}};
    for (const auto &sine : sines) {
        const Fixture fixture{recordingName(number++),
                              Recordings::encode(wav | SF_FORMAT_PCM_16, 8000, 1, sine.samples)};
        QVERIFY(m_host.addFile(fixture.name, fixture.file));
        m_files.insert(QLatin1String(sine.key), fixture);
    }
    Fixture tiff{recordingName(number++, "tiff"), Recordings::tiffImage()};
    QVERIFY(m_host.addFile(tiff.name, tiff.file));
    m_files.insert(QStringLiteral("tiff"), tiff);

    m_session.reset(new TestConnection(m_host));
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
    // Long enough for the output to start on its own: nothing may nudge it then.
    QTest::addRow("4 s of noise") << QStringLiteral("seek 16-bit mono");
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
    // The root's path as the user reads it, with one slash.
    const QString shown = QStringLiteral("/ATS/VOICE/%1 (%2)").arg(m_files.value(key).name, channels);
    QTRY_COMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Проигрывается файл: ") + shown);
    // Paused, the status line and the button say so; resumed, back as it was.
    auto *pause = m_window->findChild<QPushButton *>(QStringLiteral("pauseButton"));
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Пауза: ") + shown);
    QCOMPARE(pause->text(), QStringLiteral("Продолжить"));
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Проигрывается файл: ") + shown);
    QCOMPARE(pause->text(), QStringLiteral("Пауза"));
    QTest::mouseClick(m_play, Qt::LeftButton);
    QVERIFY(idle());
    QVERIFY(m_window->statusBar()->currentMessage().isEmpty());
}

// With no row selected there is nothing to act on: the buttons say so by being off.
void TestPlayback::noSelectionFallsBack()
{
    m_window->findChild<QTableWidget *>(QStringLiteral("tableWidget"))->clearSelection();
    for (const char *name : {"playButton", "copyButton", "deleteButton"})
        QVERIFY2(!m_window->findChild<QPushButton *>(QLatin1String(name))->isEnabled(), name);
    QTest::mouseClick(m_play, Qt::LeftButton);
    QVERIFY(idle());
    select({m_files.value(QStringLiteral("first")).name});
    for (const char *name : {"playButton", "copyButton", "deleteButton"})
        QVERIFY2(m_window->findChild<QPushButton *>(QLatin1String(name))->isEnabled(), name);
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
    QSignalSpy listEnded(m_window.get(), &QTDaraDorirav::playListEnded);
    QTest::mouseClick(m_play, Qt::LeftButton);
    QVERIFY(listEnded.wait(10000));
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
    QTRY_VERIFY(m_window->statusBar()->currentMessage().contains(name));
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

qint64 TestPlayback::frameInLastBlock(const QString &key) const
{
    SF_INFO info{};
    const QByteArray file = m_files.value(key).file;
    Recordings::decode(file, &info);
    const qint64 frameBytes = info.channels * ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_ALAW ? 1 : 2);
    // libsndfile writes the audio last.
    const qint64 audioStart = file.size() - info.frames * frameBytes;
    const qint64 lastBlock = (file.size() - 1) / 2000 * 2000;
    return (lastBlock - audioStart + frameBytes - 1) / frameBytes + 1;
}

void TestPlayback::seekPlaysFromTheTarget_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("where");
    for (const char *key : {"seek 16-bit mono", "seek A-law stereo", "seek 16 kHz"}) {
        for (const char *where : {"start", "middle", "last block", "past the end"})
            QTest::addRow("%s, %s", key, where) << QString::fromLatin1(key) << QString::fromLatin1(where);
    }
}

// Once the seek is done the sink hears the recording from the target to its end
// and then the next one of the play list, nothing of what came before the target;
// a target past the end ends the recording as if it had played to it.
void TestPlayback::seekPlaysFromTheTarget()
{
    QFETCH(QString, key);
    QFETCH(QString, where);
    SF_INFO info{};
    Recordings::decode(m_files.value(key).file, &info);
    const qint64 frames = info.frames;
    const qint64 target = where == QLatin1String("start")        ? 0
                          : where == QLatin1String("middle")     ? frames / 2
                          : where == QLatin1String("last block") ? frameInLastBlock(key)
                                                                 : frames + info.samplerate;
    QVERIFY(where == QLatin1String("past the end") || target < frames);
    const Fixture follower = m_files.value(QStringLiteral("follower"));

    select({m_files.value(key).name, follower.name});
    NullSinkCapture capture;
    QVERIFY(capture.start());
    QTest::mouseClick(m_play, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!NullSinkCapture::soundRuns(capture.captured()).isEmpty(), 10000);
    QTest::qWait(700);
    QVERIFY(m_window->playPosition() > 0);
    m_window->seekTo(target);
    if (target < frames)
        QCOMPARE(m_window->playPosition(), target);
    else
        QTRY_VERIFY(m_window->statusBar()->currentMessage().contains(follower.name));
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 20000);
    QTest::qWait(500);
    const QByteArray heard = NullSinkCapture::sound(capture.stop());

    const QByteArray followerHeard = Recordings::expectedStereo(follower.file);
    QVERIFY(heard.endsWith(followerHeard));
    QByteArray before = heard.left(heard.size() - followerHeard.size());
    if (target < frames) {
        const QByteArray rest = Recordings::expectedStereo(m_files.value(key).file, target);
        const int at = before.lastIndexOf(rest);
        QVERIFY2(at >= 0, "the rest of the recording from the target was not heard whole");
        QVERIFY(isSilent(before.mid(at + rest.size())));
        before.truncate(at);
    }
    QVERIFY(isHeardPrefix(before, Recordings::expectedStereo(m_files.value(key).file)));
}

// The link goes silent for longer than the reader and the output hold (the
// playback buffer, what libssh2 has asked for ahead, the output's own buffer): the
// sink runs dry, and once the link is back the recording plays on to its last frame.
void TestPlayback::silentLinkMidPlaybackKeepsTheTail()
{
    // A link that carries little more than the sound needs: the recording is still
    // arriving when it goes silent, so the sink does run dry.
    RelayThread relay;
    const quint16 port = relay.start(m_host.port(), 240000);
    QVERIFY(port != 0);
    TestConnection session(m_host, port);
    QVERIFY(session.isConnected());
    session.connection().setTimeout(20000);
    QTDaraDorirav window(&session.connection(), m_host.address());
    window.show();
    auto *table = window.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    auto *play = window.findChild<QPushButton *>(QStringLiteral("playButton"));
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), m_files.size(), 15000);
    const Fixture recording = m_files.value(QStringLiteral("48 kHz stereo"));
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0)->data(Qt::UserRole).toString() == recording.name)
            table->selectRow(row);
    }

    NullSinkCapture capture;
    QVERIFY(capture.start());
    QTest::mouseClick(play, Qt::LeftButton);
    QVERIFY(play->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(!NullSinkCapture::soundRuns(capture.captured()).isEmpty(), 10000);
    QTest::qWait(2000);
    relay.pauseFor(9000);
    QTRY_VERIFY_WITH_TIMEOUT(!play->isChecked(), 40000);
    QTest::qWait(500);
    const QByteArray heard = NullSinkCapture::sound(capture.stop());
    QVERIFY(session.connection().isConnected());

    int gapEnd = 0;
    const int longestGap = longestSilence(heard, &gapEnd);
    // The sink did run dry: a second and more of silence.
    QVERIFY2(longestGap >= 8000, qPrintable(QString::number(longestGap)));
    const QByteArray expected = Recordings::expectedStereo(recording.file);
    QVERIFY2(expected.endsWith(heard.mid(gapEnd * 4)), "the tail after the silence is not the recording's");
    QVERIFY(withoutSilence(heard) == withoutSilence(expected));
}

int TestPlayback::rowOf(const QString &key) const
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (m_table->item(row, 0)->data(Qt::UserRole).toString() == m_files.value(key).name)
            return row;
    }
    return -1;
}

bool TestPlayback::marked(int row) const
{
    return m_table->item(row, 0)->font().bold() && !m_table->item(row, 0)->icon().isNull()
           && m_table->item(row, 4)->font().bold();
}

// Paused longer than the session's time-out, the recording goes on from the frame
// where it stopped: nothing skipped, nothing twice.
void TestPlayback::pauseKeepsThePosition()
{
    const QString key = QStringLiteral("seek 16-bit mono");
    auto *pause = widget<QPushButton>("pauseButton");
    auto *label = widget<QLabel>("positionLabel");
    m_session->connection().setTimeout(1000);
    select({m_files.value(key).name});
    NullSinkCapture capture;
    QVERIFY(capture.start());
    QTest::mouseClick(m_play, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!NullSinkCapture::soundRuns(capture.captured()).isEmpty(), 10000);
    QTest::qWait(800);
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(pause->isChecked());
    const qint64 at = m_window->playPosition();
    QVERIFY(at > 0 && at < 8000 * 4);
    QTest::qWait(300); // what the sink had taken already
    const int heardBefore = capture.captured().size();
    QTest::qWait(2500);
    QVERIFY(isSilent(capture.captured().mid(heardBefore)));
    QCOMPARE(m_window->playPosition(), at);
    QCOMPARE(label->text(), QStringLiteral("0:%1 / 0:04").arg(at / 8000, 2, 10, QLatin1Char('0')));
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(!pause->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 20000);
    QTest::qWait(500);
    m_session->connection().setTimeout(SshConnection::defaultTimeoutMs);
    QVERIFY(m_session->connection().isConnected());
    const QByteArray heard = NullSinkCapture::sound(capture.stop());
    QCOMPARE(NullSinkCapture::soundRuns(heard).size(), 2);
    QVERIFY(withoutSilence(heard) == Recordings::expectedStereo(m_files.value(key).file));
}

// The player's keys on the table, its buttons and a click on the waveform, through
// the window; the row played is marked wherever sorting puts it.
void TestPlayback::keysAndClicks()
{
    const QList<QWidget *> bar = {widget<QWidget>("pauseButton"), widget<QWidget>("backButton"),
                                  widget<QWidget>("forwardButton"), widget<QWidget>("waveformView")};
    auto *pause = widget<QPushButton>("pauseButton");
    auto *label = widget<QLabel>("positionLabel");
    auto *view = widget<WaveformView>("waveformView");
    for (QWidget *control : bar)
        QVERIFY(!control->isEnabled());
    QCOMPARE(label->text(), QStringLiteral("0:00 / 0:00"));

    m_table->selectRow(rowOf(QStringLiteral("long")));
    m_table->setFocus();
    QTest::keyClick(m_table, Qt::Key_Return);
    QVERIFY(m_play->isChecked());
    QTRY_VERIFY(m_window->statusBar()->currentMessage().contains(m_files.value(QStringLiteral("long")).name));
    for (QWidget *control : bar)
        QVERIFY(control->isEnabled());
    QVERIFY(marked(rowOf(QStringLiteral("long"))));
    QVERIFY(!marked(rowOf(QStringLiteral("first"))));
    QTRY_VERIFY(m_window->playPosition() > 0);
    QTRY_VERIFY(label->text().contains(QRegularExpression(QStringLiteral("^0:0[0-9] / 0:20$"))));
    // Back from the first seconds is back to the start.
    QTest::mouseClick(widget<QPushButton>("backButton"), Qt::LeftButton);
    QCOMPARE(m_window->playPosition(), qint64(0));

    // A generous bound on how far it plays on between a look and a key.
    const qint64 slack = 8000 / 2;
    const auto movesBy = [&](auto act, qint64 frames) {
        const qint64 before = m_window->playPosition();
        act();
        const qint64 after = m_window->playPosition();
        return after - before >= frames && after - before <= frames + slack;
    };
    QVERIFY(movesBy([&] { QTest::keyClick(m_table, Qt::Key_Right); }, 5 * 8000));
    QVERIFY(movesBy([&] { QTest::keyClick(m_table, Qt::Key_Left); }, -5 * 8000));
    QVERIFY(movesBy([&] { QTest::mouseClick(widget<QPushButton>("forwardButton"), Qt::LeftButton); }, 10 * 8000));
    QVERIFY(movesBy([&] { QTest::mouseClick(widget<QPushButton>("backButton"), Qt::LeftButton); }, -10 * 8000));

    QTest::keyClick(m_table, Qt::Key_Space);
    QVERIFY(pause->isChecked());
    const qint64 paused = m_window->playPosition();
    // Keys on the bar act as on the table; a seek while paused stays paused.
    QTest::keyClick(pause, Qt::Key_Right);
    QCOMPARE(m_window->playPosition(), paused + 5 * 8000);
    QVERIFY(pause->isChecked());
    QTest::qWait(300);
    QCOMPARE(m_window->playPosition(), paused + 5 * 8000);
    QTest::keyClick(pause, Qt::Key_Space);
    QVERIFY(!pause->isChecked());

    const int x = view->width() / 4;
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(x, view->height() / 2));
    QCOMPARE(m_window->playPosition(), qint64(x) * 8000 * 20 / view->width());

    m_table->sortByColumn(2, Qt::DescendingOrder);
    for (int row = 0; row < m_table->rowCount(); ++row)
        QCOMPARE(marked(row), row == rowOf(QStringLiteral("long")));
    m_table->sortByColumn(0, Qt::AscendingOrder);

    // Enter plays the rows selected now, whatever was playing.
    m_table->selectRow(rowOf(QStringLiteral("first")));
    QTest::keyClick(m_table, Qt::Key_Enter, Qt::KeypadModifier);
    QTRY_VERIFY(m_window->statusBar()->currentMessage().contains(m_files.value(QStringLiteral("first")).name));
    QVERIFY(marked(rowOf(QStringLiteral("first"))));
    QVERIFY(!marked(rowOf(QStringLiteral("long"))));
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 10000);
    QVERIFY(!marked(rowOf(QStringLiteral("first"))));
    for (QWidget *control : bar)
        QVERIFY(!control->isEnabled());
    QCOMPARE(label->text(), QStringLiteral("0:00 / 0:00"));
    QCOMPARE(m_window->playPosition(), qint64(0));
}

// A ten-minute call: its shape drawn from its decoded audio, a click near its end
// heard from there, a pause, ten seconds back and on to the end.
void TestPlayback::tenMinuteCall()
{
    const Fixture call = m_files.value(QStringLiteral("ten minutes"));
    auto *view = widget<WaveformView>("waveformView");
    const WaveformModel *model = view->model();
    select({call.name});
    NullSinkCapture capture;
    QVERIFY(capture.start());
    QTest::mouseClick(m_play, Qt::LeftButton);
    QTRY_COMPARE(widget<QLabel>("positionLabel")->text(), QStringLiteral("0:00 / 10:00"));
    QTRY_VERIFY_WITH_TIMEOUT(model->isComplete(), 20000);

    SF_INFO info{};
    const QVector<qint16> samples = Recordings::decode(call.file, &info);
    QCOMPARE(model->frames(), qint64(info.frames));
    const int columns = view->width();
    const QVector<WaveformModel::Peak> peaks = model->columnPeaks(0, columns);
    QCOMPARE(model->knownColumns(columns), columns);
    for (int column = 0; column < columns; ++column) {
        qint64 first = 0;
        qint64 last = 0;
        model->columnBins(column, columns, &first, &last);
        const auto from = samples.constBegin() + first * model->binFrames();
        const auto to = samples.constBegin() + qMin(last * model->binFrames(), qint64(samples.size()));
        const auto [low, high] = std::minmax_element(from, to);
        QCOMPARE(peaks.at(column).low, *low);
        QCOMPARE(peaks.at(column).high, *high);
    }

    const int x = columns * 99 / 100;
    const qint64 clicked = qint64(x) * info.frames / columns;
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(x, view->height() / 2));
    QCOMPARE(m_window->playPosition(), clicked);
    QTest::qWait(2000);
    QTest::mouseClick(widget<QPushButton>("pauseButton"), Qt::LeftButton);
    const qint64 paused = m_window->playPosition();
    QTest::mouseClick(widget<QPushButton>("backButton"), Qt::LeftButton);
    const qint64 back = paused - 10 * 8000;
    QCOMPARE(m_window->playPosition(), back);
    QTest::qWait(500);
    const int heardBefore = capture.captured().size();
    QTest::mouseClick(widget<QPushButton>("pauseButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
    QTest::qWait(500);
    const QByteArray pcm = capture.stop();

    const QByteArray afterClick = Recordings::expectedStereo(call.file, clicked);
    QVERIFY2(pcm.left(heardBefore).contains(afterClick.left(8000 * 4)), "the moment clicked was not heard");
    QVERIFY(NullSinkCapture::sound(pcm.mid(heardBefore)) == Recordings::expectedStereo(call.file, back));
}

// The recording plays without a gap while the table is filled with a directory of
// 100,000 recordings: the sink hears libsndfile's decode frame for frame.
void TestPlayback::noGapWhileListingManyRecordings()
{
    const QString manyDir = QDir(m_host.fixturePath()).filePath(QStringLiteral("many"));
    QVERIFY(m_host.addDirectory(QStringLiteral("many")));
    QCOMPARE(ExchangeHost::run(QStringLiteral("cd '%1' && for i in $(seq -w 0 99999); do : > "
                                              "18_06_22-14_05_33@30_201_$i.wav; done && chown -R 4242 .")
                                   .arg(manyDir)),
             0);
    TestConnection session(m_host);
    QVERIFY(session.isConnected());
    QTDaraDorirav window(&session.connection(), m_host.address());
    window.show();
    auto *table = window.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    auto *play = window.findChild<QPushButton *>(QStringLiteral("playButton"));
    auto *box = window.findChild<QComboBox *>(QStringLiteral("comboBoxPath"));
    const Fixture recording = m_files.value(QStringLiteral("long"));
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(table, recording.name) >= 0, 15000);
    table->selectRow(rowNamed(table, recording.name));
    QTRY_VERIFY_WITH_TIMEOUT(box->findText(QStringLiteral("/many")) >= 0, 15000);

    NullSinkCapture capture;
    QVERIFY(capture.start());
    QSignalSpy listEnded(&window, &QTDaraDorirav::playListEnded);
    QSignalSpy refreshed(&window, &QTDaraDorirav::tableRefreshed);
    QTest::mouseClick(play, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!NullSinkCapture::soundRuns(capture.captured()).isEmpty(), 10000);
    box->setCurrentIndex(box->findText(QStringLiteral("/many")));
    QVERIFY(refreshed.wait(60000));
    QVERIFY(refreshed.first().first().toBool());
    QCOMPARE(table->rowCount(), 100000);
    QVERIFY(play->isChecked()); // the listing ended before the recording
    QVERIFY(listEnded.wait(40000));
    QTest::qWait(500); // what the monitor still holds
    const QByteArray heard = NullSinkCapture::sound(capture.stop());
    const QByteArray expected = NullSinkCapture::sound(Recordings::expectedStereo(recording.file));
    QCOMPARE(heard.size(), expected.size());
    QVERIFY(heard == expected);
}

void TestPlayback::linkLostMidPlayback_data()
{
    QTest::addColumn<bool>("allArrived");
    QTest::addColumn<bool>("cut");
    // The link carries little more than the sound needs: the recording is still
    // arriving when it goes silent.
    QTest::addRow("still arriving, link silent") << false << false;
    QTest::addRow("all arrived, link silent") << true << false;
    QTest::addRow("all arrived, link cut") << true << true;
}

// The link goes away in the middle of a recording: the banner says so at once. A
// recording still arriving stops, and is not taken for played to its end although
// the sink ran dry; one whose bytes have all arrived plays on to its last frame.
void TestPlayback::linkLostMidPlayback()
{
    QFETCH(bool, allArrived);
    QFETCH(bool, cut);
    const Fixture recording = m_files.value(QStringLiteral("48 kHz stereo"));
    RelayThread relay;
    const quint16 port = relay.start(m_host.port(), allArrived ? 0 : 240000);
    QVERIFY(port != 0);
    TestConnection session(m_host, port);
    QVERIFY(session.isConnected());
    const int timeoutMs = 2000;
    session.connection().setTimeout(timeoutMs);
    QTDaraDorirav window(&session.connection(), m_host.address());
    window.show();
    auto *table = window.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    auto *play = window.findChild<QPushButton *>(QStringLiteral("playButton"));
    auto *banner = window.findChild<QWidget *>(QStringLiteral("connectionBanner"));
    auto *bannerText = window.findChild<QLabel *>(QStringLiteral("connectionBannerText"));
    const WaveformModel *shape = window.findChild<WaveformView *>(QStringLiteral("waveformView"))->model();
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(table, recording.name) >= 0, 15000);
    table->selectRow(rowNamed(table, recording.name));

    QSignalSpy listEnded(&window, &QTDaraDorirav::playListEnded);
    NullSinkCapture capture;
    QVERIFY(capture.start());
    QTest::mouseClick(play, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!NullSinkCapture::soundRuns(capture.captured()).isEmpty(), 10000);
    if (allArrived)
        QTRY_VERIFY_WITH_TIMEOUT(shape->isComplete(), 10000);
    else
        QTest::qWait(1000);
    QVERIFY(play->isChecked());
    QElapsedTimer sinceLoss;
    sinceLoss.start();
    if (cut)
        relay.cut();
    else
        relay.pauseFor(30000);
    QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), 15000);
    // A cut is seen when it happens, silence after the time-out and a question.
    const qint64 bound = cut ? 1000 : timeoutMs + timeoutMs / 3 + 1000;
    QVERIFY2(sinceLoss.elapsed() <= bound, qPrintable(QString::number(sinceLoss.elapsed())));
    QVERIFY(bannerText->text().startsWith(QStringLiteral("Связь с сервером потеряна")));
    if (allArrived)
        QVERIFY(play->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(!play->isChecked(), 30000);
    QCOMPARE(play->text(), QStringLiteral("Проиграть"));
    QTest::qWait(500);
    QCOMPARE(listEnded.count(), 0);
    const QByteArray heard = withoutSilence(NullSinkCapture::sound(capture.stop()));
    const QByteArray expected = withoutSilence(Recordings::expectedStereo(recording.file));
    if (allArrived) {
        QVERIFY(heard == expected);
    } else {
        QVERIFY(!heard.isEmpty());
        QVERIFY(heard.size() < expected.size());
        QVERIFY(expected.startsWith(heard));
    }
}

auto TestPlayback::chooseSpeed(const QString &text)
{
    auto *box = widget<QComboBox>("speedBox");
    box->setCurrentIndex(box->findText(text));
    return qScopeGuard([box] { box->setCurrentIndex(box->findText(QStringLiteral("1×"))); });
}

void TestPlayback::speedKeepsThePitch_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("speed");
    QTest::addRow("1,5×") << QStringLiteral("1,5×") << 1.5;
    QTest::addRow("2×") << QStringLiteral("2×") << 2.0;
}

// Faster, a 1 kHz tone lasts 1/speed of the recording and is still 1 kHz.
void TestPlayback::speedKeepsThePitch()
{
    QFETCH(QString, text);
    QFETCH(double, speed);
    const auto normal = chooseSpeed(text);
    QCOMPARE(widget<QComboBox>("speedBox")->currentText(), text);
    const QByteArray heard = NullSinkCapture::sound(playAndCapture({QStringLiteral("1 kHz")}, 20));
    QVERIFY(!heard.isEmpty());
    const double seconds = heard.size() / 4 / 8000.0;
    const double expected = 6.0 / speed;
    QVERIFY2(qAbs(seconds - expected) <= expected * 0.03, qPrintable(QString::number(seconds)));
    // A second from the middle.
    const double hz = dominantHz(heard, heard.size() / 8 - 4000, 8000, 1);
    QVERIFY2(qAbs(hz - 1000) <= 1000 * 0.02, qPrintable(QString::number(hz)));
}

void TestPlayback::speedChangeGoesOnFromWhatWasHeard_data()
{
    QTest::addColumn<bool>("whilePaused");
    QTest::addColumn<int>("delayMs");
    QTest::addRow("playing") << false << 0;
    QTest::addRow("paused") << true << 0;
    // The sound at the new speed comes a few round trips later, while the output
    // plays on.
    QTest::addRow("playing, 50 ms link") << false << 50;
}

// Changed from 1× to 2× in the middle, the sweep is heard from its start to its end
// with no stretch of it noticeably twice or missing, and at 2× from the change on:
// its pitch says which moment of the recording each piece of the sound is.
void TestPlayback::speedChangeGoesOnFromWhatWasHeard()
{
    QFETCH(bool, whilePaused);
    QFETCH(int, delayMs);
    FaultRelay relay;
    QVERIFY(relay.start(m_host.port(), delayMs));
    TestConnection session(m_host, relay.port());
    QVERIFY(session.isConnected());
    QTDaraDorirav window(&session.connection(), m_host.address());
    window.show();
    auto *table = window.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    auto *play = window.findChild<QPushButton *>(QStringLiteral("playButton"));
    auto *pause = window.findChild<QPushButton *>(QStringLiteral("pauseButton"));
    auto *box = window.findChild<QComboBox *>(QStringLiteral("speedBox"));
    const QString name = m_files.value(QStringLiteral("sweep")).name;
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(table, name) >= 0, 15000);
    table->selectRow(rowNamed(table, name));
    QCOMPARE(box->currentText(), QStringLiteral("1×"));

    NullSinkCapture capture;
    QVERIFY(capture.start());
    QSignalSpy listEnded(&window, &QTDaraDorirav::playListEnded);
    QTest::mouseClick(play, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.playPosition() >= 8000 * 3 / 2, 10000);
    if (whilePaused)
        QTest::mouseClick(pause, Qt::LeftButton);
    box->setCurrentIndex(box->findText(QStringLiteral("2×")));
    const auto normal = qScopeGuard([box] { box->setCurrentIndex(box->findText(QStringLiteral("1×"))); });
    if (whilePaused) {
        QTest::qWait(500); // the sound at 2× is ready meanwhile
        QTest::mouseClick(pause, Qt::LeftButton);
    }
    QVERIFY(listEnded.wait(20000));
    QTest::qWait(500); // what the monitor still holds
    const QByteArray heard = withoutSilence(capture.stop());

    // The moment of the recording, in seconds, of each window of 32 ms of sound.
    const int piece = 256;
    QVector<double> moments;
    for (int first = 0; first + piece <= heard.size() / 4; first += piece)
        moments << (dominantHz(heard, first, piece, 5) - 300) / 500;
    QVERIFY(moments.size() > 40);
    const double tolerance = 0.08;
    QVERIFY2(moments.first() < tolerance, qPrintable(QString::number(moments.first())));
    QVERIFY2(moments.last() > 6.0 - 2 * 0.064 - tolerance, qPrintable(QString::number(moments.last())));
    for (int i = 1; i < moments.size(); ++i) {
        const double step = moments.at(i) - moments.at(i - 1);
        QVERIFY2(step >= -tolerance && step <= 2 * 0.032 + tolerance,
                 qPrintable(QStringLiteral("%1 s to %2 s").arg(moments.at(i - 1)).arg(moments.at(i))));
    }
    // The last second heard holds two of the recording.
    const int second = 8000 / piece;
    const double lastSecond = (moments.last() - moments.at(moments.size() - 1 - second)) * 8000 / (second * piece);
    QVERIFY2(qAbs(lastSecond - 2.0) <= 0.2, qPrintable(QString::number(lastSecond)));
}

// The choice is offered as the user reads it, kept in the settings, and the next
// window starts with it; 1× without one.
void TestPlayback::speedIsKept()
{
    auto *box = widget<QComboBox>("speedBox");
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    QCOMPARE(texts, QStringList({QStringLiteral("0,5×"), QStringLiteral("0,75×"), QStringLiteral("1×"),
                                 QStringLiteral("1,25×"), QStringLiteral("1,5×"), QStringLiteral("2×")}));
    QSettings().remove(QStringLiteral("playbackSpeed"));
    {
        QTDaraDorirav fresh(&m_session->connection(), m_host.address());
        QCOMPARE(fresh.findChild<QComboBox *>(QStringLiteral("speedBox"))->currentText(), QStringLiteral("1×"));
    }
    const auto normal = chooseSpeed(QStringLiteral("1,25×"));
    QCOMPARE(QSettings().value(QStringLiteral("playbackSpeed")).toDouble(), 1.25);
    QTDaraDorirav next(&m_session->connection(), m_host.address());
    QCOMPARE(next.findChild<QComboBox *>(QStringLiteral("speedBox"))->currentText(), QStringLiteral("1,25×"));
}

// At 2× the position label, the waveform's cursor and ±10 s count the recording's
// own seconds.
void TestPlayback::positionsStayInRecordingTime()
{
    auto *label = widget<QLabel>("positionLabel");
    auto *view = widget<WaveformView>("waveformView");
    const auto normal = chooseSpeed(QStringLiteral("2×"));
    select({m_files.value(QStringLiteral("long")).name});
    QSignalSpy listEnded(m_window.get(), &QTDaraDorirav::playListEnded);
    QTest::mouseClick(m_play, Qt::LeftButton);
    QTRY_VERIFY(m_window->playPosition() > 0);
    QTRY_VERIFY(label->text().endsWith(QStringLiteral(" / 0:20")));
    const qint64 before = m_window->playPosition();
    QTest::mouseClick(widget<QPushButton>("forwardButton"), Qt::LeftButton);
    const qint64 after = m_window->playPosition();
    // A generous bound on how far it plays on at 2× between the look and the click.
    QVERIFY(after - before >= 10 * 8000 && after - before <= 10 * 8000 + 8000);
    QCOMPARE(view->cursorFrame(), after);
    QCOMPARE(label->text(), QStringLiteral("0:%1 / 0:20").arg(after / 8000, 2, 10, QLatin1Char('0')));
    QTest::mouseClick(widget<QPushButton>("backButton"), Qt::LeftButton);
    QVERIFY(m_window->playPosition() <= after - 10 * 8000 + 8000);
    QVERIFY(listEnded.wait(20000));
}

QTEST_MAIN(TestPlayback)
#include "tst_playback.moc"
