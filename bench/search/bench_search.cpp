// Times a search for one number across every folder, click to the table filled,
// beside OpenSSH's ssh running the same find with the same tests, through
// bench/delay-proxy at each delay. Prints one line of name=value pairs per delay.
//   bench_search [--files 1000000] [--folders 120] [--delays 0,50] [--repeats 3]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTableWidget>

#include <libssh2.h>

#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/common/benchsupport.h"
#include "browser/qtdaradorirav.h"
#include "browser/search.h"
#include "tests/common/exchangehost.h"
#include "tests/common/stallwatch.h"

namespace {
const int proxySeconds = 3600;
// The number searched for: the A number of one recording in this many.
const char wantedNumber[] = "5550123";
// Indexes 0, 40000, 80000 and so on carry the number, so the default 1000000 files hold 25
// matches.
const int wantedEvery = 40000;

// Empty parts are dropped and a part that is no number becomes 0: "0,,50" gives 0 and 50.
QList<int> parseList(const QString &text)
{
    QList<int> values;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        values << part.toInt();
    return values;
}

// Empty recordings spread over the folders, numbers and dates varied as in use;
// returns how many carry the wanted number, or -1.
int fillFolders(const ExchangeHost &host, int files, int folders)
{
    const QByteArray root = QFile::encodeName(host.fixturePath());
    int wanted = 0;
    for (int f = 0; f < folders; ++f) {
        // Twelve folders to a year, the month padded by cutting the leading 1: f = 40 gives 2013
        // and 105, hence "2013_05".
        const QByteArray folder = root + QByteArray("/") + QByteArray::number(2010 + f / 12) + '_'
                                  + QByteArray::number(100 + f % 12 + 1).mid(1);
        // An existing folder also fails here, so the fixture has to start without these names.
        if (::mkdir(folder.constData(), 0755) != 0)
            return -1;
        // Striding by the folder count puts each index in exactly one folder: with 120 folders,
        // index 40000 falls in folder 40.
        for (int i = f; i < files; i += folders) {
            const bool isWanted = i % wantedEvery == 0;
            wanted += isWanted ? 1 : 0;
            const QByteArray a = isWanted ? QByteArray(wantedNumber) : QByteArray::number(200 + i % 7000);
            char name[128];
            std::snprintf(name, sizeof name, "/%02d_%02d_%02d-%02d_%02d_%02d@%d_%s_%d.wav", 10 + f / 12, 1 + f % 12,
                          1 + i % 28, i % 24, i / 24 % 60, i / 1440 % 60, i % 997, a.constData(), 300 + i % 50);
            const int fd = ::open((folder + QByteArray(name)).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                return -1;
            ::close(fd);
        }
    }
    // Comes after the loops so that the recursive change of owner reaches every folder and file
    // made above.
    if (ExchangeHost::run(QStringLiteral("chown -R 4242:4242 '%1'").arg(host.fixturePath())) != 0)
        return -1;
    return wanted;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installQuietMessageHandler();
    int files = 1000000;
    int folders = 120;
    QList<int> delays{0, 50};
    int repeats = 3;
    const QStringList arguments = app.arguments();
    // Arguments are read as name and value pairs; an unknown name is skipped with its value, and a
    // last name without a value is ignored.
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const QString &value = arguments[i + 1];
        if (arguments[i] == QLatin1String("--files"))
            files = value.toInt();
        else if (arguments[i] == QLatin1String("--folders"))
            folders = value.toInt();
        else if (arguments[i] == QLatin1String("--delays"))
            delays = parseList(value);
        else if (arguments[i] == QLatin1String("--repeats"))
            repeats = qMax(1, value.toInt());
    }
    if (libssh2_init(0) != 0)
        return 2;
    ExchangeHost host;
    // The folders are filled once and serve every delay; a host that did not start gives the same
    // -1 as a failed fill.
    const int wanted = host.start() ? fillFolders(host, files, folders) : -1;
    if (wanted < 0) {
        std::fprintf(stderr, "bench_search: could not prepare the exchange host\n");
        return 2;
    }

    SearchCriteria criteria;
    criteria.number = QString::fromLatin1(wantedNumber);
    const QString command = searchCommand(QStringLiteral("/ATS/VOICE/"), criteria);
    int status = 0;
    for (int delay : delays) {
        // Declared before both clients, so it outlives their connections; each delay gets a new
        // one, shared by ssh and the program.
        DelayProxy proxy;
        if (!proxy.start(host.port(), delay, proxySeconds)) {
            std::fprintf(stderr, "bench_search: the delay proxy did not start\n");
            return 2;
        }
        std::vector<double> sshTimes;
        {
            OpenSshClient client(host, proxy.port());
            if (!client.isOk()) {
                std::fprintf(stderr, "bench_search: ssh could not log in\n");
                return 2;
            }
            client.time(command); // warm the host's caches
            for (int i = 0; i < repeats; ++i)
                sshTimes.push_back(client.time(command));
        }

        std::vector<double> searchTimes;
        // The worst stall over all repeats is kept, whereas the times are reduced to their median.
        qint64 longestStall = 0;
        int found = 0;
        {
            TestConnection session(host, proxy.port());
            if (!session.isConnected())
                return 2;
            QTDaraDorirav window(&session.connection(), QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
            window.show();
            // The first show lists the root, which holds no recordings here.
            waitForSignal(&window, &QTDaraDorirav::tableRefreshed, 120000);
            for (int i = 0; i < repeats; ++i) {
                QElapsedTimer timer;
                timer.start();
                // Made anew for each repeat and before the search begins, so that a stall in the
                // call itself falls within its watch.
                const StallWatch stalls;
                window.search(criteria);
                waitForSignal(&window, &QTDaraDorirav::tableRefreshed, 600000);
                searchTimes.push_back(timer.nsecsElapsed() / 1e9);
                longestStall = qMax(longestStall, stalls.longestMs());
            }
            // Read while the window still exists, and after the last repeat only: earlier repeats
            // add to the times but their row counts are not compared.
            found = window.findChild<QTableWidget *>(QStringLiteral("tableWidget"))->rowCount();
        }
        // A wrong count makes the exit status 1 but still prints the line and goes on to the next
        // delay; failures to set up return 2 at once.
        if (found != wanted)
            status = 1;
        std::printf("search files=%d folders=%d delay_ms=%d program_s=%.3f openssh_s=%.3f found=%d expected=%d "
                    "stall_ms=%lld\n",
                    files, folders, delay, median(searchTimes), median(sshTimes), found, wanted,
                    static_cast<long long>(longestStall));
        // Pushes each line out as its delay ends, so that finished figures survive in a pipe or
        // file if a later delay stops the run.
        std::fflush(stdout);
    }
    return status;
}
