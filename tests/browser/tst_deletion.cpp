/*
 * Drives the recordings window against a running ssh host and checks what deletion does to the
 * host's files, the table, the trace on standard output and the messages to the user. Folders are
 * filled through m_host, openOn() brings up a window on one of them, and a test selects rows,
 * deletes, then compares the disk with the table. Where order or the number of commands matters, a
 * RemovalWatch and a command count are taken before the deletion and read after it. The tests
 * share one host, so each works in folders of its own.
 */
#include <QtTest>

#include <QItemSelectionModel>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>

#include <libssh2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "ssh/sshhandles.h"
#include "tests/browser/hostprobe.h"
#include "tests/browser/windowonhost.h"
#include "tests/common/messagebox.h"
#include "tests/common/stdoutcapture.h"

namespace {
// Keeps the order in which the selection model hands out the rows. Sorting here would hide what
// the order test looks for: rows picked as 3, 0, 2 must come back as 3, 0, 2.
QList<int> selectedRowNumbers(QTableWidget *table)
{
    QList<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows << index.row();
    return rows;
}

// Works on its own copy, so the caller's list keeps its order. Both sides of a comparison go
// through here when only the set of names matters.
QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}
} // namespace

// The status line for the selected call, and deletion of the selected recordings.
class TestDeletion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest calls this before each test function and again before each row of a data-driven one.
    void init();
    void statusLine();
    void deletesInSelectionOrderThenRefreshesOnce();
    void askedFirst();
    void quoteInNameDeletesExactlyThatFile();
    void pathReachesRmAsOneWord_data();
    void pathReachesRmAsOneWord();
    void hostileNamesRunNothing();
    void rowsHiddenByFilterAreKept();
    void fileThatCannotBeRemovedStays();
    void eachFailureIsReportedOnItsOwn_data();
    void eachFailureIsReportedOnItsOwn();
    void tenThousandInSelectionOrder();
    void manySingleRowsAskedAboutThenDeleted_data();
    void manySingleRowsAskedAboutThenDeleted();
    void refusedChannelsLeaveFiles();

private:
    // A shown window listing the directory, or null.
    std::unique_ptr<WindowOnHost> openOn(const QString &directory);
    // Stops at the first file that cannot be created. The content is a single byte, since these
    // tests go by names and never read a recording.
    bool addRecordings(const QString &directory, const QStringList &names);
    QStringList filesIn(const QString &directory) const;

    ExchangeHost m_host;
};

std::unique_ptr<WindowOnHost> TestDeletion::openOn(const QString &directory)
{
    // The checks run from left to right and stop at the first that fails: connect, show and wait
    // for the first listing, then choose the folder. A null result makes the caller's QVERIFY(on)
    // fail before the window is used.
    std::unique_ptr<WindowOnHost> on(new WindowOnHost(m_host));
    if (!on->isConnected() || !on->showAndWaitForFirstFill(m_host) || !on->choose(QLatin1Char('/') + directory))
        return nullptr;
    return on;
}

bool TestDeletion::addRecordings(const QString &directory, const QStringList &names)
{
    for (const QString &name : names) {
        if (!m_host.addFile(directory + QLatin1Char('/') + name, "x"))
            return false;
    }
    return true;
}

QStringList TestDeletion::filesIn(const QString &directory) const
{
    // Reads the folder directly on the local disk, not through ssh, so the result does not depend
    // on the window's own listing. Sorted, because the directory order and the table order need
    // not agree.
    return sorted(QDir(m_host.fixturePath() + QLatin1Char('/') + directory).entryList(QDir::Files | QDir::System));
}

void TestDeletion::initTestCase()
{
    // libssh2 has to be initialised before any session is created, so this precedes the first
    // window.
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
    // The third name has month 13 and day 40, which gives statusLine() a date that cannot be
    // parsed next to a valid time.
    QVERIFY(addRecordings("status", {"18_06_22-14_05_33@125_201_305.wav", "18_06_23-10_00_00@12_44_234.tiff",
                                     "18_13_40-14_05_33@9_201_305.wav"}));
    QVERIFY(addRecordings("order", {"18_06_22-10_00_01_11_305.wav", "18_06_22-10_00_02_12_305.wav",
                                    "18_06_22-10_00_03_13_305.wav", "18_06_22-10_00_04_14_305.wav",
                                    "18_06_22-10_00_05_15_305.wav"}));
    QVERIFY(addRecordings("nothing", {"18_06_22-10_00_01_11_305.wav", "18_06_22-10_00_02_12_305.wav"}));
    // The neighbours are what remains of it's01 when the quote is mishandled: it01, its01 and s01.
    // Deleting one of them instead of the quoted name shows up as a wrong file list.
    QVERIFY(addRecordings("quote", {"18_06_22-14_05_33@125_it's01_305.wav", "18_06_22-14_05_33@125_it01_305.wav",
                                    "18_06_22-14_05_33@125_its01_305.wav", "18_06_22-14_05_33@125_s01_305.wav"}));
    QVERIFY(addRecordings(
        "hidden", {"18_06_22-10_00_01_11_305.wav", "18_06_22-10_00_02_12_305.wav", "18_06_22-10_00_03_13_305.wav"}));
    QVERIFY(addRecordings("locked", {"18_06_22-10_00_01_11_305.wav"}));
    QVERIFY(addRecordings("refused", {"18_06_22-10_00_01_11_305.wav", "18_06_22-10_00_02_12_305.wav"}));
}

void TestDeletion::init()
{
    // A marker found here was left by an earlier test or data row. The check fails in init(), so
    // QtTest skips the test body instead of blaming it for the marker later.
    QCOMPARE(HostProbe::markers(m_host), QStringList());
}

void TestDeletion::statusLine()
{
    const auto on = openOn("status");
    QVERIFY(on);
    QTableWidget *table = on->table();
    QStatusBar *status = on->window().statusBar();
    QCOMPARE(table->rowCount(), 3);

    const int first = on->rowOf("18_06_22-14_05_33@125_201_305.wav");
    // visualItemRect() answers in viewport coordinates, so the click has to go to the viewport and
    // not to the table widget.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualItemRect(table->item(first, 2)).center());
    // From 18_06_22-14_05_33@125_201_305 the line takes caller 201, called number 305, the time
    // and the date. The 125 after the @ appears only as part of the file name.
    QCOMPARE(status->currentMessage(),
             QStringLiteral("Номер 201 позвонил 305 в 14:05:33 2018-06-22 числа, файл на диске "
                            "18_06_22-14_05_33@125_201_305.wav"));

    // Two rows clear it; so does no row.
    on->clickRows({on->rowOf("18_06_23-10_00_00@12_44_234.tiff")});
    // The first row is still selected from the click above and clickRows() adds to it, so the
    // count is 1 + 1.
    QCOMPARE(selectedRowNumbers(table).size(), 2);
    QCOMPARE(status->currentMessage(), QString());
    const int second = on->rowOf("18_06_23-10_00_00@12_44_234.tiff");
    // A plain click without modifiers replaces the two-row selection by this one row, and the
    // status text returns.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualItemRect(table->item(second, 2)).center());
    QCOMPARE(status->currentMessage(),
             QStringLiteral("Номер 44 позвонил 234 в 10:00:00 2018-06-23 числа, файл на диске "
                            "18_06_23-10_00_00@12_44_234.tiff"));
    table->clearSelection();
    QCOMPARE(status->currentMessage(), QString());

    // A date that did not parse leaves the date out.
    const int badDate = on->rowOf("18_13_40-14_05_33@9_201_305.wav");
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualItemRect(table->item(badDate, 2)).center());
    // The two spaces after 14:05:33 are the gap where the date would stand; the rest of the
    // sentence is unchanged.
    QCOMPARE(status->currentMessage(), QStringLiteral("Номер 201 позвонил 305 в 14:05:33  числа, файл на диске "
                                                      "18_13_40-14_05_33@9_201_305.wav"));
}

void TestDeletion::deletesInSelectionOrderThenRefreshesOnce()
{
    const auto on = openOn("order");
    QVERIFY(on);
    QTableWidget *table = on->table();
    QCOMPARE(table->rowCount(), 5);
    // Neither ascending nor descending, so a deletion that went by row number in either direction
    // would be caught.
    on->clickRows({3, 0, 2});
    QCOMPARE(selectedRowNumbers(table), (QList<int>{3, 0, 2}));
    // The names are read before the deletion, because the refresh afterwards renumbers the rows.
    const QStringList names = on->fileNames();
    const QStringList expected{names.at(3), names.at(0), names.at(2)};

    // inotify reports only what happens after the watch is set, so it must exist before the
    // deletion. It sees the host's removals because the host's files lie on this machine.
    RemovalWatch removals(m_host.fixturePath() + "/order");
    QVERIFY(removals.isValid());
    // Opening the window may already have started commands on the host, so only the difference
    // from this count is meaningful.
    const int before = HostProbe::startedCommands(m_host);
    on->deleteSelected();
    QCOMPARE(removals.take(), expected);
    // One shell for the deletion and one listing.
    QCOMPARE(HostProbe::startedCommands(m_host), before + 2);
    QCOMPARE(sorted(on->fileNames()), sorted({names.at(1), names.at(4)}));
    QCOMPARE(filesIn("order"), sorted({names.at(1), names.at(4)}));
}

// Nothing leaves the host unless the user says yes; with nothing selected there is
// nothing to ask about.
void TestDeletion::askedFirst()
{
    const auto on = openOn("nothing");
    QVERIFY(on);
    QCOMPARE(on->table()->rowCount(), 2);
    QPushButton *deleteButton = on->button("deleteButton");
    on->table()->clearSelection();
    // With no selection the button itself is disabled, so the question cannot be reached by a
    // click.
    QVERIFY(!deleteButton->isEnabled());

    const int before = HostProbe::startedCommands(m_host);
    const QStringList names = on->fileNames();
    on->table()->selectRow(0);
    QVERIFY(deleteButton->isEnabled());
    QTest::mouseClick(deleteButton, Qt::LeftButton);
    QMessageBox *question = waitForMessageBox(&on->window(), "deleteQuestion");
    QVERIFY(question);
    // One recording is asked about by name; several are asked about by number, as the second
    // question below shows.
    QCOMPARE(question->text(), QStringLiteral("Удалить с сервера запись %1?").arg(names.at(0)));
    // No is the default, so pressing Enter without reading does not delete.
    QCOMPARE(question->defaultButton(), question->button(QMessageBox::No));
    QCOMPARE(question->button(QMessageBox::No)->text(), QStringLiteral("Нет"));
    QTest::mouseClick(question->button(QMessageBox::No), Qt::LeftButton);

    on->table()->selectAll();
    QTest::mouseClick(deleteButton, Qt::LeftButton);
    question = waitForMessageBox(&on->window(), "deleteQuestion");
    QVERIFY(question);
    QCOMPARE(question->text(), QStringLiteral("Удалить с сервера 2 записи?"));
    // Escape must count as a refusal, just like the click on No above.
    QTest::keyClick(question, Qt::Key_Escape);
    // A timeout of 0 makes each probe a plain look for the box; QTRY_VERIFY repeats it until the
    // box is gone.
    QTRY_VERIFY(!waitForMessageBox(&on->window(), "deleteQuestion", 0));

    // Gives a command started by mistake time to reach the host's log. Without the pause the count
    // below could pass too early.
    QTest::qWait(300);
    QCOMPARE(HostProbe::startedCommands(m_host), before);
    QCOMPARE(filesIn("nothing"), sorted(names));
    QCOMPARE(on->table()->rowCount(), 2);
}

void TestDeletion::quoteInNameDeletesExactlyThatFile()
{
    const auto on = openOn("quote");
    QVERIFY(on);
    const QStringList before = filesIn("quote");
    QCOMPARE(sorted(on->fileNames()), before);
    const QString quoted = QStringLiteral("18_06_22-14_05_33@125_it's01_305.wav");
    on->table()->clearSelection();
    on->clickRows({on->rowOf(quoted)});

    on->deleteSelected();
    // filesIn() returns a sorted list and removing one entry keeps it sorted, so the result can be
    // compared directly with the lists below.
    QStringList left = before;
    left.removeOne(quoted);
    QCOMPARE(filesIn("quote"), left);
    QCOMPARE(sorted(on->fileNames()), left);
}

void TestDeletion::pathReachesRmAsOneWord_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("bystanders");
    QStringList allNames;
    QStringList allBystanders;
    // Bystanders are files named after the pieces a shell would make of a badly quoted name. Each
    // case is also collected for the last row, which deletes all the names together.
    const auto add = [&](const char *tag, const QString &name, const QStringList &bystanders) {
        QTest::addRow("%s", tag) << QStringList{name} << bystanders;
        allNames << name;
        allBystanders << bystanders;
    };
    // Put between single quotes unescaped, this name becomes 'a' 'b', two words, and rm would
    // delete the files a and b.
    add("quoted space", "a' 'b", {"a", "b"});
    add("spaces", "a b c", {"a", "b", "c"});
    // Unescaped, this turns into 'x' *'', the word x and a bare glob that would also match y.
    add("escape and glob", "x' *'", {"x", "y"});
    add("substitution", "$(touch pwned-rm)", {"$(touch"});
    add("semicolon", "q;touch pwned-rm;r", {"q", "r"});
    add("newline", "n\ntouch pwned-rm", {"n"});
    // If the path were cut at the space, or a bare name reached rm, -rf would be read as options.
    add("leading dash", "-rf z", {"-rf", "z"});
    // a and b are bystanders of both the first and the second case: 13 entries shrink to 11,
    // matching the files that exist on disk.
    allBystanders.removeDuplicates();
    QTest::addRow("all in one batch") << allNames << allBystanders;
}

// Called directly: names the table never lists (spaces) still go to rm as one word.
void TestDeletion::pathReachesRmAsOneWord()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, bystanders);
    // The data tag becomes part of the folder name with its spaces replaced, so "quoted space"
    // works in direct-quoted-space and no row sees another's files.
    const QString directory = QStringLiteral("direct-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    QVERIFY(addRecordings(directory, bystanders + names));

    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    QVERIFY(on.choose(QLatin1Char('/') + directory));
    // The pieces are joined without a separator, so currentDirPath() has to end in a slash.
    QStringList paths;
    for (const QString &name : names)
        paths << on.window().currentDirPath() + name;
    QVERIFY(on.deletePaths(paths));
    QCOMPARE(filesIn(directory), sorted(bystanders));
    // The file list alone would not show a command that ran and deleted nothing; a created
    // pwned-rm file would.
    QCOMPARE(HostProbe::markers(m_host), QStringList());
}

void TestDeletion::hostileNamesRunNothing()
{
    // In a shell ${IFS} expands to whitespace, so touch would get its argument although the names
    // contain no space and are therefore listed. The five cover $( ), backquotes, a semicolon, a
    // closing single quote and double quotes.
    const QStringList listed{"18_06_22-14_05_33@1_$(touch${IFS}pwned-subst)01_305.wav",
                             "18_06_22-14_05_33@2_`touch${IFS}pwned-back`01_305.wav",
                             "18_06_22-14_05_33@3_x;touch${IFS}pwned-semi;01_305.wav",
                             "18_06_22-14_05_33@4_';touch${IFS}pwned-quote;'01_305.wav",
                             "18_06_22-14_05_33@5_\"$(touch${IFS}pwned-dq)\"01_305.wav"};
    // These hold a real space or line feed, which keeps them out of the table. They are never
    // selected and must survive.
    const QStringList unlisted{"18_06_22-14_05_33@6_$(touch pwned-space)01_305.wav",
                               "18_06_22-14_05_33@7_x\ntouch${IFS}pwned-newline\n01_305.wav"};
    QVERIFY(addRecordings("hostile", listed + unlisted));

    const auto on = openOn("hostile");
    QVERIFY(on);
    // Also guards the test itself: if a hostile name were missing from the table, select-all would
    // not cover it and the case would go untested.
    QCOMPARE(sorted(on->fileNames()), sorted(listed));
    on->table()->selectAll();
    on->deleteSelected();
    QCOMPARE(filesIn("hostile"), sorted(unlisted));
    QCOMPARE(on->table()->rowCount(), 0);
    QCOMPARE(HostProbe::markers(m_host), QStringList());
}

void TestDeletion::rowsHiddenByFilterAreKept()
{
    const auto on = openOn("hidden");
    QVERIFY(on);
    QTableWidget *table = on->table();
    const QStringList names = on->fileNames();
    // Hides the middle row, so the selection has visible rows on both sides of the one that must
    // be kept.
    table->setRowHidden(1, true);
    table->selectAll();
    // Select-all covers the hidden row too.
    QCOMPARE(selectedRowNumbers(table), (QList<int>{0, 1, 2}));

    on->deleteSelected();
    QCOMPARE(filesIn("hidden"), QStringList{names.at(1)});
}

// The host refuses (no write permission on the folder): the trace says so and the
// refresh shows the row again.
void TestDeletion::fileThatCannotBeRemovedStays()
{
    const auto on = openOn("locked");
    QVERIFY(on);
    QFile folder(m_host.fixturePath() + "/locked");
    const QFile::Permissions permissions = folder.permissions();
    // Removing a file needs write permission on its folder, not on the file. Read and execute
    // stay, so the host can still list the folder for the refresh.
    QVERIFY(folder.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    on->table()->selectAll();
    QByteArray traced;
    {
        // The capture is limited to this block, which holds the deletion and nothing else, so the
        // text can be compared exactly.
        StdoutCapture trace;
        on->deleteSelected();
        traced = trace.take();
    }
    // Restored before the comparisons, because a failing QCOMPARE returns from the function at
    // once and would leave the folder locked.
    folder.setPermissions(permissions);
    QCOMPARE(traced, QByteArray("Команда ssh завершилась с кодом 1: rm -f "
                                "'/ATS/VOICE/locked/18_06_22-10_00_01_11_305.wav'\n"));
    QCOMPARE(on->fileNames(), QStringList{"18_06_22-10_00_01_11_305.wav"});
    // The window says so too, with the host's reason.
    QMessageBox *message = waitForMessageBox(&on->window(), "deletionFailures");
    // deleteSelected() has already returned while this box is still open, so the report does not
    // hold up the refresh checked above.
    QVERIFY(message);
    QCOMPARE(message->text(),
             QStringLiteral("Не удалось удалить 1 из 1 записи: 18_06_22-10_00_01_11_305.wav — Permission denied"));
    message->close();
}

void TestDeletion::eachFailureIsReportedOnItsOwn_data()
{
    // Places in the selection of 30; the batches hold 1, 4, 16 and 9 paths.
    QTest::addColumn<QList<int>>("failing");
    QTest::addRow("first") << QList<int>{0};
    // The batches cover places 0, 1 to 4, 5 to 20 and 21 to 29. So 2 fails inside the second, 7
    // and 20 in the third with 20 as its last path, and 21 and 29 are the first and last of the
    // fourth.
    QTest::addRow("in several batches") << QList<int>{2, 7, 20, 21, 29};
    QList<int> all;
    for (int i = 0; i < 30; ++i)
        all << i;
    QTest::addRow("all") << all;
}

// In a sticky folder the host's user cannot delete what another user owns: rm
// fails for those files alone, and each is reported as its own command would be.
void TestDeletion::eachFailureIsReportedOnItsOwn()
{
    QFETCH(QList<int>, failing);
    const QString directory = QStringLiteral("mixed-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    QStringList names;
    for (int i = 0; i < 30; ++i)
        names << QStringLiteral("18_06_22-10_00_%1_11_305.wav").arg(i, 2, 10, QLatin1Char('0'));
    QVERIFY(addRecordings(directory, names));
    const QByteArray folder = QFile::encodeName(m_host.fixturePath() + QLatin1Char('/') + directory);
    // With mode 01777 anyone may create files, but only a file's owner, the folder's owner or root
    // may remove them. The folder goes to user 0 as well, since owning it would let the host's
    // user delete everything.
    QVERIFY(::chown(folder.constData(), 0, 0) == 0 && ::chmod(folder.constData(), 01777) == 0);

    const auto on = openOn(directory);
    QVERIFY(on);
    on->table()->selectAll();
    // Taken before the deletion: the places in failing index this selection order, not the order
    // in which the files were created.
    const QStringList paths = on->window().selectedRecordingPaths();
    QCOMPARE(paths.size(), names.size());
    QByteArray expected;
    QStringList kept;
    for (int place : failing) {
        const QString name = paths.at(place).section(QLatin1Char('/'), -1);
        QVERIFY(::chown(folder + '/' + QFile::encodeName(name), 0, 0) == 0);
        // Each line names a single path although the paths travel in batches, and the lines follow
        // the order of selection, because failing is in ascending order.
        expected += "Команда ssh завершилась с кодом 1: rm -f '" + paths.at(place).toUtf8() + "'\n";
        kept << name;
    }

    QByteArray traced;
    {
        StdoutCapture trace;
        on->deleteSelected();
        traced = trace.take();
    }
    QCOMPARE(traced, expected);
    QCOMPARE(filesIn(directory), sorted(kept));
    QCOMPARE(sorted(on->fileNames()), sorted(kept));
    // One message for them all, naming the first few in the order of selection.
    QMessageBox *message = waitForMessageBox(&on->window(), "deletionFailures");
    QVERIFY(message);
    // The total of 30 is the number selected, not the number that failed. The first name given is
    // the failed recording that was selected first.
    QVERIFY2(message->text().startsWith(QStringLiteral("Не удалось удалить %1 из 30 записей: %2 — Operation not permitted")
                                            .arg(failing.size())
                                            .arg(kept.first())),
             qPrintable(message->text()));
    // The ellipsis appears only above three failures: the row with 1 goes without it, those with 5
    // and 30 have it.
    QCOMPARE(message->text().endsWith(QStringLiteral("…")), failing.size() > 3);
    message->close();
}

void TestDeletion::tenThousandInSelectionOrder()
{
    QStringList names;
    for (int i = 0; i < 10000; ++i)
        names << QStringLiteral("18_06_22-10_00_00@%1_201_305.wav").arg(i, 5, 10, QLatin1Char('0'));
    QVERIFY(addRecordings("many", names));
    const auto on = openOn("many");
    QVERIFY(on);
    QTableWidget *table = on->table();
    QCOMPARE(table->rowCount(), names.size());
    // Sorting comes before the selection and before the names are read, so row numbers and names
    // refer to the same order.
    table->sortByColumn(4, Qt::DescendingOrder);
    table->selectAll();
    const QStringList kept{on->fileNames().at(0), on->fileNames().at(5000), on->fileNames().at(9999)};
    // Taking out the first, a middle and the last row breaks the single range of select-all into
    // pieces, rows 1 to 4999 and 5001 to 9998.
    for (int row : {0, 5000, 9999})
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    // The expected order comes from the window itself, because the selection model decides in
    // which order the remaining ranges follow each other.
    QStringList expected;
    for (const QString &path : on->window().selectedRecordingPaths())
        expected << path.section(QLatin1Char('/'), -1);
    // 10000 - 3 = 9997 paths; a row that failed to leave the selection would be noticed here,
    // before anything is deleted.
    QCOMPARE(expected.size(), names.size() - kept.size());

    RemovalWatch removals(m_host.fixturePath() + "/many");
    QVERIFY(removals.isValid());
    const int before = HostProbe::startedCommands(m_host);
    on->deleteSelected();
    QCOMPARE(removals.take(), expected);
    // The same two commands as for three files, so the number of commands must not grow with the
    // selection.
    QCOMPARE(HostProbe::startedCommands(m_host), before + 2);
    QCOMPARE(filesIn("many"), sorted(kept));
    QCOMPARE(sorted(on->fileNames()), sorted(kept));
}

void TestDeletion::manySingleRowsAskedAboutThenDeleted_data()
{
    // Rows of a folder of 3,000 selected one by one: a selection of as many ranges.
    QTest::addColumn<QList<int>>("rows");
    // Rows 2999, 2997 and so on down to 1, 1500 in all. No two are adjacent, so they cannot merge
    // into a larger range, and the order runs against the table's.
    QList<int> everyOtherBottomUp;
    for (int row = 2999; row >= 0; row -= 2)
        everyOtherBottomUp << row;
    // Rows 0, 3 and so on up to 2997, 1000 in all, this time in table order.
    QList<int> everyThird;
    for (int row = 0; row < 3000; row += 3)
        everyThird << row;
    QTest::addRow("every other bottom up") << everyOtherBottomUp;
    QTest::addRow("every third") << everyThird;
}

// Through the button: the question counts the rows, and yes deletes exactly those, in
// the order they were selected.
void TestDeletion::manySingleRowsAskedAboutThenDeleted()
{
    QFETCH(QList<int>, rows);
    const QString directory = QStringLiteral("single-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    QStringList names;
    for (int i = 0; i < 3000; ++i)
        names << QStringLiteral("18_06_22-10_00_00@%1_201_305.wav").arg(i, 4, 10, QLatin1Char('0'));
    QVERIFY(addRecordings(directory, names));
    const auto on = openOn(directory);
    QVERIFY(on);
    QTableWidget *table = on->table();
    QCOMPARE(table->rowCount(), names.size());
    table->clearSelection();
    // Select without Clear adds each row to those already chosen, and the order of these calls is
    // the order of deletion expected below.
    for (int row : rows)
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QStringList listed = on->fileNames();
    QStringList expected;
    for (int row : rows)
        expected << listed.at(row);
    QStringList kept = names;
    for (const QString &name : expected)
        kept.removeOne(name);

    RemovalWatch removals(m_host.fixturePath() + QLatin1Char('/') + directory);
    QVERIFY(removals.isValid());
    QString question;
    // Hands back the text of the question, so the wording can be checked after the box has been
    // answered.
    QVERIFY(on->deleteSelected(&question));
    QCOMPARE(question, QStringLiteral("Удалить с сервера %1 записей?").arg(rows.size()));
    QCOMPARE(removals.take(), expected);
    QCOMPARE(filesIn(directory), sorted(kept));
    QCOMPARE(sorted(on->fileNames()), sorted(kept));
}

void TestDeletion::refusedChannelsLeaveFiles()
{
    const auto on = openOn("refused");
    QVERIFY(on);
    QCOMPARE(on->table()->rowCount(), 2);
    on->table()->selectAll();

    // Declared after the window, so on an early return from a failed check the channels are
    // destroyed before it.
    std::vector<SshChannelPtr> held;
    // The channels are opened on the window's own session, through onSession(), so that they use
    // up the limit which its commands run into.
    on->onSession([&](SshSession &owner) { held = HostProbe::holdAllChannels(owner); });
    // Fewer than 100 proves that the host refused a channel. Reaching the limit of
    // holdAllChannels() would leave open whether the next request fails.
    QVERIFY(!held.empty() && held.size() < 100);

    QByteArray traced;
    {
        StdoutCapture trace;
        on->deleteSelected();
        traced = trace.take();
    }
    // The deletion's shell is refused and reported, then the listing's channel: the
    // rows stay, and the window says the list was not brought up to date.
    QCOMPARE(traced, QByteArray("Ошибка создания канала ssh\n").repeated(2));
    QCOMPARE(filesIn("refused").size(), 2);
    QCOMPARE(on->table()->rowCount(), 2);
    QVERIFY(on->window().statusBar()->currentMessage().startsWith(QStringLiteral("Список записей не обновлён")));

    // The channels are released through onSession() too, the way they were opened. The refresh can
    // then succeed on the same session, without connecting anew.
    on->onSession([&](SshSession &) { held.clear(); });
    QVERIFY(on->refresh());
    QCOMPARE(on->table()->rowCount(), 2);
}

// Supplies main() with a QApplication. The .moc file is included below because the Q_OBJECT class
// is defined in this source and not in a header.
QTEST_MAIN(TestDeletion)
#include "tst_deletion.moc"
