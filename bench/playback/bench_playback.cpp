// Playback over a slow link: time from the play click to the first sound at the
// PulseAudio null sink, beside OpenSSH's `ssh host cat file` time to first byte
// through the same delay proxy; a long recording played at one delay, checked
// frame by frame for gaps while the event loop's stalls are measured; at one delay,
// the time from a seek to the first sound from its target, and the time the
// waveform of a ten-minute A-law recording takes beside `sftp` fetching the file;
// at one delay, first audio, the program's CPU time per second of sound and the
// frames heard of a long recording at 2× beside 1×. CPU time is that of the
// program's threads, the capture's left out.
// Runs inside scripts/run-tests-env. Prints name=value lines.
//   bench_playback [--delays 0,25,50] [--repeats N] [--smooth-delay MS] [--smooth-seconds S]
//                  [--seek-delays MS,...] [--speed-delay MS] [--speed-seconds S] [--waveform-delays MS,...]
// An empty --delays list leaves the rows at each delay out; --speed-delay -1 the speeds.
#include <QApplication>
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QBuffer>
#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <libssh2.h>
#include <sndfile.h>

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "bench/common/benchsupport.h"
#include "bench/playback/capturewatcher.h"
#include "browser/qtdaradorirav.h"
#include "player/sshplayer.h"
#include "player/waveformmodel.h"
#include "tests/common/stallwatch.h"
#include "tests/common/exchangehost.h"
#include "tests/player/nullsinkcapture.h"
#include "tests/player/recordings.h"

namespace {
const int proxySeconds = 900;

struct Recording {
    const char *key;
    QString name;
    QByteArray file;
};

QString recordingName(int number)
{
    return QStringLiteral("18_06_22-14_%1_00_201_305.wav").arg(number, 2, 10, QLatin1Char('0'));
}

double seconds(qint64 nanoseconds)
{
    return nanoseconds / 1e9;
}

// Runs the event loop until the condition holds or the time is up.
template <typename Condition> bool waitFor(Condition condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// Runs the event loop, asleep between events, until the condition holds or the time
// is up: nothing of the wait itself shows in the process's CPU time.
template <typename Condition> bool waitAsleep(Condition condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (condition() || timer.elapsed() > ms)
            loop.quit();
    });
    look.start();
    if (!condition())
        loop.exec();
    return condition();
}

// The time each thread of the process but the capture's has run on a CPU, in
// nanoseconds, by thread id and name.
struct ThreadTimes {
    QHash<QString, qint64> ns;
    QHash<QString, QByteArray> names;
};

ThreadTimes threadTimes()
{
    ThreadTimes times;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray name = comm.readAll().trimmed();
        if (name == "capture")
            continue;
        times.ns.insert(tid, schedstat.readAll().split(' ').value(0).toLongLong());
        times.names.insert(tid, name);
    }
    return times;
}

// CPU seconds spent since `before` by the threads named `only`, or by all when empty.
double cpuSecondsSince(const ThreadTimes &before, const QByteArray &only = QByteArray())
{
    qint64 spent = 0;
    const ThreadTimes now = threadTimes();
    for (auto it = now.ns.constBegin(); it != now.ns.constEnd(); ++it) {
        if (only.isEmpty() || now.names.value(it.key()) == only)
            spent += it.value() - before.ns.value(it.key(), 0);
    }
    return spent / 1e9;
}

// Until the monitor has been silent for a while: what the last run played has
// drained from the sink.
bool waitForQuiet(const CaptureWatcher &watcher)
{
    return waitFor(
        [&] {
            const qint64 last = watcher.lastSoundAt();
            return last < 0 || CaptureWatcher::now() - last > 300000000;
        },
        15000);
}

QAudioFormat outputFormat()
{
    QAudioFormat format;
    format.setSampleRate(8000);
    format.setChannelCount(2);
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    return format;
}

// The sound path's own start: a local tone through an output set up as the
// window's (format, 32768-byte buffer) until the monitor hears it. Everything in
// it but the network and the reader.
double localSoundPath(CaptureWatcher &watcher, int repeats)
{
    const QVector<qint16> samples = Recordings::tone(8000 * 10, 2);
    QByteArray tone(reinterpret_cast<const char *>(samples.constData()), samples.size() * 2);
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        if (!waitForQuiet(watcher))
            return -1;
        QBuffer buffer(&tone);
        buffer.open(QIODevice::ReadOnly);
        QAudioOutput output(QAudioDeviceInfo::defaultOutputDevice(), outputFormat());
        output.setBufferSize(32768);
        watcher.arm();
        const qint64 start = CaptureWatcher::now();
        output.start(&buffer);
        if (!waitFor([&] { return watcher.heardAt() >= 0; }, 10000))
            return -1;
        times.push_back(seconds(watcher.heardAt() - start));
        output.stop();
    }
    return median(times);
}

class PlaybackBench
{
public:
    PlaybackBench(const ExchangeHost &host, int delayMs)
        : m_host(host)
        , m_delayMs(delayMs)
    {}

    bool open(int rows)
    {
        if (!m_proxy.start(m_host.port(), m_delayMs, proxySeconds))
            return false;
        m_session.reset(new BenchSession(m_host, m_proxy.port()));
        if (!m_session->isConnected())
            return false;
        m_window.reset(new QTDaraDorirav(&m_session->connection(), QStringLiteral("127.0.0.1:%1").arg(m_proxy.port())));
        m_window->show();
        m_table = m_window->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
        m_play = m_window->findChild<QPushButton *>(QStringLiteral("playButton"));
        return m_table && m_play && waitFor([&] { return m_table->rowCount() == rows; }, 30000);
    }

    quint16 proxyPort() const { return m_proxy.port(); }

    // The reader's read-ahead window now lives in the playback job on the session's
    // thread: what it fetched is not seen from here.
    QString fetches() const { return QString(); }

    bool idle() const { return !m_play->isChecked() && m_play->text() == QStringLiteral("Проиграть"); }

    // Clicks the recording's row, as the operator selects it.
    bool select(const QString &name)
    {
        for (int row = 0; row < m_table->rowCount(); ++row) {
            QTableWidgetItem *item = m_table->item(row, 0);
            if (item->data(Qt::UserRole).toString() != name)
                continue;
            m_table->scrollToItem(item);
            QTest::mouseClick(m_table->viewport(), Qt::LeftButton, Qt::NoModifier,
                              m_table->visualItemRect(item).center());
            const QModelIndexList rows = m_table->selectionModel()->selectedRows(0);
            return rows.size() == 1 && rows.first().row() == row;
        }
        return false;
    }

    // Seconds from the click to the first sound, how long the click held the event
    // loop and its longest stall until the sound came; stops the playback afterwards.
    bool firstAudio(CaptureWatcher &watcher, const QString &name, double *toSound, double *clickHeld, qint64 *stallMs)
    {
        if (!waitFor([&] { return idle(); }, 30000) || !select(name) || !waitForQuiet(watcher))
            return false;
        watcher.arm();
        const StallWatch stalls;
        const qint64 start = CaptureWatcher::now();
        QTest::mouseClick(m_play, Qt::LeftButton);
        *clickHeld = seconds(CaptureWatcher::now() - start);
        m_lastFetches = fetches();
        const bool heard = waitFor([&] { return watcher.heardAt() >= 0; }, 15000);
        *stallMs = stalls.longestMs();
        if (heard)
            *toSound = seconds(watcher.heardAt() - start);
        if (m_play->isChecked())
            QTest::mouseClick(m_play, Qt::LeftButton);
        return heard && waitFor([&] { return idle(); }, 30000);
    }

    // Plays the whole recording; the capture from the click to a while after the
    // end, the longest stall of the event loop while it played, and how long the
    // click held it.
    bool playThrough(CaptureWatcher &watcher, const QString &name, int maxSeconds, QByteArray *pcm, double *stallMs,
                     double *clickHeld)
    {
        if (!waitFor([&] { return idle(); }, 30000) || !select(name) || !waitForQuiet(watcher))
            return false;
        watcher.arm();
        StallMeter meter;
        const qint64 start = CaptureWatcher::now();
        QTest::mouseClick(m_play, Qt::LeftButton);
        *clickHeld = seconds(CaptureWatcher::now() - start);
        meter.start();
        const bool ended =
            waitFor([&] { return m_play->isChecked(); }, 1000) && waitFor([&] { return idle(); }, maxSeconds * 1000);
        meter.stop();
        *stallMs = meter.longestMs();
        waitFor([] { return false; }, 1000); // what the sink still holds
        *pcm = watcher.capturedSinceArm();
        return ended;
    }

    double openSshFirstByte(const QString &name, int repeats)
    {
        OpenSshClient client(m_host, m_proxy.port());
        if (!client.isOk())
            return -1;
        const QString command = QStringLiteral("cat /ATS/VOICE/%1").arg(name);
        client.firstByte(command); // the host's caches
        std::vector<double> times;
        for (int i = 0; i < repeats; ++i)
            times.push_back(client.firstByte(command));
        return median(times);
    }

    // fetches() right after the last click of firstAudio.
    QString lastFetches() const { return m_lastFetches; }

    // Plays a recording whose first half is silent; each time seeks into the
    // silence, waits for quiet, then seeks into the sound: seconds from that seek
    // to the first sound, how long the seek held the event loop and its longest
    // stall until the sound came. The waveform has been loaded first, so that only
    // the seek is on the link.
    bool seekAudio(CaptureWatcher &watcher, const QString &name, qint64 soundFrom, int repeats,
                   std::vector<double> *toSound, std::vector<double> *held, qint64 *stallMs)
    {
        if (!waitFor([&] { return idle(); }, 30000) || !select(name))
            return false;
        QTest::mouseClick(m_play, Qt::LeftButton);
        const WaveformModel *waveform = m_window->findChild<WaveformModel *>();
        if (!waveform || !waitFor([&] { return waveform->isComplete(); }, 30000))
            return false;
        for (int i = 0; i < repeats; ++i) {
            m_window->seekTo(0);
            if (!waitForQuiet(watcher))
                return false;
            watcher.arm();
            const StallWatch stalls;
            const qint64 start = CaptureWatcher::now();
            m_window->seekTo(soundFrom + i * 8000);
            held->push_back(seconds(CaptureWatcher::now() - start));
            if (!waitFor([&] { return watcher.heardAt() >= 0; }, 15000))
                return false;
            *stallMs = qMax(*stallMs, stalls.longestMs());
            toSound->push_back(seconds(watcher.heardAt() - start));
        }
        QTest::mouseClick(m_play, Qt::LeftButton);
        return waitFor([&] { return idle(); }, 30000);
    }

    // Seconds from the play click until the waveform of the recording is complete;
    // the window's longest stall meanwhile goes to stallMs.
    double waveformTime(const QString &name, qint64 *stallMs)
    {
        if (!waitFor([&] { return idle(); }, 30000) || !select(name))
            return -1;
        const WaveformModel *waveform = m_window->findChild<WaveformModel *>();
        const qint64 start = CaptureWatcher::now();
        const StallWatch stalls;
        QTest::mouseClick(m_play, Qt::LeftButton);
        if (!waveform || !waitFor([&] { return waveform->isComplete(); }, 60000))
            return -1;
        const double time = seconds(CaptureWatcher::now() - start);
        *stallMs = qMax(*stallMs, stalls.longestMs());
        QTest::mouseClick(m_play, Qt::LeftButton);
        return waitFor([&] { return idle(); }, 30000) ? time : -1;
    }

    // Chooses the speed in the player bar as the user does.
    bool setSpeed(const QString &text)
    {
        auto *box = m_window->findChild<QComboBox *>(QStringLiteral("speedBox"));
        const int index = box ? box->findText(text) : -1;
        if (index < 0)
            return false;
        box->setCurrentIndex(index);
        return true;
    }

    // Plays the whole recording, the event loop asleep between events; the capture
    // from the click to a while after the end, and from the click to the end the
    // CPU seconds of the program and of its session's thread, which decodes.
    bool playMeasured(CaptureWatcher &watcher, const QString &name, int maxSeconds, QByteArray *pcm, double *cpu,
                      double *sessionCpu)
    {
        if (!waitFor([&] { return idle(); }, 30000) || !select(name) || !waitForQuiet(watcher))
            return false;
        watcher.arm();
        const ThreadTimes cpuStart = threadTimes();
        QTest::mouseClick(m_play, Qt::LeftButton);
        const bool ended = waitAsleep([&] { return idle(); }, maxSeconds * 1000);
        *cpu = cpuSecondsSince(cpuStart);
        *sessionCpu = cpuSecondsSince(cpuStart, "ssh");
        waitAsleep([] { return false; }, 1000); // what the sink still holds
        *pcm = watcher.capturedSinceArm();
        return ended;
    }

    // Seconds for OpenSSH's sftp to fetch the file into a local one.
    double sftpFetch(const QString &name, int repeats)
    {
        OpenSshClient client(m_host, m_proxy.port());
        QTemporaryDir local;
        if (!client.isOk() || !local.isValid())
            return -1;
        const QStringList batch{
            QStringLiteral("get /ATS/VOICE/%1 %2").arg(name, local.filePath(QStringLiteral("copy")))};
        std::vector<double> times;
        for (int i = 0; i < repeats; ++i)
            times.push_back(client.sftpBatch(batch));
        return median(times);
    }

private:
    const ExchangeHost &m_host;
    const int m_delayMs;
    QString m_lastFetches;
    DelayProxy m_proxy;
    std::unique_ptr<BenchSession> m_session;
    std::unique_ptr<QTDaraDorirav> m_window;
    QTableWidget *m_table = nullptr;
    QPushButton *m_play = nullptr;
};

QList<int> parseList(const QString &text)
{
    QList<int> values;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        values << part.toInt();
    return values;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installQuietMessageHandler();
    QList<int> delays{0, 25, 50};
    int repeats = 5;
    int smoothDelay = 50;
    int smoothSeconds = 30;
    QList<int> seekDelays{50};
    QList<int> waveformDelays{50};
    int speedDelay = 50;
    int speedSeconds = 30;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--delays"))
            delays = parseList(arguments[i + 1]);
        else if (arguments[i] == QLatin1String("--repeats"))
            repeats = qMax(1, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--smooth-delay"))
            smoothDelay = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--smooth-seconds"))
            smoothSeconds = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--seek-delays"))
            seekDelays = parseList(arguments[i + 1]);
        else if (arguments[i] == QLatin1String("--waveform-delays"))
            waveformDelays = parseList(arguments[i + 1]);
        else if (arguments[i] == QLatin1String("--speed-delay"))
            speedDelay = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--speed-seconds"))
            speedSeconds = qMax(5, arguments[i + 1].toInt());
    }

    if (libssh2_init(0) != 0)
        return 2;
    ExchangeHost host;
    if (!host.start()) {
        std::fprintf(stderr, "bench_playback: the exchange host did not start\n");
        return 2;
    }
    const int wav = SF_FORMAT_WAV;
    std::vector<Recording> recordings{
        {"pcm16", recordingName(0),
         Recordings::encode(wav | SF_FORMAT_PCM_16, 8000, 1, Recordings::tone(8000 * 10, 1))},
        {"alaw", recordingName(1), Recordings::encode(wav | SF_FORMAT_ALAW, 8000, 1, Recordings::tone(8000 * 10, 1))},
        {"pcm16_44k_stereo", recordingName(6),
         Recordings::encode(wav | SF_FORMAT_PCM_16, 44100, 2, Recordings::tone(44100 * 10, 2, 44100))},
    };
    const Recording smooth{
        "smooth", recordingName(2),
        Recordings::encode(wav | SF_FORMAT_PCM_16, 8000, 1, Recordings::tone(8000 * smoothSeconds, 1))};
    // Silent for its first half, so that the sound after a seek into the second
    // is the seek's and no one else's.
    QVector<qint16> halfSilent(8000 * 40);
    const QVector<qint16> secondHalf = Recordings::tone(8000 * 20, 1);
    std::copy(secondHalf.constBegin(), secondHalf.constEnd(), halfSilent.begin() + 8000 * 20);
    const Recording seekable{"seek", recordingName(3), Recordings::encode(wav | SF_FORMAT_PCM_16, 8000, 1, halfSilent)};
    const Recording tenMinutes{"waveform", recordingName(4),
                               Recordings::encode(wav | SF_FORMAT_ALAW, 8000, 1, Recordings::tone(8000 * 600, 1))};
    for (const Recording &recording : recordings)
        host.addFile(recording.name, recording.file);
    const Recording speedy{
        "speed", recordingName(5),
        Recordings::encode(wav | SF_FORMAT_PCM_16, 8000, 1, Recordings::tone(8000 * speedSeconds, 1))};
    for (const Recording *extra : {&smooth, &seekable, &tenMinutes, &speedy})
        host.addFile(extra->name, extra->file);
    const int rows = int(recordings.size()) + 4;

    CaptureWatcher watcher;
    if (!watcher.start()) {
        std::fprintf(stderr, "bench_playback: parec could not capture the null sink (run in scripts/run-tests-env)\n");
        return 2;
    }
    const double soundPath = localSoundPath(watcher, repeats);
    std::printf("sound_path local_s=%.3f\n", soundPath);
    std::fflush(stdout);

    int status = 0;
    // The delays of the rows above and of the waveform's, each once, in order.
    QList<int> allDelays = delays;
    for (int delay : waveformDelays + seekDelays)
        if (delay >= 0 && !allDelays.contains(delay))
            allDelays << delay;
    std::sort(allDelays.begin(), allDelays.end());
    for (int delay : allDelays) {
        PlaybackBench bench(host, delay);
        if (!bench.open(rows)) {
            std::fprintf(stderr, "bench_playback: no window through the proxy at %d ms\n", delay);
            return 2;
        }
        for (const Recording &recording : recordings) {
            if (!delays.contains(delay))
                break;
            std::vector<double> toSound, held;
            qint64 stallMs = 0;
            for (int i = 0; i < repeats; ++i) {
                double sound = -1, click = -1;
                qint64 stall = 0;
                if (!bench.firstAudio(watcher, recording.name, &sound, &click, &stall)) {
                    std::fprintf(stderr, "bench_playback: %s at %d ms was not heard\n", recording.key, delay);
                    status = 1;
                    continue;
                }
                toSound.push_back(sound);
                held.push_back(click);
                stallMs = qMax(stallMs, stall);
            }
            const double ssh = bench.openSshFirstByte(recording.name, repeats);
            std::printf("first_audio delay_ms=%d recording=%s program_s=%.3f click_s=%.3f openssh_s=%.3f "
                        "sound_path_s=%.3f stall_ms=%lld %s\n",
                        delay, recording.key, median(toSound), median(held), ssh, soundPath,
                        static_cast<long long>(stallMs), qPrintable(bench.lastFetches()));
            std::fflush(stdout);
        }
        if (seekDelays.contains(delay)) {
            std::vector<double> toSound, held;
            qint64 stallMs = 0;
            if (!bench.seekAudio(watcher, seekable.name, 8000 * 20, repeats, &toSound, &held, &stallMs)) {
                std::fprintf(stderr, "bench_playback: the sound after a seek at %d ms was not heard\n", delay);
                status = 1;
            }
            std::printf("seek_audio delay_ms=%d program_s=%.3f seek_s=%.3f sound_path_s=%.3f stall_ms=%lld\n", delay,
                        median(toSound), median(held), soundPath, static_cast<long long>(stallMs));
            std::fflush(stdout);
        }
        if (waveformDelays.contains(delay)) {
            std::vector<double> waveform;
            qint64 stallMs = 0;
            for (int i = 0; i < 3; ++i)
                waveform.push_back(bench.waveformTime(tenMinutes.name, &stallMs));
            const double sftp = bench.sftpFetch(tenMinutes.name, 3);
            const bool complete = *std::min_element(waveform.begin(), waveform.end()) > 0;
            std::printf("waveform delay_ms=%d program_s=%.3f sftp_s=%.3f bytes=%d stall_ms=%lld complete=%d\n", delay,
                        median(waveform), sftp, tenMinutes.file.size(), static_cast<long long>(stallMs),
                        int(complete));
            std::fflush(stdout);
            if (!complete)
                status = 1;
        }
        if (delay != smoothDelay)
            continue;
        QByteArray pcm;
        double stallMs = -1, click = -1;
        const bool ended = bench.playThrough(watcher, smooth.name, smoothSeconds + 30, &pcm, &stallMs, &click);
        const QByteArray expected = Recordings::expectedStereo(smooth.file);
        const QVector<QByteArray> runs = NullSinkCapture::soundRuns(pcm);
        qint64 heardFrames = 0;
        for (const QByteArray &run : runs)
            heardFrames += run.size() / 4;
        const QByteArray heard = NullSinkCapture::sound(pcm);
        const bool equal = heard == expected;
        std::printf("smooth delay_ms=%d seconds=%d ended=%d expected_frames=%d heard_frames=%lld "
                    "silent_runs_inside=%d inserted_silent_frames=%lld equal=%d stall_ms=%.1f click_s=%.3f\n",
                    delay, smoothSeconds, int(ended), expected.size() / 4, heardFrames, qMax(0, int(runs.size()) - 1),
                    qint64(heard.size() / 4) - heardFrames, int(equal), stallMs, click);
        std::fflush(stdout);
        if (!ended || !equal)
            status = 1;
    }

    if (speedDelay >= 0) {
        PlaybackBench bench(host, speedDelay);
        if (!bench.open(rows)) {
            std::fprintf(stderr, "bench_playback: no window through the proxy at %d ms\n", speedDelay);
            return 2;
        }
        const struct {
            const char *text;
            int percent;
        } speeds[] = {{"1×", 100}, {"2×", 200}};
        for (const auto &speed : speeds) {
            if (!bench.setSpeed(QString::fromUtf8(speed.text))) {
                std::fprintf(stderr, "bench_playback: no speed %s in the player bar\n", speed.text);
                return 2;
            }
            std::vector<double> toSound;
            for (int i = 0; i < repeats; ++i) {
                double sound = -1, click = -1;
                qint64 stall = 0;
                if (bench.firstAudio(watcher, recordings.front().name, &sound, &click, &stall))
                    toSound.push_back(sound);
            }
            if (int(toSound.size()) != repeats)
                status = 1;
            QByteArray pcm;
            double cpu = -1, sessionCpu = -1;
            const bool ended = bench.playMeasured(watcher, speedy.name, speedSeconds + 30, &pcm, &cpu, &sessionCpu);
            // Silent frames inside the sound: a stretched sine may cross zero on a
            // frame of its own now and then, a gap is a run of them.
            const QByteArray heard = NullSinkCapture::sound(pcm);
            int gaps = 0;
            int run = 0;
            for (int frame = 0; frame < heard.size() / 4; ++frame) {
                const char *at = heard.constData() + frame * 4;
                run = (at[0] | at[1] | at[2] | at[3]) == 0 ? run + 1 : 0;
                gaps += run == 8 ? 1 : 0;
            }
            const qint64 expectedFrames = qint64(8000) * speedSeconds * 100 / speed.percent;
            const double soundSeconds = heard.size() / 4 / 8000.0;
            const double perSecond = 1000 / qMax(soundSeconds, 0.001);
            std::printf("speed delay_ms=%d percent=%d first_audio_s=%.3f ended=%d expected_frames=%lld "
                        "heard_frames=%d gaps=%d cpu_ms_per_s=%.1f session_cpu_ms_per_s=%.2f\n",
                        speedDelay, speed.percent, toSound.empty() ? -1.0 : median(toSound), int(ended), expectedFrames,
                        heard.size() / 4, gaps, cpu * perSecond, sessionCpu * perSecond);
            std::fflush(stdout);
            if (!ended)
                status = 1;
        }
        bench.setSpeed(QStringLiteral("1×"));
    }
    return status;
}
