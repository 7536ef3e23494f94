// Copy throughput over a slow link: the copy dialog downloading N recordings
// beside OpenSSH's `sftp` getting the same files through the same delay proxy and
// master connection, with the longest stall of the dialog's event loop.
// With --export, N one-minute GSM recordings exported to MP3 beside `sftp get` of
// them and `sox` converting each.
// Prints name=value lines.
//   bench_copy [--delays 0,50] [--files N] [--megabytes M] [--repeats R] [--clients program,sftp]
//   bench_copy --export [--delays 50] [--files N] [--repeats R]
//   bench_copy --rate BYTES_PER_SECOND [--timeout-ms 3000]
// With --rate, three 1 MB recordings over a link of that rate each way, copied with
// the session's time-out short, and the same copy stopped early, a recording
// played right after the Stop.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <libssh2.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/resource.h>

#include "bench/common/benchsupport.h"
#include "copy/exportsink.h"
#include "copy/qcopydialog.h"
#include "player/sshplayer.h"
#include "tests/common/exchangehost.h"
#include "tests/common/stallwatch.h"
#include "tests/player/recordings.h"

namespace {
const int proxySeconds = 1800;

QList<int> parseList(const QString &text)
{
    QList<int> values;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        values << part.toInt();
    return values;
}

// True when every file of the folder holds the same bytes as the host's.
bool sameFiles(const QString &hostFolder, const QString &localFolder, const QStringList &names)
{
    for (const QString &name : names) {
        QFile remote(hostFolder + QLatin1Char('/') + name);
        QFile local(localFolder + QLatin1Char('/') + name);
        if (!remote.open(QIODevice::ReadOnly) || !local.open(QIODevice::ReadOnly) || remote.size() != local.size())
            return false;
        while (!remote.atEnd()) {
            if (remote.read(1 << 20) != local.read(1 << 20))
                return false;
        }
    }
    return true;
}

// CPU seconds this process has used.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct CopyRun {
    // From construction to the end, without the half second that the dialog
    // waits before its first step.
    double seconds = -1;
    // The window's wait while the dialog is made.
    double constructionSeconds = -1;
    double stallMs = -1;
    double cpuSeconds = -1;
    bool complete = false;
};

CopyRun copyWithDialog(SshConnection &connection, const QStringList &paths, const QString &destination, int limitMs,
                       std::unique_ptr<RecordingSink> sink = std::make_unique<CopySink>())
{
    CopyRun run;
    StallMeter meter;
    const double cpu = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    QCopyDialog dialog(&connection, paths, destination, std::move(sink));
    const qint64 startPauseNs = 500 * 1000 * 1000;
    run.constructionSeconds = timer.nsecsElapsed() / 1e9;
    // The first request for a step is the end of the dialog's start pause.
    qint64 firstStep = -1;
    QObject::connect(&dialog, &QCopyDialog::processcopy, &dialog, [&] {
        if (firstStep < 0)
            firstStep = timer.nsecsElapsed();
    });
    bool timedOut = false;
    QTimer::singleShot(limitMs, &dialog, [&] {
        timedOut = true;
        dialog.reject();
    });
    meter.start();
    dialog.exec();
    meter.stop();
    // The SFTP start and the stats run on the session's thread during the start
    // pause; only the pause itself is left out.
    run.seconds = (timer.nsecsElapsed() - startPauseNs) / 1e9;
    run.stallMs = meter.longestMs();
    run.cpuSeconds = cpuSeconds() - cpu;
    run.complete = !timedOut && firstStep >= 0;
    return run;
}
// COUNT recordings of BYTES random bytes (nothing on the way can make them smaller)
// in the host's FOLDER, made at HOUR o'clock, one a minute; their names and remote
// paths are added. False (and said) when the host's files could not be written.
bool addRandomRecordings(ExchangeHost &host, const QString &folder, int hour, int count, int bytes, QStringList &names,
                         QStringList &paths)
{
    QByteArray content(bytes, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        const QString name = QStringLiteral("18_06_22-%1_%2_00_201_305.wav").arg(hour).arg(i, 2, 10, QLatin1Char('0'));
        if (!host.addFile(folder + QLatin1Char('/') + name, content)) {
            std::fprintf(stderr, "bench_copy: could not write the host's files\n");
            return false;
        }
        names << name;
        paths << QStringLiteral("/ATS/VOICE/%1/").arg(folder) + name;
    }
    return true;
}

// The program's session and OpenSSH's master connection, both through one delay
// proxy to the host.
struct Link {
    DelayProxy proxy;
    std::unique_ptr<BenchSession> session;
    std::unique_ptr<OpenSshClient> client;

    // False (and said on standard error) when either did not come up.
    bool open(const ExchangeHost &host, int delayMs, qint64 bytesPerSecond = 0)
    {
        if (!proxy.start(host.port(), delayMs, proxySeconds, bytesPerSecond)) {
            std::fprintf(stderr, "bench_copy: the delay proxy did not start\n");
            return false;
        }
        session = std::make_unique<BenchSession>(host, proxy.port());
        client = std::make_unique<OpenSshClient>(host, proxy.port());
        if (!session->isConnected() || !client->isOk()) {
            std::fprintf(stderr, "bench_copy: no session through the proxy at %d ms\n", delayMs);
            return false;
        }
        return true;
    }
    SshConnection &connection() { return session->connection(); }
};

// Seconds for `sox` to convert every WAV file of the folder to MP3 at the export's
// bit rate, one after the other; -1 on failure.
double soxToMp3(const QString &folder, const QStringList &names)
{
    QElapsedTimer timer;
    timer.start();
    for (const QString &name : names) {
        const QString wav = folder + QLatin1Char('/') + name;
        QString mp3 = wav;
        mp3.replace(QLatin1String(".wav"), QLatin1String(".mp3"));
        if (QProcess::execute(QStringLiteral("sox"), {wav, QStringLiteral("-C"), QStringLiteral("24"), mp3}) != 0)
            return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

// True when each recording has its MP3, of about the recording's length; adds the
// MP3s' bytes and seconds.
bool exportedWhole(const QString &folder, const QStringList &names, double recordingSeconds, qint64 &bytes,
                   double &seconds)
{
    for (const QString &name : names) {
        QFile file(folder + QLatin1Char('/') + exportedName(name, ExportFormat::Mp3));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray content = file.readAll();
        SF_INFO info{};
        const QVector<qint16> samples = Recordings::decode(content, &info);
        const double length =
            info.samplerate > 0 ? double(samples.size()) / qMax(info.channels, 1) / info.samplerate : 0;
        if (qAbs(length - recordingSeconds) > 0.06)
            return false;
        bytes += content.size();
        seconds += length;
    }
    return true;
}

int benchExport(const QList<int> &delays, int count, int repeats)
{
    ExchangeHost host;
    if (!host.start()) {
        std::fprintf(stderr, "bench_copy: the exchange host did not start\n");
        return 2;
    }
    const int recordingSeconds = 60;
    const QByteArray recording =
        Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1, Recordings::tone(8000 * recordingSeconds, 1));
    QStringList names, paths;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("18_06_22-16_%1_00@60_201_305.wav").arg(i, 2, 10, QLatin1Char('0'));
        if (!host.addFile(QStringLiteral("export/") + name, recording)) {
            std::fprintf(stderr, "bench_copy: could not write the host's files\n");
            return 2;
        }
        names << name;
        paths << QStringLiteral("/ATS/VOICE/export/") + name;
    }

    int status = 0;
    for (int delay : delays) {
        Link link;
        if (!link.open(host, delay))
            return 2;
        std::vector<double> program, sftp, sox, stalls;
        bool complete = true;
        qint64 mp3Bytes = 0;
        double mp3Seconds = 0;
        for (int i = 0; i < repeats; ++i) {
            QTemporaryDir destination;
            const CopyRun run = copyWithDialog(link.connection(), paths, destination.path(), 600000,
                                               std::make_unique<ExportSink>(ExportFormat::Mp3));
            complete = complete && run.complete
                       && exportedWhole(destination.path(), names, recordingSeconds, mp3Bytes, mp3Seconds);
            program.push_back(run.seconds);
            stalls.push_back(run.stallMs);

            QTemporaryDir fetched;
            QStringList batch;
            for (const QString &path : paths)
                batch << QStringLiteral("get \"%1\" \"%2/\"").arg(path, fetched.path());
            const double got = link.client->sftpBatch(batch);
            const double converted = got < 0 ? -1 : soxToMp3(fetched.path(), names);
            if (converted < 0) {
                std::fprintf(stderr, "bench_copy: sftp or sox failed at %d ms\n", delay);
                status = 1;
            }
            sftp.push_back(got);
            sox.push_back(converted);
        }
        double longestStall = 0;
        for (double stall : stalls)
            longestStall = qMax(longestStall, stall);
        const double sftpSeconds = median(sftp);
        const double soxSeconds = median(sox);
        std::printf("export delay_ms=%d files=%d seconds_each=%d format=mp3 program_s=%.3f sftp_sox_s=%.3f "
                    "sftp_s=%.3f sox_s=%.3f stall_ms=%.1f mp3_kbps=%.1f complete=%d\n",
                    delay, count, recordingSeconds, median(program), sftpSeconds + soxSeconds, sftpSeconds, soxSeconds,
                    longestStall, mp3Seconds > 0 ? mp3Bytes * 8 / mp3Seconds / 1000 : 0.0, int(complete));
        std::fflush(stdout);
        if (!complete)
            status = 1;
    }
    return status;
}
// Over a link of bytesPerSecond each way with the session's time-out at timeoutMs:
// three 1 MB recordings copied whole with the session never declared broken, each
// taking several times the time-out; then the same copy stopped a quarter into its
// first file, from the Stop click to the dialog gone, the session still usable
// afterwards.
int benchSlowLink(qint64 bytesPerSecond, int timeoutMs)
{
    ExchangeHost host;
    if (!host.start()) {
        std::fprintf(stderr, "bench_copy: the exchange host did not start\n");
        return 2;
    }
    const int fileBytes = 1000 * 1000;
    QStringList names, paths;
    if (!addRandomRecordings(host, QStringLiteral("slow"), 17, 3, fileBytes, names, paths))
        return 2;
    const QString small = QStringLiteral("18_06_22-17_59_00_201_305.wav");
    if (!host.addFile(QStringLiteral("slow/") + small, QByteArray(10000, 'x')))
        return 2;
    const QString playable = QStringLiteral("18_06_22-17_58_00_201_306.wav");
    if (!host.addFile(QStringLiteral("slow/") + playable,
                      Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000, 1, Recordings::tone(8000 * 20, 1))))
        return 2;

    Link link;
    if (!link.open(host, 0, bytesPerSecond))
        return 2;
    link.connection().setTimeout(timeoutMs);
    int broken = 0;
    QObject::connect(&link.connection(), &SshConnection::broken, [&] { ++broken; });

    QTemporaryDir whole;
    const CopyRun run = copyWithDialog(link.connection(), paths, whole.path(), 600000);
    const bool complete = run.complete && sameFiles(host.fixturePath() + QStringLiteral("/slow"), whole.path(), names);

    // Stop a quarter into the first file: from the click to the dialog gone.
    QTemporaryDir stopped;
    double stopMs = -1;
    qint64 stallMs = -1;
    {
        const StallWatch stalls;
        QElapsedTimer sinceStop;
        {
            QCopyDialog dialog(&link.connection(), paths, stopped.path());
            auto *fileBar = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarFile"));
            auto *stop = dialog.findChild<QPushButton *>(QStringLiteral("pushButton"));
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, &dialog, [&] {
                if (sinceStop.isValid() || fileBar->maximum() <= 0 || fileBar->value() < fileBar->maximum() / 4)
                    return;
                sinceStop.start();
                stop->click();
            });
            watch.start(10);
            QTimer::singleShot(120000, &dialog, &QDialog::reject);
            dialog.exec();
        }
        if (sinceStop.isValid())
            stopMs = sinceStop.nsecsElapsed() / 1e6;
        stallMs = stalls.longestMs();
    }
    // Play at once, behind whatever of the copy is still in flight: from the click
    // to the output being started on the recording's first sound.
    double playAfterStopS = -1;
    {
        SSHPlayer player(&link.connection(), nullptr);
        QElapsedTimer sincePlay;
        QEventLoop loop;
        QObject::connect(&player, &SSHPlayer::startPlayFile, &loop, [&] {
            playAfterStopS = sincePlay.nsecsElapsed() / 1e9;
            loop.quit();
        });
        QObject::connect(&player, &SSHPlayer::interrupted, &loop, &QEventLoop::quit);
        QObject::connect(&player, &SSHPlayer::playListEnded, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        sincePlay.start();
        player.play(QStringLiteral("/ATS/VOICE/slow/") + playable);
        loop.exec();
    }
    // What was in flight drains meanwhile; then a small copy on the same session.
    QElapsedTimer drain;
    drain.start();
    while (drain.elapsed() < 2 * timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QTemporaryDir after;
    const CopyRun later =
        copyWithDialog(link.connection(), {QStringLiteral("/ATS/VOICE/slow/") + small}, after.path(), 60000);
    const bool usable = later.complete && QFileInfo(after.filePath(small)).size() == 10000;

    std::printf("slowcopy rate_bps=%lld timeout_s=%.1f files=%d megabytes=%.1f program_s=%.3f complete=%d "
                "stop_ms=%.1f stop_stall_ms=%lld usable_after_stop=%d play_after_stop_s=%.3f broken=%d\n",
                static_cast<long long>(bytesPerSecond), timeoutMs / 1000.0, int(paths.size()),
                paths.size() * fileBytes / 1e6, run.seconds, int(complete), stopMs, static_cast<long long>(stallMs),
                int(usable), playAfterStopS, broken);
    std::fflush(stdout);
    return complete && usable && broken == 0 && stopMs >= 0 ? 0 : 1;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installQuietMessageHandler();
    QList<int> delays{0, 50};
    int count = 20;
    int megabytes = 5;
    int repeats = 2;
    QStringList clients{QStringLiteral("program"), QStringLiteral("sftp")};
    QStringList arguments = app.arguments();
    const bool exporting = arguments.removeAll(QStringLiteral("--export")) > 0;
    qint64 rate = 0;
    int timeoutMs = 3000;
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--delays"))
            delays = parseList(arguments[i + 1]);
        else if (arguments[i] == QLatin1String("--files"))
            count = qMax(1, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--megabytes"))
            megabytes = qMax(1, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--repeats"))
            repeats = qMax(1, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--clients"))
            clients = arguments[i + 1].split(QLatin1Char(','));
        else if (arguments[i] == QLatin1String("--rate"))
            rate = arguments[i + 1].toLongLong();
        else if (arguments[i] == QLatin1String("--timeout-ms"))
            timeoutMs = qMax(1000, arguments[i + 1].toInt());
    }

    if (libssh2_init(0) != 0)
        return 2;
    if (exporting)
        return benchExport(delays, count, repeats);
    if (rate > 0)
        return benchSlowLink(rate, timeoutMs);
    ExchangeHost host;
    if (!host.start()) {
        std::fprintf(stderr, "bench_copy: the exchange host did not start\n");
        return 2;
    }
    const qint64 fileBytes = qint64(megabytes) * 1000 * 1000;
    QStringList names, paths;
    if (!addRandomRecordings(host, QStringLiteral("copy"), 15, count, int(fileBytes), names, paths))
        return 2;
    const double totalMegabytes = double(fileBytes) * count / 1e6;
    const QString hostFolder = host.fixturePath() + QStringLiteral("/copy");

    int status = 0;
    for (int delay : delays) {
        Link link;
        if (!link.open(host, delay))
            return 2;
        std::vector<double> program, sftp, construction, stalls, cpu;
        bool complete = true;
        for (int i = 0; i < repeats; ++i) {
            if (clients.contains(QLatin1String("program"))) {
                QTemporaryDir destination;
                const CopyRun run = copyWithDialog(link.connection(), paths, destination.path(), 600000);
                const bool same = run.complete && sameFiles(hostFolder, destination.path(), names);
                complete = complete && same;
                program.push_back(run.seconds);
                construction.push_back(run.constructionSeconds);
                stalls.push_back(run.stallMs);
                cpu.push_back(run.cpuSeconds);
            }
            if (clients.contains(QLatin1String("sftp"))) {
                QTemporaryDir destination;
                QStringList batch;
                for (const QString &path : paths)
                    batch << QStringLiteral("get \"%1\" \"%2/\"").arg(path, destination.path());
                const double seconds = link.client->sftpBatch(batch);
                if (seconds < 0 || !sameFiles(hostFolder, destination.path(), names)) {
                    std::fprintf(stderr, "bench_copy: sftp failed at %d ms\n", delay);
                    status = 1;
                }
                sftp.push_back(seconds);
            }
        }
        const double programSeconds = median(program);
        const double sftpSeconds = median(sftp);
        double longestStall = 0;
        for (double stall : stalls)
            longestStall = qMax(longestStall, stall);
        std::printf("copy delay_ms=%d files=%d megabytes=%.1f program_s=%.3f sftp_s=%.3f program_mbps=%.2f "
                    "sftp_mbps=%.2f construction_s=%.3f stall_ms=%.1f program_cpu_s=%.3f complete=%d\n",
                    delay, count, totalMegabytes, programSeconds, sftpSeconds, totalMegabytes / programSeconds,
                    totalMegabytes / sftpSeconds, median(construction), longestStall, median(cpu), int(complete));
        std::fflush(stdout);
        if (!complete)
            status = 1;
    }
    return status;
}
