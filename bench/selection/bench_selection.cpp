// Many recordings selected at once: the main window deleting them (through Delete and
// its question, the user's yes to the refreshed table) and opening the copy dialog on
// them (Copy click to the dialog shown), beside OpenSSH doing the same work through the
// same delay proxy: one `ssh host rm -f ...` with every name, and one `sftp -b` with an
// `ls -l` per file; and, program only, deleting the first half of a folder and the copy
// dialog through the whole copy. Prints name=value lines, with the window's longest
// stall for the deletions (from the click to the question shown, and from the click
// on to the refreshed table) and for the whole copy.
//   bench_selection [--delays 0,50] [--counts 300,3000] [--repeats 3] [--sftp-repeats 1]
//                   [--clients program,openssh] [--operations delete,deletehalf,copydialog,copythrough]
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeView>

#include <libssh2.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/common/benchsupport.h"
#include "browser/qtdaradorirav.h"
#include "copy/qcopydialog.h"
#include "ssh/remotecommand.h"
#include "tests/common/exchangehost.h"
#include "tests/common/messagebox.h"
#include "tests/common/stallwatch.h"

namespace {
const int proxySeconds = 3600;
const QString root = QStringLiteral("/ATS/VOICE/");

QList<int> parseList(const QString &text)
{
    QList<int> values;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        values << part.toInt();
    return values;
}

QStringList recordingNames(int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("18_06_22-14_05_33@30_201_%1.wav").arg(i, 5, 10, QLatin1Char('0'));
    return names;
}

// The host's folder holds exactly these recordings, of 100 bytes each.
bool fillFolder(const ExchangeHost &host, const QString &folder, const QStringList &names)
{
    const QString path = host.fixturePath() + QLatin1Char('/') + folder;
    if (!QDir().mkpath(path))
        return false;
    for (const QString &name : QDir(path).entryList(QDir::Files))
        QFile::remove(path + QLatin1Char('/') + name);
    for (const QString &name : names) {
        QFile file(path + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(100, 'x')) != 100)
            return false;
    }
    return ExchangeHost::run(QStringLiteral("chown -R 4242:4242 '%1'").arg(path)) == 0;
}

int filesIn(const ExchangeHost &host, const QString &folder)
{
    return QDir(host.fixturePath() + QLatin1Char('/') + folder).entryList(QDir::Files).size();
}

// Notes when a copy dialog is first shown, and closes it at once.
class DialogWatch : public QObject
{
public:
    explicit DialogWatch(const QElapsedTimer &clock)
        : m_clock(clock)
    {}
    qint64 shownNs = -1;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *dialog = qobject_cast<QCopyDialog *>(object);
        if (dialog && event->type() == QEvent::Show && shownNs < 0) {
            shownNs = m_clock.nsecsElapsed();
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        }
        return false;
    }

private:
    const QElapsedTimer &m_clock;
};

// The main window on a session through the proxy, showing one folder.
class Scene
{
public:
    Scene(const ExchangeHost &host, quint16 port)
        : m_session(host, port)
    {
        if (!m_session.isConnected())
            return;
        m_window.reset(new QTDaraDorirav(&m_session.connection(), QStringLiteral("127.0.0.1:%1").arg(port)));
        m_window->show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    bool isOk() const { return bool(m_window); }
    QTDaraDorirav *window() const { return m_window.get(); }

    // Lists the folder in the table and selects every row; false when not all came.
    bool selectAllIn(const QString &folder, int count)
    {
        auto *directories = m_window->findChild<QComboBox *>(QStringLiteral("comboBoxPath"));
        const int index = directories->findText(QLatin1Char('/') + folder);
        if (index < 0)
            return false;
        if (directories->currentIndex() != index) {
            directories->setCurrentIndex(index);
            if (!waitForSignal(m_window.get(), &QTDaraDorirav::tableRefreshed, 60000))
                return false;
        } else {
            m_window->refreshTable();
            if (!waitForSignal(m_window.get(), &QTDaraDorirav::tableRefreshed, 60000))
                return false;
        }
        table()->selectAll();
        return table()->rowCount() == count;
    }

    // Lists the folder of `total` files and selects its first `count` rows, each a
    // range of its own as Ctrl+clicks leave them.
    bool selectFirstIn(const QString &folder, int total, int count)
    {
        if (!selectAllIn(folder, total))
            return false;
        QTableWidget *rows = table();
        rows->clearSelection();
        QItemSelection oneByOne;
        for (int row = 0; row < count; ++row)
            oneByOne.append(QItemSelectionRange(rows->model()->index(row, 0),
                                                rows->model()->index(row, rows->columnCount() - 1)));
        rows->selectionModel()->select(oneByOne, QItemSelectionModel::Select);
        return rows->selectionModel()->selection().size() == count
               && m_window->selectedRecordingPaths().size() == count;
    }

    QTableWidget *table() const { return m_window->findChild<QTableWidget *>(QStringLiteral("tableWidget")); }
    QPushButton *button(const char *name) const { return m_window->findChild<QPushButton *>(QLatin1String(name)); }

    void setCopyDestination(const QString &path)
    {
        auto *tree = m_window->findChild<QTreeView *>(QStringLiteral("treeView"));
        tree->setCurrentIndex(qobject_cast<QFileSystemModel *>(tree->model())->index(path));
    }

private:
    BenchSession m_session;
    std::unique_ptr<QTDaraDorirav> m_window;
};

// The window's longest stalls over one deletion through deleteButton and its question.
struct DeletionStalls {
    // From the click to the question shown.
    qint64 toQuestionMs = 0;
    // From the click through the user's yes to the refreshed table.
    qint64 throughMs = 0;
};

// The user's yes to the refreshed table, in seconds, for the first `count` files of a
// folder of `total`, deleted through deleteButton and its question; -1 when not
// exactly those went. The window's longest stalls go to `stalls`.
double programDeletion(Scene &scene, const ExchangeHost &host, int count, int total, DeletionStalls *stalls)
{
    if (!fillFolder(host, QStringLiteral("del"), recordingNames(total))
        || !scene.selectFirstIn(QStringLiteral("del"), total, count))
        return -1;
    const StallWatch fromClick;
    scene.button("deleteButton")->click();
    QMessageBox *question = waitForMessageBox(scene.window(), "deleteQuestion");
    if (!question)
        return -1;
    // The watch's timer fires once the window answers again: the click's own hold is in.
    QTest::qWait(30);
    stalls->toQuestionMs = qMax(stalls->toQuestionMs, fromClick.longestMs());
    QElapsedTimer timer;
    timer.start();
    question->button(QMessageBox::Yes)->click();
    if (!waitForSignal(scene.window(), &QTDaraDorirav::tableRefreshed, 120000))
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    stalls->throughMs = qMax(stalls->throughMs, fromClick.longestMs());
    const int left = total - count;
    const bool exact = scene.table()->rowCount() == left && filesIn(host, "del") == left;
    // Nothing is left behind for the next run.
    ExchangeHost::run(QStringLiteral("rm -f '%1'/*").arg(host.fixturePath() + QStringLiteral("/del")));
    return exact ? seconds : -1;
}

// One ssh running rm -f with every name. sshd hands the command to the shell as one
// argument, at most 128 KiB: the names go relative to the folder.
double opensshDeletion(OpenSshClient &client, const ExchangeHost &host, int count)
{
    const QStringList names = recordingNames(count);
    if (!fillFolder(host, QStringLiteral("del"), names))
        return -1;
    QString command = QStringLiteral("cd ") + RemoteCommand::quoted(root + QStringLiteral("del")) + " && rm -f";
    for (const QString &name : names)
        command += QLatin1Char(' ') + RemoteCommand::quoted(name);
    const double seconds = client.time(command);
    return filesIn(host, "del") == 0 ? seconds : -1;
}

// Copy click to the dialog shown, in seconds.
double programCopyDialog(Scene &scene, int count, const QString &destination)
{
    if (!scene.selectAllIn("copy", count))
        return -1;
    scene.setCopyDestination(destination);
    QElapsedTimer timer;
    DialogWatch watch(timer);
    qApp->installEventFilter(&watch);
    timer.start();
    scene.button("copyButton")->click();
    qApp->removeEventFilter(&watch);
    return watch.shownNs < 0 ? -1 : watch.shownNs / 1e9;
}

// Copy click to the dialog closed by itself at the end of the copy, in seconds; -1
// unless every file arrived whole. The window's longest stall meanwhile goes to
// `stallMs`.
double programCopyThrough(Scene &scene, int count, qint64 *stallMs)
{
    QTemporaryDir destination;
    if (!destination.isValid() || !scene.selectAllIn("copy", count))
        return -1;
    scene.setCopyDestination(destination.path());
    QElapsedTimer timer;
    timer.start();
    const StallWatch stalls;
    // Returns when the dialog has closed.
    scene.button("copyButton")->click();
    const double seconds = timer.nsecsElapsed() / 1e9;
    *stallMs = qMax(*stallMs, stalls.longestMs());
    const QFileInfoList copied = QDir(destination.path()).entryInfoList(QDir::Files);
    const bool whole = copied.size() == count && std::all_of(copied.begin(), copied.end(), [](const QFileInfo &file) {
                           return file.size() == 100;
                       });
    return whole ? seconds : -1;
}

// sftp runs of at most this many lines: each must end within the bound of
// OpenSshClient::sftpBatch (ten minutes), and at 50 ms an ls -l takes two round trips.
const int sftpLinesPerRun = 1000;

// sftp -b with an ls -l per file, in runs of sftpLinesPerRun lines; their times summed.
double opensshListing(OpenSshClient &client, int count)
{
    const QStringList names = recordingNames(count);
    double seconds = 0;
    for (int first = 0; first < names.size(); first += sftpLinesPerRun) {
        QStringList batch;
        for (const QString &name : names.mid(first, sftpLinesPerRun))
            batch << QStringLiteral("ls -l \"%1\"").arg(root + QStringLiteral("copy/") + name);
        const double run = client.sftpBatch(batch);
        if (run < 0)
            return -1;
        seconds += run;
    }
    return seconds;
}

// A run that failed gave -1.
bool allRan(const std::vector<double> &runs)
{
    return std::none_of(runs.begin(), runs.end(), [](double seconds) { return seconds < 0; });
}

struct Options {
    QList<int> delays{0, 50};
    QList<int> counts{300, 3000};
    int repeats = 3;
    int sftpRepeats = 1;
    QStringList clients{QStringLiteral("program"), QStringLiteral("openssh")};
    QStringList operations{QStringLiteral("delete"), QStringLiteral("copydialog")};
};

// Prints one line of figures; false when a run failed.
bool report(const char *operation, int delay, int count, const std::vector<double> &program,
            const std::vector<double> &openssh, qint64 stallMs = -1, qint64 questionStallMs = -1)
{
    const bool complete = allRan(program) && allRan(openssh);
    std::printf("%s delay_ms=%d files=%d program_s=%.3f openssh_s=%.3f stall_ms=%lld", operation, delay, count,
                median(program), median(openssh), static_cast<long long>(stallMs));
    if (questionStallMs >= 0)
        std::printf(" question_stall_ms=%lld", static_cast<long long>(questionStallMs));
    std::printf(" complete=%d\n", int(complete));
    std::fflush(stdout);
    return complete;
}

bool measureDeletion(const Options &options, Scene &scene, OpenSshClient &client, const ExchangeHost &host, int delay,
                     int count)
{
    std::vector<double> program;
    std::vector<double> openssh;
    DeletionStalls stalls;
    for (int i = 0; i < options.repeats; ++i) {
        if (options.clients.contains(QLatin1String("program")))
            program.push_back(programDeletion(scene, host, count, count, &stalls));
        if (options.clients.contains(QLatin1String("openssh")))
            openssh.push_back(opensshDeletion(client, host, count));
    }
    return report("delete", delay, count, program, openssh, stalls.throughMs, stalls.toQuestionMs);
}

// Half of a folder deleted: the table keeps the other half, listed again.
bool measureHalfDeletion(const Options &options, Scene &scene, const ExchangeHost &host, int delay, int count)
{
    std::vector<double> program;
    DeletionStalls stalls;
    for (int i = 0; i < options.repeats; ++i)
        program.push_back(programDeletion(scene, host, count, 2 * count, &stalls));
    return report("deletehalf", delay, count, program, {}, stalls.throughMs, stalls.toQuestionMs);
}

bool measureCopyDialog(const Options &options, Scene &scene, OpenSshClient &client, const ExchangeHost &host, int delay,
                       int count)
{
    QTemporaryDir destination;
    if (!fillFolder(host, QStringLiteral("copy"), recordingNames(count)))
        return false;
    std::vector<double> program;
    std::vector<double> openssh;
    for (int i = 0; options.clients.contains(QLatin1String("program")) && i < options.repeats; ++i)
        program.push_back(programCopyDialog(scene, count, destination.path()));
    for (int i = 0; options.clients.contains(QLatin1String("openssh")) && i < options.sftpRepeats; ++i)
        openssh.push_back(opensshListing(client, count));
    return report("copydialog", delay, count, program, openssh);
}

// The copy dialog through the whole copy of small recordings (program only).
bool measureCopyThrough(const Options &options, Scene &scene, const ExchangeHost &host, int delay, int count)
{
    if (!fillFolder(host, QStringLiteral("copy"), recordingNames(count)))
        return false;
    std::vector<double> program;
    qint64 stallMs = 0;
    for (int i = 0; i < options.repeats; ++i)
        program.push_back(programCopyThrough(scene, count, &stallMs));
    return report("copythrough", delay, count, program, {}, stallMs);
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installQuietMessageHandler();
    Options options;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const QString &value = arguments[i + 1];
        if (arguments[i] == QLatin1String("--delays"))
            options.delays = parseList(value);
        else if (arguments[i] == QLatin1String("--counts"))
            options.counts = parseList(value);
        else if (arguments[i] == QLatin1String("--repeats"))
            options.repeats = qMax(1, value.toInt());
        else if (arguments[i] == QLatin1String("--sftp-repeats"))
            options.sftpRepeats = qMax(1, value.toInt());
        else if (arguments[i] == QLatin1String("--clients"))
            options.clients = value.split(QLatin1Char(','));
        else if (arguments[i] == QLatin1String("--operations"))
            options.operations = value.split(QLatin1Char(','));
    }

    if (libssh2_init(0) != 0)
        return 2;
    ExchangeHost host;
    // Both folders exist before the window lists the root.
    if (!host.start() || !fillFolder(host, QStringLiteral("del"), {})
        || !fillFolder(host, QStringLiteral("copy"), {})) {
        std::fprintf(stderr, "bench_selection: could not prepare the exchange host\n");
        return 2;
    }

    int status = 0;
    for (int delay : options.delays) {
        DelayProxy proxy;
        if (!proxy.start(host.port(), delay, proxySeconds)) {
            std::fprintf(stderr, "bench_selection: the delay proxy did not start\n");
            return 2;
        }
        Scene scene(host, proxy.port());
        OpenSshClient client(host, proxy.port());
        if (!scene.isOk() || !client.isOk()) {
            std::fprintf(stderr, "bench_selection: no session through the proxy at %d ms\n", delay);
            return 2;
        }
        for (int count : options.counts) {
            if (options.operations.contains(QLatin1String("delete"))
                && !measureDeletion(options, scene, client, host, delay, count))
                status = 1;
            if (options.operations.contains(QLatin1String("deletehalf"))
                && !measureHalfDeletion(options, scene, host, delay, count))
                status = 1;
            if (options.operations.contains(QLatin1String("copydialog"))
                && !measureCopyDialog(options, scene, client, host, delay, count))
                status = 1;
            if (options.operations.contains(QLatin1String("copythrough"))
                && !measureCopyThrough(options, scene, host, delay, count))
                status = 1;
        }
    }
    return status;
}
