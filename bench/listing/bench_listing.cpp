// Times refreshTable against OpenSSH's ssh running the same find, for one directory
// of N recordings, over loopback or through bench/delay-proxy at a one-way delay.
// Prints one line of name=value pairs, the window's longest stall among them.
//   bench_listing ROWS [REPEATS [DELAY_MS]]
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>

#include <libssh2.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

#include "bench/common/benchsupport.h"
#include "browser/qtdaradorirav.h"
#include "browser/recordingline.h"
#include "ssh/remotecommand.h"
#include "tests/common/exchangehost.h"
#include "tests/common/stallwatch.h"

namespace {
// Run by the ssh client only; the window builds its own command with recordingsCommand. The path
// is fixed, so it has to stay in step with the bench folder that fillDirectory makes and the
// "/bench" entry chosen in main.
const char listing[] = R"cmd(find '/ATS/VOICE/bench/' -type f -maxdepth 1)cmd"
                       R"cmd( -regex '.*\(conf\|[0-9][0-9]\)_[0-9][0-9]*.\(wav\|tiff\)')cmd"
                       R"cmd( -printf '%s %TY-%Tm-%Td %TH:%TM:%TS %f\n')cmd";

// CPU seconds this process has used.
double cpuSeconds()
{
    // User plus system time over all threads, so work on a session's thread counts too and the sum
    // can exceed the wall time. Child processes are not in RUSAGE_SELF.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The field is given with its colon: "VmRSS:" on a line "VmRSS:   1234 kB" leaves "1234 kB" after
// trimming, and the first word gives 1234. An unreadable file or a missing field gives -1.
long statusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

bool fillDirectory(const ExchangeHost &host, int rows)
{
    const QString folder = host.fixturePath() + QStringLiteral("/bench");
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < rows; ++i) {
        const QString name =
            QString::asprintf("%02d_%02d_%02d-%02d_%02d_%02d@%d_%d_%d.wav", 18 + i % 3, 1 + i % 12, 1 + i % 28, i % 24,
                              i / 24 % 60, i / 1440 % 60, i % 997, 200 + i % 7000, 300 + i % 50);
        QFile file(folder + QLatin1Char('/') + name);
        // Opening for writing is enough to create the file; it stays empty, since only its
        // directory entry is listed.
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    // Comes last because -R reaches only the files that exist by then.
    return ExchangeHost::run(QStringLiteral("chown -R 4242:4242 '%1'").arg(host.fixturePath())) == 0;
}

} // namespace

// Exits with 0 when every row was listed, 1 when a count is off, 2 when the setup failed.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rows = argc > 1 ? atoi(argv[1]) : 20000;
    // At least one run, so that the medians have a sample.
    const int repeats = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const int delayMs = argc > 3 ? std::max(0, atoi(argv[3])) : 0;
    if (libssh2_init(0) != 0)
        return 2;
    ExchangeHost host;
    if (!host.start() || !fillDirectory(host, rows)) {
        std::fprintf(stderr, "bench_listing: could not prepare the exchange host\n");
        return 2;
    }
    // Over loopback the host's own port; else the proxy's, for both clients.
    DelayProxy proxy;
    if (delayMs > 0 && !proxy.start(host.port(), delayMs, 3600)) {
        std::fprintf(stderr, "bench_listing: the delay proxy did not start\n");
        return 2;
    }
    const quint16 port = delayMs > 0 ? proxy.port() : host.port();

    std::vector<double> sshTimes;
    {
        OpenSshClient client(host, port);
        if (!client.isOk()) {
            std::fprintf(stderr, "bench_listing: ssh could not log in\n");
            return 2;
        }
        client.time(QString::fromLatin1(listing)); // warm the host's caches
        for (int i = 0; i < repeats; ++i)
            sshTimes.push_back(client.time(QString::fromLatin1(listing)));
    }

    // Read once the ssh client is gone and before the session and window exist, so that it can be
    // set against the peak.
    const long baseline = statusKilobytes("VmRSS:");
    std::vector<double> refreshTimes;
    std::vector<double> refreshCpu;
    std::vector<double> listTimes;
    std::vector<double> listCpu;
    std::vector<double> decodeTimes;
    int shown = 0;
    qint64 longestStall = 0;
    {
        TestConnection session(host, port);
        if (!session.isConnected())
            return 2;
        // Declared after the session, whose connection it points to, so it is destroyed first.
        QTDaraDorirav window(&session.connection(), host.address());
        auto *directories = window.findChild<QComboBox *>(QStringLiteral("comboBoxPath"));
        // Shown, as in use: a visible table does more work per inserted row. The
        // first show's own fill lists the root, which is empty here.
        window.show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // This first fill of the directory is left out of the timings; the measured refreshes
        // start from a filled table.
        directories->setCurrentIndex(directories->findText(QStringLiteral("/bench")));
        waitForSignal(&window, &QTDaraDorirav::tableRefreshed, 120000);
        for (int i = 0; i < repeats; ++i) {
            QElapsedTimer timer;
            const double cpu = cpuSeconds();
            timer.start();
            // Begins before refreshTable, so that time spent inside the call itself counts as well
            // as the wait.
            const StallWatch stalls;
            window.refreshTable();
            waitForSignal(&window, &QTDaraDorirav::tableRefreshed, 120000);
            // The worst over all repeats, unlike the times, which are reported as medians.
            longestStall = qMax(longestStall, stalls.longestMs());
            refreshTimes.push_back(timer.nsecsElapsed() / 1e9);
            refreshCpu.push_back(cpuSeconds() - cpu);
        }
        shown = window.findChild<QTableWidget *>(QStringLiteral("tableWidget"))->rowCount();
        // Where the time goes: the remote command alone, and decoding alone.
        for (int i = 0; i < repeats; ++i) {
            QElapsedTimer timer;
            const double cpu = cpuSeconds();
            timer.start();
            QStringList lines;
            // `lines` is captured by reference and read straight afterwards, so this relies on
            // onSession returning only once the lambda has run.
            session.onSession([&](SshSession &owner) {
                // A failed command becomes an empty list, which the decoded count below then
                // catches.
                lines = RemoteCommand(owner, QTDaraDorirav::recordingsCommand(window.currentDirPath()))
                            .outputLines(256 * 1024)
                            .value_or(QStringList());
            });
            listTimes.push_back(timer.nsecsElapsed() / 1e9);
            listCpu.push_back(cpuSeconds() - cpu);
            // Restarted so that decoding is timed apart from the transfer.
            timer.restart();
            int decoded = 0;
            for (const QString &line : lines)
                decoded += decodeRecordingLine(line) ? 1 : 0;
            decodeTimes.push_back(timer.nsecsElapsed() / 1e9);
            // A lost or undecodable line ends the run before any result is printed.
            if (decoded != rows)
                return 1;
        }
    }
    // The high-water mark does not fall when the window is freed, so reading it after the block
    // still covers the refreshes. It spans the whole process, setup included.
    const long peak = statusKilobytes("VmHWM:");

    std::printf(
        "rows=%d delay_ms=%d listed=%d ssh_s=%.3f refresh_s=%.3f refresh_cpu_s=%.3f list_s=%.3f list_cpu_s=%.3f "
        "decode_s=%.3f peak_mb=%.1f baseline_mb=%.1f stall_ms=%lld\n",
        rows, delayMs, shown, median(sshTimes), median(refreshTimes), median(refreshCpu), median(listTimes),
        median(listCpu), median(decodeTimes), peak / 1024.0, baseline / 1024.0, static_cast<long long>(longestStall));
    // The result line is printed even when the table's row count is wrong; only the exit code
    // tells.
    return shown == rows ? 0 : 1;
}
