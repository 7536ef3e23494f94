// What the host user's login shell prints before a command runs (~/.bashrc and
// ~/.profile on either stream, a banner, the message of the day) is no part of
// the command's output: on such a host the window lists, searches and deletes as
// it does on a quiet one.
#include <QtTest>

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>

#include <libssh2.h>

#include "ssh/commandmark.h"
#include "tests/browser/hostprobe.h"
#include "tests/browser/windowonhost.h"
#include "tests/common/exchangehost.h"

namespace {
const QString recordingsRoot = QStringLiteral("/ATS/VOICE");
const qint64 recordingBytes = 32 * 1024;

// Directory (below the root) and file name of each recording every host holds.
const QList<QPair<QString, QString>> recordings{
    {"", "17_06_15-10_00_00@60_2015_1201.wav"},
    {"2019_01", "19_01_01-00_00_01@5_305_201.wav"},
    {"2019_01", "19_01_31-12_00_00@7_202_310.wav"},
    {"2019_02", "19_02_28-10_00_00@45_333_444.wav"},
    {"2019_03", "19_03_01-10_00_00@45_555_666.wav"},
    {"2019_03", "19_03_02-10_00_00@45_555_667.wav"},
    {"2019_03", "19_03_03-10_00_00@45_555_668.wav"},
};
// Deleted whole: its first path rides on the deletion shell's start, the rest
// are read from its input.
const QString deletedDirectory = QStringLiteral("2019_03");
const QString unreadableDirectory = QStringLiteral("2019_02");

// How the login shell and sshd greet the user.
struct Greeting {
    QString shell = QStringLiteral("/bin/sh");
    QByteArray bashrc;
    QByteArray profile;
    QByteArray banner;
    bool motd = false;
};
} // namespace
Q_DECLARE_METATYPE(Greeting)

namespace {
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool startHost(ExchangeHost &host, const Greeting &greeting)
{
    host.setShell(greeting.shell);
    const QString home = host.stateDir() + QStringLiteral("/home/");
    // A .bashrc that is read leaves a trace: the greeting did reach the commands.
    const QByteArray bashrc =
        greeting.bashrc.isEmpty() ? QByteArray() : ": > \"$HOME/bashrc-read\"\n" + greeting.bashrc;
    if (!QDir().mkpath(home) || !writeFile(home + QStringLiteral(".bashrc"), bashrc)
        || !writeFile(home + QStringLiteral(".profile"), greeting.profile))
        return false;
    if (!greeting.banner.isEmpty()) {
        const QString banner = host.stateDir() + QStringLiteral("/banner");
        if (!writeFile(banner, greeting.banner))
            return false;
        host.addOption(QStringLiteral("Banner ") + banner);
    }
    // The machine's own /etc/motd, which the host's mount namespace shares.
    if (greeting.motd)
        host.addOption(QStringLiteral("PrintMotd yes"));
    if (!host.start())
        return false;
    for (const auto &[directory, name] : recordings) {
        if (!host.addSparseFile(directory.isEmpty() ? name : directory + QLatin1Char('/') + name, recordingBytes))
            return false;
    }
    return true;
}

// Every cell of every row, a row a line, sorted.
QStringList rowTexts(const WindowOnHost &on)
{
    QStringList rows;
    for (int row = 0; row < on.table()->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < on.table()->columnCount(); ++column) {
            const QTableWidgetItem *item = on.table()->item(row, column);
            cells << (item ? item->text() : QString());
        }
        rows << cells.join(QLatin1Char('|'));
    }
    rows.sort();
    return rows;
}

bool searchNumber(WindowOnHost &on, const QString &number)
{
    QTest::mouseClick(on.button("searchButton"), Qt::LeftButton);
    auto *dialog = on.window().findChild<QDialog *>(QStringLiteral("searchDialog"));
    if (!dialog || !QTest::qWaitFor([dialog] { return dialog->isVisible(); }, 5000))
        return false;
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("searchNumberEdit"));
    edit->clear();
    QTest::keyClicks(edit, number);
    QSignalSpy refreshed(&on.window(), &QTDaraDorirav::tableRefreshed);
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    return (!refreshed.isEmpty() || refreshed.wait(20000)) && refreshed.first().first().toBool();
}

// What the user sees of the host, step by step, a line each: the directory
// selector, a folder's rows, a search's rows, and a deletion with what it left.
QStringList observe(const ExchangeHost &host)
{
    QStringList seen;
    WindowOnHost on(host);
    if (!on.isConnected())
        return {QStringLiteral("not connected")};
    for (const QString &directory : on.directoryItems())
        seen << QStringLiteral("directory ") + directory;
    if (!on.showAndWaitForFirstFill(host))
        return seen << QStringLiteral("no first fill");
    seen << QStringLiteral("root rows:") << rowTexts(on);
    // A folder the host user may not read: its listing fails with find's complaint
    // as the reason. Readable again before the search, which would stop at it.
    const QString unreadable = host.fixturePath() + QLatin1Char('/') + unreadableDirectory;
    if (ExchangeHost::run(QStringLiteral("chmod 000 '%1'").arg(unreadable)) != 0)
        return seen << QStringLiteral("not made unreadable");
    seen << QStringLiteral("unreadable listed: ")
                + QLatin1String(on.choose(QLatin1Char('/') + unreadableDirectory) ? "yes" : "no");
    seen << QStringLiteral("status: ") + on.window().statusBar()->currentMessage();
    if (ExchangeHost::run(QStringLiteral("chmod 755 '%1'").arg(unreadable)) != 0)
        return seen << QStringLiteral("not made readable");
    if (!on.choose(QStringLiteral("/2019_01")))
        return seen << QStringLiteral("/2019_01 not listed");
    seen << QStringLiteral("/2019_01 rows:") << rowTexts(on);
    if (!searchNumber(on, QStringLiteral("201")))
        return seen << QStringLiteral("no search");
    seen << QStringLiteral("found rows:") << rowTexts(on);
    if (!on.choose(QLatin1Char('/') + deletedDirectory))
        return seen << QStringLiteral("deleted directory not listed");
    QStringList paths;
    for (const auto &[directory, name] : recordings) {
        if (directory == deletedDirectory)
            paths << recordingsRoot + QLatin1Char('/') + directory + QLatin1Char('/') + name;
    }
    seen << QStringLiteral("deletion complete: ") + QLatin1String(on.deletePaths(paths) ? "yes" : "no");
    seen << QStringLiteral("status: ") + on.window().statusBar()->currentMessage();
    seen << QStringLiteral("rows left:") << rowTexts(on);
    seen << QStringLiteral("files left:")
         << QDir(host.fixturePath() + QLatin1Char('/') + deletedDirectory).entryList(QDir::Files);
    return seen;
}
} // namespace

class TestLoginShellOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void talkativeHostShowsWhatAQuietOneDoes_data();
    void talkativeHostShowsWhatAQuietOneDoes();
    void endlessGreetingEndsTheListingWithAReason();
    void leadInDroppedHoweverTheReadsSplitIt_data();
    void leadInDroppedHoweverTheReadsSplitIt();

private:
    QStringList m_quiet;
};

void TestLoginShellOutput::initTestCase()
{
    QVERIFY(libssh2_init(0) == 0);
    ExchangeHost quiet;
    QVERIFY(startHost(quiet, Greeting()));
    m_quiet = observe(quiet);
    QVERIFY2(m_quiet.contains(QStringLiteral("directory /")), qPrintable(m_quiet.join(QLatin1Char('\n'))));
    QVERIFY2(m_quiet.contains(QStringLiteral("deletion complete: yes")), qPrintable(m_quiet.join(QLatin1Char('\n'))));
    QVERIFY2(m_quiet.contains(QStringLiteral("unreadable listed: no")), qPrintable(m_quiet.join(QLatin1Char('\n'))));
    QVERIFY2(m_quiet.filter(QStringLiteral("Permission denied")).size() == 1,
             qPrintable(m_quiet.join(QLatin1Char('\n'))));
}

void TestLoginShellOutput::talkativeHostShowsWhatAQuietOneDoes_data()
{
    QTest::addColumn<Greeting>("greeting");
    const QString bash = QStringLiteral("/bin/bash");
    Greeting greets;
    greets.shell = bash;
    greets.bashrc = "echo Welcome\n";
    QTest::addRow("bashrc greets on the output") << greets;

    Greeting complains;
    complains.shell = bash;
    complains.bashrc = "echo 'bashrc: cannot read settings' >&2\n";
    QTest::addRow("bashrc complains on the error stream") << complains;

    // Shaped as the commands' own output: a directory, a recording, a failed rm,
    // the deletion shell's mark, and a last line left open.
    Greeting forges;
    forges.shell = bash;
    forges.bashrc = "printf '%s\\0' /ATS/VOICE/forged\n"
                    "printf '%s\\n' '12 2019-01-01 10:00:00.0 19_01_01-00_00_01@5_305_201.wav' '1 0 forged'\n"
                    "printf '\\n--end-of-script--\\n'\n"
                    "printf 'no line end'\n"
                    "printf 'no line end' >&2\n";
    QTest::addRow("bashrc prints what looks like output") << forges;

    Greeting everything;
    everything.shell = bash;
    everything.bashrc = "echo Welcome; echo 'bashrc on stderr' >&2\n";
    everything.profile = "echo 'profile here'; echo 'profile on stderr' >&2\n";
    everything.banner = "Authorised users only\n";
    everything.motd = true;
    QTest::addRow("bashrc, profile, banner and message of the day") << everything;
}

void TestLoginShellOutput::talkativeHostShowsWhatAQuietOneDoes()
{
    QFETCH(Greeting, greeting);
    ExchangeHost host;
    QVERIFY(startHost(host, greeting));
    QCOMPARE(observe(host), m_quiet);
    QCOMPARE(QFile::exists(host.stateDir() + QStringLiteral("/home/bashrc-read")), !greeting.bashrc.isEmpty());
    QCOMPARE(HostProbe::markers(host), QStringList());
}

// Dropped, what comes before the mark is still bounded: a .bashrc that prints
// without end ends the listing and the deletion with a reason, not the program's
// memory.
void TestLoginShellOutput::endlessGreetingEndsTheListingWithAReason()
{
    Greeting endless;
    endless.shell = QStringLiteral("/bin/bash");
    endless.bashrc = "yes Welcome\n";
    ExchangeHost host;
    QVERIFY(startHost(host, endless));
    WindowOnHost on(host);
    QVERIFY(on.isConnected());
    QCOMPARE(on.directoryItems(), QStringList());
    QCOMPARE(on.window().statusBar()->currentMessage(),
             QStringLiteral("Список каталогов не обновлён: сервер прислал до вывода команды больше 1024 КиБ"));

    // The deletion shell gives up as on an answer without end, and deletes nothing.
    const auto &[directory, name] = recordings.last();
    QVERIFY(!on.deletePaths({recordingsRoot + QLatin1Char('/') + directory + QLatin1Char('/') + name}));
    QCOMPARE(on.window().statusBar()->currentMessage(),
             QStringLiteral("Удаление прервано: ответ сервера длиннее 16 МиБ"));
    QVERIFY(host.exists(directory + QLatin1Char('/') + name));
}

void TestLoginShellOutput::leadInDroppedHoweverTheReadsSplitIt_data()
{
    QTest::addColumn<int>("readSize");
    for (int size : {1, 2, 7, 31, 32, 33, 1000})
        QTest::addRow("%d bytes a read", size) << size;
}

// The mark is found across reads of any size, the start of a mark in the lead-in
// does not pass for it, and the command's own output is kept whole, a mark in it
// included.
void TestLoginShellOutput::leadInDroppedHoweverTheReadsSplitIt()
{
    QFETCH(int, readSize);
    const CommandMark mark;
    const QByteArray leadIn = "Welcome\n" + mark.bytes().left(mark.bytes().size() - 1) + "\n";
    const QByteArray output = QByteArray("/ATS/VOICE/\0", 12) + mark.bytes() + "\n";
    const QByteArray sent = leadIn + mark.bytes() + output;
    MarkedStream stream(mark);
    QByteArray buffer;
    QByteArray kept;
    for (int at = 0; at < sent.size(); at += readSize) {
        buffer += sent.mid(at, readSize);
        stream.dropLeadIn(&buffer);
        QVERIFY(buffer.size() < mark.bytes().size() || stream.markPassed());
        if (stream.markPassed()) {
            kept += buffer;
            buffer.clear();
        }
    }
    QVERIFY(stream.markPassed());
    QCOMPARE(kept, output);
    QCOMPARE(stream.droppedBytes(), qint64(leadIn.size()));
}

QTEST_MAIN(TestLoginShellOutput)
#include "tst_loginshelloutput.moc"
