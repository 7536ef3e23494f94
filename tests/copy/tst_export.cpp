// Export of recordings into WAV, MP3 and Opus: what the files decode to, a stop
// or a broken link mid-file, and the window's button.
#include <QtTest>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeView>

#include <libssh2.h>

#include <cmath>

#include "browser/qtdaradorirav.h"
#include "copy/exportsink.h"
#include "copy/qcopydialog.h"
#include "copy/qexportdialog.h"
#include "player/stereoresampler.h"
#include "tests/common/exchangehost.h"
#include "tests/common/faultrelay.h"
#include "tests/copy/copytesttools.h"
#include "tests/player/recordings.h"

namespace {
// Goes before the path of each fixture to make the remote path the dialog is given;
// ExchangeHost::addFile() takes the same path without it. Paths are joined by plain concatenation,
// so the slash at the end is needed.
const QString root = QStringLiteral("/ATS/VOICE/");

// Voiced syllables: a gliding pitch with its harmonics, four or so a second.
QVector<qint16> speechLike(int frames, int channels, int rate)
{
    // Interleaved: frame i of channel c is at i * channels + c, the layout the decoder's output is
    // compared in.
    QVector<qint16> samples(frames * channels);
    for (int c = 0; c < channels; ++c) {
        double phase = 0;
        for (int i = 0; i < frames; ++i) {
            const double t = double(i) / rate;
            // The phase is summed step by step, so the pitch can glide without jumps; computing it
            // from t alone would break the wave as the frequency changes. Channel 0 glides between
            // 80 and 200 Hz, channel 1 between 130 and 250 Hz, so a channel compared with the
            // wrong one would correlate poorly.
            phase += 2 * M_PI * (140 + 50 * c + 60 * std::sin(2 * M_PI * 0.7 * t + c)) / rate;
            const double voice =
                std::sin(phase) + 0.6 * std::sin(2 * phase) + 0.4 * std::sin(3 * phase) + 0.3 * std::sin(7 * phase);
            // The negative halves of the sine are cut to 0, which leaves pauses at a fifth of the
            // full loudness between the syllables, never complete silence.
            const double envelope = 0.2 + 0.8 * qMax(0.0, std::sin(2 * M_PI * (3.3 + 0.4 * c) * t));
            // The four harmonics add up to at most 1 + 0.6 + 0.4 + 0.3 = 2.3, so a sample stays
            // within 6000 * 2.3 = 13800 and the cast to 16 bits cannot overflow.
            samples[i * channels + c] = qint16(std::lround(6000 * envelope * voice));
        }
    }
    return samples;
}

// The samples at another rate, as the export resamples them.
QVector<qint16> resampled(const QVector<qint16> &samples, int channels, int from, int to)
{
    // The resampler takes stereo frames, so a mono sample is written twice, once for each side. A
    // frame cut short at the end of the input is left out by the loop's condition.
    QVector<qint16> stereo;
    for (int i = 0; i + channels <= samples.size(); i += channels)
        stereo << samples[i] << samples[channels == 1 ? i : i + 1];
    StereoResampler resampler(from, to);
    QByteArray out;
    resampler.process(stereo.constData(), stereo.size() / 2, out);
    resampler.finish(out);
    // A stereo frame of 16-bit samples takes 4 bytes, hence the division by 4 below.
    const auto *frames = reinterpret_cast<const qint16 *>(out.constData());
    QVector<qint16> result;
    for (int i = 0; i < out.size() / 4; ++i) {
        // For mono the left side alone is taken back, as both sides were given the same samples.
        result << frames[2 * i];
        if (channels == 2)
            result << frames[2 * i + 1];
    }
    return result;
}

// The best correlation of one channel of b with a's, over shifts of up to maxLag frames.
double alignedCorrelation(const QVector<qint16> &a, const QVector<qint16> &b, int channels, int channel, int maxLag)
{
    // The lengths are counted in frames, not samples, so that a shift moves whole frames and never
    // mixes the channels.
    const int na = a.size() / channels;
    const int nb = b.size() / channels;
    double best = -1;
    // A positive lag means that b is late against a. An encoder may put a short delay before the
    // sound, and without the search a good export would correlate badly.
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        // Only the frames both signals have are summed. With lag = -3 the loop starts at i = 3,
        // which reads b from its frame 0; with lag = 3 it starts at 0 and stops three frames
        // before the end of b.
        for (int i = qMax(0, -lag); i < na && i + lag < nb; ++i) {
            const double x = a[i * channels + channel];
            const double y = b[(i + lag) * channels + channel];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        // A shift where either side is silent or does not overlap is passed over, which avoids a
        // division by zero. The sum is divided by both energies, so loudness does not count: b at
        // half the volume of a still gives 1.
        if (aa > 0 && bb > 0)
            best = qMax(best, ab / std::sqrt(aa * bb));
    }
    // Stays -1 when no shift gave a result, which fails any threshold the caller sets.
    return best;
}

// An empty name goes through the same function that names the exported files, so the tests need no
// list of extensions of their own.
QString extensionOf(ExportFormat format)
{
    return exportedName(QString(), format);
}

struct Recording {
    int format;
    int rate;
    int channels;
};

// Checks that the exported file decodes to the recording in the format's way.
void checkExport(const QByteArray &recording, const QByteArray &exported, ExportFormat format)
{
    // Both structures start zeroed and are filled by decode() with the format, rate and channels
    // it found.
    SF_INFO in{};
    const QVector<qint16> original = Recordings::decode(recording, &in);
    SF_INFO out{};
    const QVector<qint16> decoded = Recordings::decode(exported, &out);
    // The source is checked before the export, so that a broken fixture is not taken for a broken
    // export. A check that fails here leaves this helper only: the caller goes on, with the test
    // already marked as failed.
    QVERIFY(!original.isEmpty());
    QVERIFY2(!decoded.isEmpty(), "the exported file does not decode");
    QCOMPARE(out.channels, in.channels);
    // WAV holds plain 16-bit samples, so nothing may be lost: the rate stays and each sample must
    // equal what the recording itself decodes to, also when that was GSM or A-law.
    if (format == ExportFormat::Wav) {
        QCOMPARE(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        QCOMPARE(out.samplerate, in.samplerate);
        QCOMPARE(decoded, original);
        return;
    }
    // The mask leaves the container and drops the codec bits, so the MP3 case accepts whatever
    // subtype the decoder reports. Opus is expected inside Ogg.
    QCOMPARE(out.format & SF_FORMAT_TYPEMASK, format == ExportFormat::Mp3 ? SF_FORMAT_MPEG : SF_FORMAT_OGG);
    // Lengths are compared in seconds, as the frame counts differ when the rate does. 56123 frames
    // at 8000 Hz are about 7.015 s, and the lossy formats may add or lose up to 60 ms.
    const double inSeconds = double(original.size() / in.channels) / in.samplerate;
    const double outSeconds = double(decoded.size() / out.channels) / out.samplerate;
    QVERIFY2(std::abs(inSeconds - outSeconds) <= 0.060,
             qPrintable(QStringLiteral("%1 s exported as %2 s").arg(inSeconds).arg(outSeconds)));
    // The correlation pairs frame with frame, so the original has to be brought to the decoded
    // rate first; at 11025 against 12000 Hz the two would drift apart within a fraction of a
    // second.
    const QVector<qint16> reference =
        out.samplerate == in.samplerate ? original : resampled(original, in.channels, in.samplerate, out.samplerate);
    for (int channel = 0; channel < out.channels; ++channel) {
        // A twentieth of the rate allows a shift of 50 ms either way, 400 frames at 8000 Hz. Each
        // channel is judged alone, so a lost or swapped one cannot hide behind the other.
        const double correlation = alignedCorrelation(reference, decoded, out.channels, channel, out.samplerate / 20);
        QVERIFY2(correlation >= 0.9, qPrintable(QStringLiteral("channel %1: %2").arg(channel).arg(correlation)));
    }
}

// Answers the export dialog with the format's entry and OK, or with Cancel for -1.
class ExportAnswerer : public QObject
{
public:
    // The click that opens the export dialog does not return until the dialog is answered, so the
    // answer has to come from a timer that fires inside the dialog's own event loop. The object
    // must therefore exist before the click.
    explicit ExportAnswerer(int formatIndex)
    {
        connect(&m_timer, &QTimer::timeout, this, [this, formatIndex] {
            QWidget *modal = QApplication::activeModalWidget();
            // Other modal windows are left alone: the question about overwriting is answered by a
            // BoxAnswerer running at the same time.
            if (!modal || modal->objectName() != QLatin1String("exportDialog") || !modal->isVisible())
                return;
            // Counted at each answer, so a dialog that stays open or comes up twice shows as a
            // number other than 1.
            ++dialogs;
            formats.clear();
            // Looked up by object name. Without it the list stays empty, and the test's comparison
            // of the entries fails instead of the process crashing.
            auto *box = modal->findChild<QComboBox *>(QStringLiteral("exportFormatBox"));
            for (int i = 0; box && i < box->count(); ++i)
                formats << box->itemText(i);
            if (box && formatIndex >= 0)
                box->setCurrentIndex(formatIndex);
            auto *buttons = modal->findChild<QDialogButtonBox *>();
            // A real click on the button rather than a call of accept(), so the button's wiring is
            // tested too.
            QTest::mouseClick(buttons->button(formatIndex >= 0 ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                              Qt::LeftButton);
        });
        m_timer.start(10);
    }
    // Both are read by the test after the click has returned; formats holds the entries of the
    // last dialog answered.
    int dialogs = 0;
    QStringList formats;

private:
    QTimer m_timer;
};
} // namespace

class TestExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decodesToTheRecording_data();
    void decodesToTheRecording();
    void notSoundIsSkippedAndSummed_data();
    void notSoundIsSkippedAndSummed();
    void interruptedExportLeavesNoFile_data();
    void interruptedExportLeavesNoFile();
    void exportButtonExportsIntoTreeFolder_data();
    void exportButtonExportsIntoTreeFolder();
    void formatChosenLastIsOffered_data();
    void formatChosenLastIsOffered();

private:
    QString addRecording(const QString &relativePath, const QByteArray &content)
    {
        // An empty result tells the test that the host did not take the file; otherwise the path
        // is absolute, as the dialog wants it.
        return m_host.addFile(relativePath, content) ? root + relativePath : QString();
    }

    // The session is declared after the host, so it is destroyed first, while the host is still
    // there. Both serve all tests and the files added stay on the host, which is why the tests
    // build folder or file names from their row's values.
    ExchangeHost m_host;
    std::unique_ptr<TestConnection> m_session;
};

void TestExport::initTestCase()
{
    // The order counts: the library is initialised before a session uses it, and the host must
    // listen before the connection is made. If a check fails here, Qt Test runs none of the tests.
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
    m_session = std::make_unique<TestConnection>(m_host);
    QVERIFY(m_session->isConnected());
}

void TestExport::decodesToTheRecording_data()
{
    // Formats travel through the table as int and are cast back to ExportFormat in the test. Three
    // formats times three recordings give nine rows.
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("recordingFormat");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    const QList<QPair<QString, ExportFormat>> formats{
        {"WAV", ExportFormat::Wav}, {"MP3", ExportFormat::Mp3}, {"Opus", ExportFormat::Opus}};
    for (const auto &format : formats) {
        const int f = int(format.second);
        QTest::addRow("%s of GSM mono", qPrintable(format.first))
            << f << (SF_FORMAT_WAV | SF_FORMAT_GSM610) << 8000 << 1;
        QTest::addRow("%s of PCM stereo", qPrintable(format.first))
            << f << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 8000 << 2;
        // Opus takes no 11025 Hz: resampled to 12000.
        QTest::addRow("%s of A-law mono at 11025 Hz", qPrintable(format.first))
            << f << (SF_FORMAT_WAV | SF_FORMAT_ALAW) << 11025 << 1;
    }
}

void TestExport::decodesToTheRecording()
{
    QFETCH(int, format);
    QFETCH(int, recordingFormat);
    QFETCH(int, rate);
    QFETCH(int, channels);
    // The odd 123 frames keep the length off a whole block: at 8000 Hz it is 56123 = 350 * 160 +
    // 123 samples, so the last GSM frame is only partly filled.
    const QByteArray recording =
        Recordings::encode(recordingFormat, rate, channels, speechLike(rate * 7 + 123, channels, rate));
    // Built from all four values, because the file name is the same in every row and the files
    // would otherwise overwrite each other.
    const QString dir = QStringLiteral("decode_%1_%2_%3_%4/").arg(format).arg(recordingFormat).arg(rate).arg(channels);
    const QString name = QStringLiteral("18_06_22-14_05_33@7_201_305.wav");
    const QString path = addRecording(dir + name, recording);
    QVERIFY(!path.isEmpty());
    QTemporaryDir destination;

    // The copy dialog becomes an export by the sink it is given and takes over; the title and the
    // closing text checked below are then the export's.
    QCopyDialog dialog(&m_session->connection(), {path}, destination.path(),
                       std::make_unique<ExportSink>(ExportFormat(format)));
    BoxAnswerer boxes;
    QVERIFY(runsToEnd(dialog));
    // No box at all: neither a question nor an error came up on the way.
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Экспорт"));
    QCOMPARE(dialog.outcomeText(), QStringLiteral("Экспорт завершён, экспортировано записей: 1 из 1"));

    // The new extension takes the place of the recording's .wav and is not added after it.
    const QString exported = QStringLiteral("18_06_22-14_05_33@7_201_305") + extensionOf(ExportFormat(format));
    // The whole folder is listed, so a temporary file left behind fails the test as well.
    QCOMPARE(folderEntries(destination.path()), QStringList{exported});
    QFile file(destination.filePath(exported));
    QVERIFY(file.open(QIODevice::ReadOnly));
    checkExport(recording, file.readAll(), ExportFormat(format));
}

void TestExport::notSoundIsSkippedAndSummed_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("outcome");
    // The total counts everything selected, skipped files included: five names with three images
    // give 2 of 5.
    QTest::addRow("three among recordings")
        << QStringList{"a.tiff", "b.wav", "c.tiff", "d.wav", "e.tiff"}
        << QStringLiteral("Пропущено файлов: 3 — не звук: a.tiff, c.tiff, e.tiff")
        << QStringLiteral("Экспорт завершён, экспортировано записей: 2 из 5; пропущено файлов: 3 — не звук");
    // Five names are written out and an ellipsis stands for the others, while the count still says
    // 7.
    QTest::addRow("too many to name")
        << QStringList{"f1.tiff", "f2.tiff", "f3.tiff", "f4.tiff", "f5.tiff", "f6.tiff", "f7.tiff", "g.wav"}
        << QStringLiteral("Пропущено файлов: 7 — не звук: f1.tiff, f2.tiff, f3.tiff, f4.tiff, f5.tiff, …")
        << QStringLiteral("Экспорт завершён, экспортировано записей: 1 из 8; пропущено файлов: 7 — не звук");
    // With no recording among them the export still ends as completed, with 0 of 2.
    QTest::addRow("nothing but them, in the root folder")
        << QStringList{"/h.tiff", "/i.tiff"} << QStringLiteral("Пропущено файлов: 2 — не звук: h.tiff, i.tiff")
        << QStringLiteral("Экспорт завершён, экспортировано записей: 0 из 2; пропущено файлов: 2 — не звук");
}

// Files that are no sound stop nothing: the rest is exported without a question,
// and one message at the end names what was left out.
void TestExport::notSoundIsSkippedAndSummed()
{
    QFETCH(QStringList, names);
    QFETCH(QString, summary);
    QFETCH(QString, outcome);
    const QByteArray recording =
        Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1, speechLike(8000 * 3, 1, 8000));
    // The rows have 5, 8 and 2 names, so the number alone keeps their folders apart.
    const QString dir = QStringLiteral("notsound_%1/").arg(names.size());
    QStringList paths;
    QStringList exported;
    for (const QString &name : names) {
        // The extension only tells the fixture what to write: a recording for .wav, a TIFF image
        // followed by 20000 random bytes for the rest.
        const bool sound = name.endsWith(QLatin1String(".wav"));
        // A name with a slash of its own lies in the root folder, and the window
        // names it with a doubled slash.
        const QString relative = name.startsWith(QLatin1Char('/')) ? name.mid(1) : dir + name;
        const QString path =
            addRecording(relative, sound ? recording : Recordings::tiffImage() + randomBytes(20000, 3));
        QVERIFY(!path.isEmpty());
        // For "/h.tiff" this gives "/ATS/VOICE//h.tiff", and the summary must still name plain
        // "h.tiff".
        paths << (name.startsWith(QLatin1Char('/')) ? root + name : path);
        if (sound)
            exported << exportedName(name, ExportFormat::Mp3);
    }
    QTemporaryDir destination;

    QCopyDialog dialog(&m_session->connection(), paths, destination.path(),
                       std::make_unique<ExportSink>(ExportFormat::Mp3));
    // The second argument is called when a box comes up and its result is kept as the box's
    // context, here the state of the folder at that moment.
    BoxAnswerer boxes({}, [&] { return folderEntries(destination.path()).join(QLatin1Char(',')); });
    QVERIFY(runsToEnd(dialog));
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().title, QStringLiteral("Экспорт"));
    QCOMPARE(boxes.boxes.first().text, summary);
    // Said once every other file has been exported.
    QCOMPARE(boxes.boxes.first().context, exported.join(QLatin1Char(',')));
    // Each row lists its names in alphabetical order, so the expected list can be compared with
    // the folder's directly.
    QCOMPARE(folderEntries(destination.path()), exported);
    QCOMPARE(dialog.outcomeText(), outcome);
}

void TestExport::interruptedExportLeavesNoFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("overwriting");
    QTest::addRow("Stop button") << QStringLiteral("stop") << false;
    QTest::addRow("Stop while replacing a file") << QStringLiteral("stop") << true;
    QTest::addRow("link cut") << QStringLiteral("cut") << false;
}

// Stopped or cut off mid-file, an export leaves nothing under the file's name,
// and an older file it was replacing stays whole.
void TestExport::interruptedExportLeavesNoFile()
{
    QFETCH(QString, how);
    QFETCH(bool, overwriting);
    // Two minutes of PCM: 2 MB, some 16 s over the slow link.
    const QByteArray recording =
        Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, speechLike(8000 * 120, 1, 8000));
    const QString dir = QStringLiteral("interrupted_%1_%2/").arg(how).arg(overwriting);
    const QString path = addRecording(dir + QStringLiteral("long.wav"), recording);
    // A second file in the queue shows that the interruption ends the whole export: its MP3 would
    // turn up in the folder listing.
    const QString after = addRecording(dir + QStringLiteral("after.wav"), recording.left(50000));
    // This test has a connection of its own through the relay, so that cutting it leaves the
    // shared session working. The relay is declared first and so outlives the connection.
    FaultRelay relay;
    QVERIFY(relay.start(m_host.port(), 0, 125000));
    TestConnection slow(m_host, relay.port());
    QVERIFY(slow.isConnected());
    QTemporaryDir destination;
    const QString local = destination.filePath(QStringLiteral("long.mp3"));
    // Not MP3 data, so the slightest write into the old file shows in the comparison at the end.
    const QByteArray old("an export made before");
    if (overwriting) {
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }

    {
        QCopyDialog dialog(&slow.connection(), {path, after}, destination.path(),
                           std::make_unique<ExportSink>(ExportFormat::Mp3));
        // The answer is needed only when a file is being replaced; in the other rows no question
        // comes.
        BoxAnswerer boxes({QMessageBox::Yes});
        auto *fileBar = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarFile"));
        auto *button = dialog.findChild<QPushButton *>(QStringLiteral("pushButton"));
        bool interrupted = false;
        // Runs over and over while the event loop turns, so the flag lets it act once. It waits
        // for 128 KiB, about 7% of the recording, to be sure that the file is under way.
        EveryTurn interrupter([&] {
            if (interrupted || fileBar->value() < 128 * 1024)
                return;
            interrupted = true;
            if (how == QLatin1String("stop"))
                QTest::mouseClick(button, Qt::LeftButton);
            else
                relay.cut();
        });
        // The limit is far above the 16 s of a full transfer, so it ends only an export that
        // hangs.
        QVERIFY(runsToEnd(dialog, 90000));
        // Without this, an export that finished before the threshold was seen would be taken for
        // an interrupted one.
        QVERIFY(interrupted);
        QVERIFY(fileBar->value() < recording.size());
        // The user's stop and a lost link are told apart in the closing text.
        QVERIFY(dialog.outcomeText().startsWith(how == QLatin1String("stop") ? QStringLiteral("Экспорт остановлен")
                                                                             : QStringLiteral("Экспорт прерван")));
    }
    // The dialog is gone; the temporary file goes on the export's thread.
    const QStringList expected = overwriting ? QStringList{"long.mp3"} : QStringList();
    // The removal may finish after the dialog has been destroyed, so the folder is polled for up
    // to 10 s instead of being read once.
    QTRY_COMPARE_WITH_TIMEOUT(folderEntries(destination.path()), expected, 10000);
    // The listing proves only that the name is there; the content proves that the old file was
    // neither truncated nor replaced.
    if (overwriting) {
        QFile file(local);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), old);
    }
}

void TestExport::exportButtonExportsIntoTreeFolder_data()
{
    // The index serves both as the entry to choose in the dialog and as the ExportFormat value for
    // checking the result, so the two orders must agree. -1 stands for Cancel.
    QTest::addColumn<int>("formatIndex");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("replacing");
    QTest::addRow("WAV") << 0 << QStringLiteral(".wav") << false;
    QTest::addRow("MP3 replacing older files, «yes for all»") << 1 << QStringLiteral(".mp3") << true;
    QTest::addRow("Opus") << 2 << QStringLiteral(".opus") << false;
    QTest::addRow("cancelled") << -1 << QStringLiteral(".wav") << false;
}

// The window's button exports the selected rows into the folder current in the
// local tree, in the format chosen in its dialog, and says how it went.
void TestExport::exportButtonExportsIntoTreeFolder()
{
    QFETCH(int, formatIndex);
    QFETCH(QString, extension);
    QFETCH(bool, replacing);
    // In the recordings root, which the window lists first; each row's own names.
    const QStringList names{QStringLiteral("18_06_22-14_05_3%1@4_201_305.wav").arg(formatIndex),
                            QStringLiteral("18_06_22-15_00_0%1@4_202_306.wav").arg(formatIndex)};
    QList<QByteArray> recordings;
    for (int i = 0; i < names.size(); ++i) {
        recordings << Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1, speechLike(8000 * 4 + i, 1, 8000));
        QVERIFY(m_host.addFile(names.at(i), recordings.last()));
    }
    QTemporaryDir destination;
    // Cuts the four characters of ".wav" and adds the row's extension, which gives the path the
    // export is expected to write.
    const auto exportedPath = [&](int i) { return destination.filePath(names.at(i).chopped(4) + extension); };
    // The condition holds only in the replacing row, so elsewhere the folder starts empty.
    for (int i = 0; replacing && i < names.size(); ++i) {
        QFile file(exportedPath(i));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("older");
    }

    QTDaraDorirav window(&m_session->connection(), m_host.address());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 5000));
    auto *table = window.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    // Finds the rows by the file name kept in the first column's user data. It is called anew each
    // time, because rows can move while the table fills, and it passes over recordings left by
    // other rows of this test.
    const auto rowsOfNames = [&] {
        QList<int> rows;
        for (int row = 0; row < table->rowCount(); ++row) {
            if (names.contains(table->item(row, 0)->data(Qt::UserRole).toString()))
                rows << row;
        }
        return rows;
    };
    // The listing arrives after the window is shown, so the rows are waited for.
    QTRY_COMPARE_WITH_TIMEOUT(rowsOfNames().size(), names.size(), 15000);
    auto *button = window.findChild<QPushButton *>(QStringLiteral("exportButton"));
    QVERIFY(button);
    // Nothing to export until a row is selected.
    table->clearSelection();
    QVERIFY(!button->isEnabled());
    // Select without Clear adds to the selection, so both rows are selected after the loop.
    for (int row : rowsOfNames())
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    auto *tree = window.findChild<QTreeView *>(QStringLiteral("treeView"));
    auto *model = qobject_cast<QFileSystemModel *>(tree->model());
    QVERIFY(model);
    // The export takes its destination from the tree's current folder, so this must be set before
    // the click.
    tree->setCurrentIndex(model->index(destination.path()));
    QTRY_VERIFY(button->isEnabled());

    // Two helpers work side by side: this one answers the format dialog, the next one the
    // overwrite question. The click below returns when the export has ended, so the checks after
    // it need no waiting.
    ExportAnswerer answerer(formatIndex);
    BoxAnswerer boxes({QMessageBox::YesToAll});
    QTest::mouseClick(button, Qt::LeftButton);

    QCOMPARE(answerer.dialogs, 1);
    QCOMPARE(answerer.formats, (QStringList{"WAV (PCM 16 бит)", "MP3", "Opus"}));
    // After Cancel nothing may have started: no box, no export text in the status bar and no file.
    if (formatIndex < 0) {
        QVERIFY(boxes.boxes.isEmpty());
        QVERIFY(!window.statusBar()->currentMessage().startsWith(QStringLiteral("Экспорт")));
        QCOMPARE(folderEntries(destination.path()), QStringList());
        return;
    }
    // Two files are being replaced, but the first answer holds for both, so there is one question.
    QCOMPARE(boxes.boxes.size(), replacing ? 1 : 0);
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Экспорт завершён, экспортировано записей: 2 из 2"));
    QStringList expected;
    for (int i = 0; i < names.size(); ++i) {
        expected << QFileInfo(exportedPath(i)).fileName();
        QFile file(exportedPath(i));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Each file is checked against its own recording, which also shows that the two were not
        // mixed up.
        checkExport(recordings.at(i), file.readAll(), ExportFormat(formatIndex));
    }
    QCOMPARE(folderEntries(destination.path()), expected);
}

void TestExport::formatChosenLastIsOffered_data()
{
    // Each row gives the setting before, the entry that must then be offered, the entry picked,
    // whether it is confirmed, and the setting and offer that must follow.
    QTest::addColumn<QVariant>("kept");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<bool>("exported");
    QTest::addColumn<QString>("keptAfter");
    QTest::addColumn<QString>("offeredAfter");
    // The entries' texts, and the words they are kept as.
    const QString wav = QStringLiteral("WAV (PCM 16 бит)"), mp3 = QStringLiteral("MP3"), opus = QStringLiteral("Opus");
    const QString wavWord = QStringLiteral("wav"), mp3Word = QStringLiteral("mp3"), opusWord = QStringLiteral("opus");
    // An invalid QVariant means that the key is removed, and WAV is then the entry offered.
    QTest::addRow("nothing kept yet") << QVariant() << wav << 1 << true << mp3Word << mp3;
    QTest::addRow("Opus kept, WAV chosen") << QVariant(opusWord) << opus << 0 << true << wavWord << wav;
    QTest::addRow("MP3 kept, Opus chosen") << QVariant(mp3Word) << mp3 << 2 << true << opusWord << opus;
    // Opus is picked but not confirmed, so the word stays mp3 and MP3 is offered again.
    QTest::addRow("cancelled") << QVariant(mp3Word) << mp3 << 2 << false << mp3Word << mp3;
    // An index kept by hand, or a format this version does not have.
    QTest::addRow("a number") << QVariant(2) << wav << 2 << true << opusWord << opus;
    QTest::addRow("unknown word") << QVariant(QStringLiteral("flac")) << wav << 1 << true << mp3Word << mp3;
}

// The export dialog offers the format chosen the last time it was answered with
// «Экспортировать», kept in the settings as the format's word.
void TestExport::formatChosenLastIsOffered()
{
    QFETCH(QVariant, kept);
    QFETCH(QString, offered);
    QFETCH(int, chosen);
    QFETCH(bool, exported);
    QFETCH(QString, keptAfter);
    QFETCH(QString, offeredAfter);
    // The settings outlive a dialog and a row, so each row sets or removes the key itself and does
    // not depend on what ran before it.
    if (kept.isValid())
        QSettings().setValue(QExportDialog::formatKey(), kept);
    else
        QSettings().remove(QExportDialog::formatKey());

    {
        // The block destroys this dialog before the next one is built, so the second can know the
        // choice only from the settings.
        QExportDialog dialog(2, QDir::tempPath());
        dialog.show();
        auto *box = dialog.findChild<QComboBox *>(QStringLiteral("exportFormatBox"));
        QCOMPARE(box->currentText(), offered);
        box->setCurrentIndex(chosen);
        const auto button = exported ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel;
        QTest::mouseClick(dialog.findChild<QDialogButtonBox *>()->button(button), Qt::LeftButton);
        // Either button closes the dialog; only the confirming one may change what is kept.
        QVERIFY(!dialog.isVisible());
        if (exported)
            QCOMPARE(dialog.format(), ExportFormat(chosen));
    }
    QCOMPARE(QSettings().value(QExportDialog::formatKey()).toString(), keptAfter);
    QExportDialog next(2, QDir::tempPath());
    QCOMPARE(next.findChild<QComboBox *>(QStringLiteral("exportFormatBox"))->currentText(), offeredAfter);
    // In every row the picked entry differs from the one offered at first, so offering it now
    // means exactly that the choice was kept.
    QCOMPARE(next.format() == ExportFormat(chosen), exported);
}

// Creates the application object the widgets need and runs the private slots. The include after it
// is needed because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestExport)
#include "tst_export.moc"
