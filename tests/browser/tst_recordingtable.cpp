/*
 * Drives a real QTDaraDorirav window against a test SSH host and checks how directories and call
 * recordings are listed, shown, sorted and copied. initTestCase builds one tree of files on m_host
 * and then opens the shared window m_on, in that order because the window takes its directory list
 * when it opens. The usual path of a test is choose() to name a directory, refresh() to fill the
 * table, then a look at the rows, the paths or the status bar. Tests that need a visible window, a
 * fresh sort state or a fault at the start open a window or connection of their own. A fault put
 * on the host has to be undone, since later tests use the same tree.
 */
#include <QtTest>

#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>

#include <libssh2.h>

#include <vector>

#include "ssh/sshhandles.h"
#include "browser/callinfo.h"
#include "browser/directoryorder.h"
#include "tests/browser/hostprobe.h"
#include "ssh/remotename.h"
#include "tests/browser/windowonhost.h"
#include "tests/common/stdoutcapture.h"

namespace {
// Reads as date, time, then duration 125 after the @, number A 201 and number B 305. The same name
// lies in the root and in several directories, so a test that finds it has to check the directory
// by other means.
const QString rootRecording = QStringLiteral("18_06_22-14_05_33@125_201_305.wav");
// Split at the line feed, this would give "a" and "touch pwned-newline", two directories that do
// not exist.
const QString newlineDirectory = QStringLiteral("a\ntouch pwned-newline");

// Names that a shell would take apart or run if they reached it unquoted: spaces, quotes,
// substitutions, a semicolon, and letters outside ASCII. The embedded commands would leave pwned-*
// files behind, so a quoting mistake becomes visible.
QStringList hostileDirectoryNames()
{
    return {QStringLiteral("with space"),
            QStringLiteral("it's"),
            QStringLiteral("x'; touch pwned-escape; echo '"),
            QStringLiteral("$(touch pwned-substitution)"),
            QStringLiteral("`touch pwned-backquote`"),
            QStringLiteral("a;touch pwned-semicolon;b"),
            QStringLiteral("Записи 2018")};
}

struct Sized {
    const char *name;
    // 64 bits wide, because one fixture file has 2147483648 bytes, one more than a signed 32-bit
    // integer holds.
    qint64 bytes;
};

// The host's own order of the entries of a local folder, as find gives it.
QStringList hostOrder(const QString &folder, const char *type)
{
    // Names are separated by NUL, the one byte a file name cannot contain, so a line feed inside a
    // name does not split it. The folder is put between single quotes and must not contain one
    // itself.
    QByteArray output;
    ExchangeHost::run(
        QStringLiteral("find '%1' -mindepth 1 -maxdepth 1 -type %2 -printf '%f\\0'").arg(folder, QLatin1String(type)),
        &output);
    QStringList names;
    for (const QByteArray &name : output.split('\0')) {
        // The output ends with a NUL, so the split leaves an empty last piece that is no name.
        if (!name.isEmpty())
            names << QString::fromUtf8(name);
    }
    return names;
}

// Clicks the middle of a header section as a user would and returns the column that then carries
// the sort indicator, so a caller sees whether the click took effect.
int clickHeader(QTableWidget *table, int column)
{
    QHeaderView *header = table->horizontalHeader();
    // The position is relative to the header's viewport, which is also the widget that receives
    // the mouse events; the column has to be scrolled into view for the click to land on it.
    const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    return header->sortIndicatorSection();
}

// Needs an item in every cell of the column, because the pointer from item() is used unchecked.
QStringList column(QTableWidget *table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << table->item(row, column)->text();
    return texts;
}
} // namespace

// The directory selector and the recording table, filled from the real host.
class TestRecordingTable : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase before the other slots, and a slot ending in _data supplies the
    // rows for the slot whose name it extends. If initTestCase fails, the rest do not run.
    void initTestCase();
    void directorySelector();
    void selectionRefillsOnlyWhenShown();
    void rootAndDirectoryPaths();
    void workedExamples_data();
    void workedExamples();
    void sizes_data();
    void sizes();
    void unparsableDateKeepsRow();
    void namesThatAreNotListed();
    void bytesThatAreNotUtf8();
    void listingOfManyBlocks();
    void emptyDirectory();
    void failedListingKeepsRowsAndTheirDirectory_data();
    void failedListingKeepsRowsAndTheirDirectory();
    void hostileDirectories_data();
    void hostileDirectories();
    void sorting();
    void columnsFitTheirLongestValue();
    void callDetailsToClipboard();
    void newestChoiceWinsOverAFill();
    void refusedChannels();
    void unreadableRoot();

private:
    bool addSized(const QString &folder, const QList<Sized> &files);

    // Declared before m_on, so it is destroyed after the window that was built on it.
    ExchangeHost m_host;
    std::unique_ptr<WindowOnHost> m_on;
    // The 3000 names put into "Много записей", kept so that tests can compare the listing with
    // them and tell a partial fill from a complete one.
    QStringList m_many;
};

// Returns a bool instead of using QVERIFY inside, since QVERIFY only leaves the function it stands
// in; the caller's QVERIFY is what stops the test.
bool TestRecordingTable::addSized(const QString &folder, const QList<Sized> &files)
{
    for (const Sized &file : files) {
        // Sparse files report their full size without taking up the disk space, which makes
        // entries of about 2 GB affordable.
        if (!m_host.addSparseFile(folder + QLatin1Char('/') + QLatin1String(file.name), file.bytes))
            return false;
    }
    return true;
}

void TestRecordingTable::initTestCase()
{
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
    QVERIFY(m_host.addFile(rootRecording, "x"));
    QVERIFY(addSized("examples", {{"18_06_22-14_05_33@125_201_305.wav", 70000},
                                  {"18_06_22-09_15_07_conf_305.wav", 512},
                                  {"18_06_23-10_00_00@12_44_234.tiff", 65536},
                                  {"18_06_22-14_05_33_7_17_888_999.wav", 1024}}));
    // 1023 and 1024 lie on either side of the step from 0Kb to 1Kb.
    QVERIFY(addSized("sizes", {{"18_06_22-14_05_33_11_305.wav", 1023},
                               {"18_06_22-14_05_33_12_305.wav", 1024},
                               {"18_06_22-14_05_33_13_305.wav", 70000},
                               {"18_06_22-14_05_33_14_305.wav", 2147483648LL}}));
    // The sizes come to 100, 20, 3 and 500 Kb. As text they would sort 100Kb, 20Kb, 3Kb, 500Kb, so
    // this set tells a sort by number from a sort by text.
    QVERIFY(addSized("sorting", {{"18_06_22-10_00_00_11_305.wav", 102400},
                                 {"19_01_05-09_00_00_12_305.wav", 20480},
                                 {"18_12_01-23_00_00_13_305.wav", 3072},
                                 {"18_06_22-09_59_59_14_305.wav", 512000}}));
    // Month 13 and day 40 have the right number of digits but make no valid date; the time and the
    // numbers in the name are sound.
    QVERIFY(m_host.addFile("baddate/18_13_40-14_05_33@125_201_305.wav", "x"));
    // The first name gives long values in each column: 2000000000 / 1024 is 1953125Kb, beside a
    // five-digit duration and two twelve-digit numbers.
    QVERIFY(addSized("long", {{"26_11_03-14_05_33@12345_849512345678_849598765432.wav", 2000000000LL},
                              {"26_11_03-14_05_34@1_20_30.wav", 1}}));

    // Pass the pattern but cannot be decoded, fail the pattern, or are no regular files.
    QVERIFY(m_host.addFile("skipped/18_06_22-14_05_33_201_305.wav", "x"));
    // The last name holds a line feed, and what follows it looks like an entry of its own; a
    // listing cut at line feeds could show a recording that does not exist.
    for (const char *name :
         {"12_34.wav", "a_b_c_12_34.wav", "18_06_22-14_05.wav", "x 18_06_22-14_05_33_201_305.wav",
          "18_06_22-14_05_33_201 305.wav", "18_06_22-14_05_33_201_305.mp3", "notes.txt", "18_06_22-14_05_33_conf_x.wav",
          "18_06_22-14_05_33_201_305.wav\n1 2 3 19_01_01-00_00_00_1_2.wav"})
        QVERIFY(m_host.addFile(QStringLiteral("skipped/") + QString::fromUtf8(name), "x"));
    // A directory here, and a symbolic link in the next step, both carry names that would pass for
    // recordings, so only their file type can keep them out. With -h, chown changes the link
    // itself and not its target.
    QVERIFY(m_host.addDirectory("skipped/18_06_22-14_05_33_202_305.wav"));
    QCOMPARE(ExchangeHost::run(QStringLiteral("cd '%1/skipped' && ln -s 18_06_22-14_05_33_201_305.wav "
                                              "18_06_22-14_05_33_203_305.wav && chown -h 4242:4242 *")
                                   .arg(m_host.fixturePath())),
             0);

    // A plain name lies beside one with the bytes FF FE, which occur in no valid UTF-8. The second
    // is made by printf in the shell, which writes those bytes as they are.
    QVERIFY(m_host.addFile("bytes/18_06_22-14_05_33_201_305.wav", "x"));
    QCOMPARE(
        ExchangeHost::run(QStringLiteral("cd '%1/bytes' && f=\"18_06_22-14_05_33_$(printf '\\377\\376')01_305.wav\""
                                         " && touch \"$f\" && chown 4242:4242 \"$f\"")
                              .arg(m_host.fixturePath())),
        0);

    for (int i = 0; i < 3000; ++i) {
        const QString name = QStringLiteral("18_06_22-14_%1_%2@%3_Абонент%4_305.wav")
                                 .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(i % 60, 2, 10, QLatin1Char('0'))
                                 .arg(i)
                                 .arg(i, 5, 10, QLatin1Char('0'));
        m_many << name;
        QVERIFY(m_host.addFile(QStringLiteral("Много записей/") + name, QByteArray()));
    }

    QVERIFY(m_host.addDirectory("empty"));
    QVERIFY(m_host.addFile("vanished/" + rootRecording, "x"));
    const QStringList directories = hostileDirectoryNames() << newlineDirectory;
    for (const QString &directory : directories)
        QVERIFY(m_host.addFile(directory + QLatin1Char('/') + rootRecording, "x"));

    // The window has to open while "vanished" still exists, so that its selector offers the
    // directory; the folder is deleted straight after, and choosing it later must fail.
    m_on.reset(new WindowOnHost(m_host));
    QVERIFY(m_on->isConnected());
    QVERIFY(QDir(m_host.fixturePath() + "/vanished").removeRecursively());
}

void TestRecordingTable::directorySelector()
{
    // The root is added by hand, because hostOrder asks find for entries below the folder only.
    QStringList expected{QStringLiteral("/")};
    // A name holding a line feed is one entry, not pieces that name other directories.
    for (const QString &name : hostOrder(m_host.fixturePath(), "d"))
        expected << QLatin1Char('/') + name;
    expected.removeAll(QStringLiteral("/vanished"));
    // Every one of them, in the selector's order (tst_directoryorder tells that order).
    sortDirectories(&expected);
    // The window read its list before "vanished" was deleted, so that entry is taken out before
    // comparing with the disk as it is now.
    QStringList items = m_on->directoryItems();
    items.removeAll(QStringLiteral("/vanished"));
    QCOMPARE(items, expected);
    QCOMPARE(m_on->directories()->currentIndex(), 0);
    for (const QString &directory : hostileDirectoryNames())
        QVERIFY(items.contains(QLatin1Char('/') + directory));
    QVERIFY(items.contains(QLatin1Char('/') + newlineDirectory));
    QVERIFY(!items.contains(QStringLiteral("/touch pwned-newline")));
    // Listing the directories must not have run any command hidden in their names.
    QCOMPARE(HostProbe::markers(m_host), QStringList());
}

void TestRecordingTable::selectionRefillsOnlyWhenShown()
{
    const int before = HostProbe::startedCommands(m_host);
    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    // Opening the window costs exactly one command on the host, the one for the directories; the
    // table is not filled yet.
    QCOMPARE(HostProbe::startedCommands(m_host), before + 1);
    QCOMPARE(on.table()->rowCount(), 0);

    // Hidden: a new choice lists nothing.
    QVERIFY(on.choose("/examples"));
    QCOMPARE(HostProbe::startedCommands(m_host), before + 1);
    QCOMPARE(on.table()->rowCount(), 0);

    // Showing the window fills the table for the directory chosen while it was hidden. That is the
    // second command, and the choice of /sizes below is the third, hence before + 3.
    QVERIFY(on.showAndWaitForFirstFill(m_host));
    QCOMPARE(on.table()->rowCount(), 4);
    QVERIFY(on.choose("/sizes"));
    QCOMPARE(HostProbe::startedCommands(m_host), before + 3);
    QCOMPARE(on.table()->rowCount(), 4);
    // /examples and /sizes both have four recordings, so the row count alone would not show that
    // the table changed.
    QCOMPARE(on.rowOf("18_06_22-14_05_33_11_305.wav") >= 0, true);
}

void TestRecordingTable::rootAndDirectoryPaths()
{
    QVERIFY(m_on->choose("/"));
    // The path is the base, the selector's item and a slash: "/ATS/VOICE" + "/" + "/" ends in two
    // slashes, while "/examples" gives "/ATS/VOICE/examples/".
    QCOMPARE(m_on->window().currentDirPath(), QStringLiteral("/ATS/VOICE//"));
    QVERIFY(m_on->refresh());
    QCOMPARE(m_on->fileNames(), QStringList{rootRecording});

    QVERIFY(m_on->choose("/examples"));
    QCOMPARE(m_on->window().currentDirPath(), QStringLiteral("/ATS/VOICE/examples/"));
}

void TestRecordingTable::workedExamples_data()
{
    // Sizes are whole units of 1024 bytes, rounded down: 70000 gives 68Kb and 512 gives 0Kb.
    // Numbers A and B are the last two fields, so 7_17_888_999 yields 888 and 999, and the
    // duration is the number after the @, or "-" where there is none.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("numberA");
    QTest::addColumn<QString>("numberB");
    QTest::addColumn<QString>("duration");
    QTest::addRow("duration") << "18_06_22-14_05_33@125_201_305.wav" << QDateTime(QDate(2018, 6, 22), QTime(14, 5, 33))
                              << "68Kb"
                              << "201"
                              << "305"
                              << "125";
    QTest::addRow("conference") << "18_06_22-09_15_07_conf_305.wav" << QDateTime(QDate(2018, 6, 22), QTime(9, 15, 7))
                                << "0Kb"
                                << "conf"
                                << "305"
                                << "-";
    QTest::addRow("tiff") << "18_06_23-10_00_00@12_44_234.tiff" << QDateTime(QDate(2018, 6, 23), QTime(10, 0)) << "64Kb"
                          << "44"
                          << "234"
                          << "12";
    QTest::addRow("extra fields") << "18_06_22-14_05_33_7_17_888_999.wav"
                                  << QDateTime(QDate(2018, 6, 22), QTime(14, 5, 33)) << "1Kb"
                                  << "888"
                                  << "999"
                                  << "-";
}

void TestRecordingTable::workedExamples()
{
    QFETCH(QString, name);
    QFETCH(QDateTime, dateTime);
    QVERIFY(m_on->choose("/examples"));
    QVERIFY(m_on->refresh());
    QCOMPARE(m_on->table()->rowCount(), 4);
    const int row = m_on->rowOf(name);
    QVERIFY(row >= 0);
    QTableWidget *table = m_on->table();

    // The date cell holds a QDateTime and not a text, which is what lets the column sort by time.
    const QVariant shown = table->item(row, 0)->data(Qt::DisplayRole);
    QCOMPARE(shown.userType(), int(QMetaType::QDateTime));
    QCOMPARE(shown.toDateTime(), dateTime);
    QCOMPARE(shown.toDateTime().timeSpec(), Qt::LocalTime);
    // Qt::ISODate appends a Z or an offset for times that are not local, so this also fails if the
    // value carries a time zone.
    QCOMPARE(shown.toDateTime().toString(Qt::ISODate), dateTime.toString("yyyy-MM-ddThh:mm:ss"));
    // The cells carry hidden data: column 0 the file name, column 1 the whole callInfo record, and
    // the others none, as the loop at the end checks.
    QCOMPARE(table->item(row, 0)->data(Qt::UserRole).toString(), name);

    QTEST(table->item(row, 1)->text(), "size");
    const QVariant record = table->item(row, 1)->data(Qt::UserRole);
    QCOMPARE(record.typeName(), "callInfo");
    const callInfo call = record.value<callInfo>();
    QCOMPARE(call.date, dateTime.date());
    QCOMPARE(call.time, dateTime.time());
    QTEST(call.numberA, "numberA");
    QTEST(call.numberB, "numberB");
    QCOMPARE(call.fileName, name);

    QTEST(table->item(row, 2)->text(), "numberA");
    QTEST(table->item(row, 3)->text(), "numberB");
    QTEST(table->item(row, 4)->text(), "duration");
    for (int column = 2; column < 5; ++column)
        QVERIFY(!table->item(row, column)->data(Qt::UserRole).isValid());
}

void TestRecordingTable::sizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("size");
    QTest::addRow("1023 bytes") << "18_06_22-14_05_33_11_305.wav"
                                << "0Kb";
    QTest::addRow("1024 bytes") << "18_06_22-14_05_33_12_305.wav"
                                << "1Kb";
    QTest::addRow("70000 bytes") << "18_06_22-14_05_33_13_305.wav"
                                 << "68Kb";
    QTest::addRow("2 GiB") << "18_06_22-14_05_33_14_305.wav"
                           << "0Kb";
}

void TestRecordingTable::sizes()
{
    QFETCH(QString, name);
    QVERIFY(m_on->choose("/sizes"));
    QVERIFY(m_on->refresh());
    const int row = m_on->rowOf(name);
    QVERIFY(row >= 0);
    QTEST(m_on->table()->item(row, 1)->text(), "size");
}

void TestRecordingTable::unparsableDateKeepsRow()
{
    QVERIFY(m_on->choose("/baddate"));
    QVERIFY(m_on->refresh());
    QCOMPARE(m_on->table()->rowCount(), 1);
    // An invalid date must not cost the user the row: the date stays empty, while time and numbers
    // are still taken from the name.
    QVERIFY(!m_on->table()->item(0, 0)->data(Qt::DisplayRole).toDateTime().isValid());
    const callInfo call = m_on->table()->item(0, 1)->data(Qt::UserRole).value<callInfo>();
    QVERIFY(!call.date.isValid());
    QCOMPARE(call.time, QTime(14, 5, 33));
    QCOMPARE(m_on->table()->item(0, 2)->text(), QStringLiteral("201"));
}

void TestRecordingTable::namesThatAreNotListed()
{
    QVERIFY(m_on->choose("/skipped"));
    QVERIFY(m_on->refresh());
    QCOMPARE(m_on->fileNames(), QStringList{"18_06_22-14_05_33_201_305.wav"});
}

void TestRecordingTable::bytesThatAreNotUtf8()
{
    QVERIFY(m_on->choose("/bytes"));
    QVERIFY(m_on->refresh());
    QCOMPARE(m_on->table()->rowCount(), 2);
    QVERIFY(m_on->rowOf("18_06_22-14_05_33_201_305.wav") >= 0);
    // The row keeps the host's bytes; only the screen shows replacement characters.
    const int row = m_on->rowOf(remoteNameFromBytes("18_06_22-14_05_33_\xff\xfe"
                                                    "01_305.wav"));
    // The name above is written as two literals because a hex escape takes in every hex digit that
    // follows; joined, \xfe01 would be read as one escape.
    QVERIFY(row >= 0);
    QCOMPARE(m_on->table()->item(row, 2)->text(), QStringLiteral("\uFFFD\uFFFD01"));
}

// About 280 kB of listing, most of it two-byte characters, read in 4999-byte blocks.
void TestRecordingTable::listingOfManyBlocks()
{
    QVERIFY(m_on->choose(QStringLiteral("/Много записей")));
    QVERIFY(m_on->refresh());
    QCOMPARE(m_on->table()->rowCount(), m_many.size());
    // The host lists files in its own order, so both sides are sorted first. A character cut by
    // the end of a block and decoded in halves would alter a name and show up here.
    QStringList listed = m_on->fileNames();
    listed.sort();
    QStringList expected = m_many;
    expected.sort();
    QCOMPARE(listed, expected);
    const int row = m_on->rowOf(m_many.at(1234));
    QCOMPARE(m_on->table()->item(row, 2)->text(), QStringLiteral("Абонент01234"));
    QCOMPARE(m_on->table()->item(row, 4)->text(), QStringLiteral("1234"));
}

// No rows; with the filter on, the reload switches it off.
void TestRecordingTable::emptyDirectory()
{
    QVERIFY(m_on->choose("/empty"));
    QPushButton *filter = m_on->button("filterButton");
    // Set before the reload, as the check below is that the reload itself clears it.
    filter->setChecked(true);
    QVERIFY(m_on->refresh());
    QCOMPARE(m_on->table()->rowCount(), 0);
    QVERIFY(!filter->isChecked());
}

void TestRecordingTable::failedListingKeepsRowsAndTheirDirectory_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::addRow("vanished since the start") << "vanished"
                                              << "No such file or directory";
    QTest::addRow("unreadable") << "unreadable"
                                << "Permission denied";
    QTest::addRow("refused channel") << "refused channel"
                                     << "сервер не передал его полностью";
}

// A listing that fails says why and changes nothing: the rows stay, the selector
// returns to their directory, and what acts on a row reaches that row's file.
void TestRecordingTable::failedListingKeepsRowsAndTheirDirectory()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QVERIFY(m_on->choose("/sizes"));
    QVERIFY(m_on->refresh());
    const QStringList rows = m_on->fileNames();
    QCOMPARE(rows.size(), 4);

    QFile unreadable(m_host.fixturePath() + "/examples");
    const QFile::Permissions permissions = unreadable.permissions();
    // Channels held here use up what the server grants on this session, so the next listing cannot
    // open one.
    std::vector<SshChannelPtr> held;
    QString item = QStringLiteral("/examples");
    if (fault == QLatin1String("vanished"))
        item = QStringLiteral("/vanished");
    else if (fault == QLatin1String("unreadable"))
        QVERIFY(unreadable.setPermissions({}));
    else
        m_on->onSession([&](SshSession &owner) { held = HostProbe::holdAllChannels(owner); });

    // The result is stored and the fault undone before anything is checked, because a failing
    // QVERIFY leaves the function at once and would pass the locked folder or the held channels on
    // to the next tests.
    const bool listed = m_on->choose(item) && m_on->refresh();
    unreadable.setPermissions(permissions);
    m_on->onSession([&](SshSession &) { held.clear(); });
    QVERIFY(!listed);
    const QString status = m_on->window().statusBar()->currentMessage();
    QVERIFY2(status.startsWith(QStringLiteral("Список записей не обновлён: ")) && status.contains(reason),
             qPrintable(status));
    // Names are compared and not only counted, as /examples would also give four rows.
    QCOMPARE(m_on->fileNames(), rows);
    QCOMPARE(m_on->directories()->currentData().toString(), QStringLiteral("/sizes"));
    QCOMPARE(m_on->window().rowsDirPath(), QStringLiteral("/ATS/VOICE/sizes/"));
    // The path of a selected row has to be built from the directory its rows came from, not from
    // the one that failed to load.
    m_on->table()->selectRow(0);
    QCOMPARE(m_on->window().selectedRecordingPaths(), QStringList{"/ATS/VOICE/sizes/" + rows.at(0)});
}

void TestRecordingTable::hostileDirectories_data()
{
    QTest::addColumn<QString>("directory");
    for (const QString &directory : hostileDirectoryNames())
        QTest::addRow("%s", qPrintable(directory)) << directory;
}

void TestRecordingTable::hostileDirectories()
{
    QFETCH(QString, directory);
    QVERIFY(m_on->choose(QLatin1Char('/') + directory));
    QVERIFY(m_on->refresh());
    QCOMPARE(m_on->fileNames(), QStringList{rootRecording});
    QCOMPARE(HostProbe::markers(m_host), QStringList());
}

void TestRecordingTable::sorting()
{
    // A window of its own has no sort column yet, so the first comparison sees the plain listing
    // order, the one find gives.
    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    QVERIFY(on.showAndWaitForFirstFill(m_host));
    QVERIFY(on.choose("/sorting"));
    const QStringList listed = hostOrder(m_host.fixturePath() + "/sorting", "f");
    QCOMPARE(on.fileNames(), listed);
    QTableWidget *table = on.table();
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), -1);

    // "Размер" by the size, which the text does not give: 20Kb before 100Kb.
    QCOMPARE(clickHeader(table, 1), 1);
    QCOMPARE(column(table, 1), (QStringList{"3Kb", "20Kb", "100Kb", "500Kb"}));

    // "Дата/Время" by time, which the text on screen does not give.
    QCOMPARE(clickHeader(table, 0), 0);
    QCOMPARE(on.fileNames(), (QStringList{"18_06_22-09_59_59_14_305.wav", "18_06_22-10_00_00_11_305.wav",
                                          "18_12_01-23_00_00_13_305.wav", "19_01_05-09_00_00_12_305.wav"}));

    // A refresh forgets the order: listing order, no indicator.
    {
        // The spy exists before the click, so a signal sent early is not missed.
        QSignalSpy refreshed(&on.window(), &QTDaraDorirav::tableRefreshed);
        QTest::mouseClick(on.button("refreshButton"), Qt::LeftButton);
        QVERIFY(refreshed.wait(20000));
    }
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), -1);
    QVERIFY(table->isSortingEnabled());
    QCOMPARE(on.fileNames(), listed);
}

// Every value shows whole, also in the playing row, which is drawn bold with a
// sign before its date.
void TestRecordingTable::columnsFitTheirLongestValue()
{
    QVERIFY(m_on->choose("/long"));
    QVERIFY(m_on->refresh());
    QTableWidget *table = m_on->table();
    QCOMPARE(table->rowCount(), 2);
    // Bold text is wider than plain, so the widths are measured with the font of the playing row.
    QFont bold = table->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    for (int row = 0; row < table->rowCount(); ++row) {
        // Column 0 is measured as the item delegate draws a QDateTime, in the locale's short
        // format; the item's own text() would give another string.
        const QString when =
            QLocale().toString(table->item(row, 0)->data(Qt::DisplayRole).toDateTime(), QLocale::ShortFormat);
        QVERIFY2(table->columnWidth(0) >= metrics.horizontalAdvance(when) + table->iconSize().width(),
                 qPrintable(when));
        for (int column = 1; column < table->columnCount(); ++column) {
            const QString text = table->item(row, column)->text();
            QVERIFY2(table->columnWidth(column) >= metrics.horizontalAdvance(text) + metrics.averageCharWidth(),
                     qPrintable(text));
        }
    }
}

// Ctrl+C: a tab-separated line per selected call, in the table's order.
void TestRecordingTable::callDetailsToClipboard()
{
    QVERIFY(m_on->choose("/examples"));
    QVERIFY(m_on->refresh());
    const QString full = QStringLiteral("18_06_22-14_05_33@125_201_305.wav");
    const QString conference = QStringLiteral("18_06_22-09_15_07_conf_305.wav");
    const int fullRow = m_on->rowOf(full);
    const int conferenceRow = m_on->rowOf(conference);
    QVERIFY(fullRow >= 0 && conferenceRow >= 0);
    // A selection left by an earlier test would add lines to the copied text.
    m_on->table()->clearSelection();
    m_on->clickRows({fullRow, conferenceRow});
    // Emptied first, so that text from before cannot make the comparison pass.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(m_on->table(), Qt::Key_C, Qt::ControlModifier);

    const QString day = QLocale().toString(QDate(2018, 6, 22), QLocale::ShortFormat);
    const QString fullLine = day + QStringLiteral("\t14:05:33\t125\t201\t305");
    const QString conferenceLine = day + QStringLiteral("\t09:15:07\t-\tconf\t305");
    // The row order follows the host's directory order, which is not fixed, so the expected text
    // is built from the rows actually found. Each line ends in a line feed, the last one too.
    const QString expected =
        fullRow < conferenceRow ? fullLine + '\n' + conferenceLine : conferenceLine + '\n' + fullLine;
    QCOMPARE(QGuiApplication::clipboard()->text(), expected + '\n');
}

// Another directory chosen while the rows of the one before still go in: the
// table ends showing the directory the selector names.
void TestRecordingTable::newestChoiceWinsOverAFill()
{
    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    QVERIFY(on.showAndWaitForFirstFill(m_host));
    QTableWidget *table = on.table();
    QComboBox *directories = on.directories();
    QSignalSpy refreshed(&on.window(), &QTDaraDorirav::tableRefreshed);
    const QMetaObject::Connection chooseMidFill = connect(table->model(), &QAbstractItemModel::rowsInserted, this, [&] {
        // As the user would: between two turns of the fill.
        if (table->rowCount() > 0 && table->rowCount() < m_many.size()) {
            // Without this, the first rows of /sizes would meet the condition as well, since 1 to
            // 4 is also below 3000, and the choice would be queued again.
            disconnect(chooseMidFill);
            // A zero timer makes the choice once control is back in the event loop, not inside the
            // rowsInserted signal while the model is changing.
            QTimer::singleShot(0, directories, [directories] {
                directories->setCurrentIndex(directories->findText(QStringLiteral("/sizes")));
            });
        }
    });
    directories->setCurrentIndex(directories->findText(QStringLiteral("/Много записей")));
    // More than one tableRefreshed may arrive, so the wait looks at the last one and also asks
    // that the window is idle.
    QTRY_VERIFY_WITH_TIMEOUT(!refreshed.isEmpty() && refreshed.last().first().toBool() && !on.window().isBusy(), 20000);
    disconnect(chooseMidFill);
    QCOMPARE(directories->currentText(), QStringLiteral("/sizes"));
    QCOMPARE(on.window().rowsDirPath(), QStringLiteral("/ATS/VOICE/sizes/"));
    QCOMPARE(table->rowCount(), 4);
    QVERIFY(on.fileNames().contains(QStringLiteral("18_06_22-14_05_33_11_305.wav")));
}

void TestRecordingTable::refusedChannels()
{
    // A separate connection, so that using up its channels leaves the shared window alone.
    TestConnection session(m_host);
    QVERIFY(session.isConnected());
    std::vector<SshChannelPtr> held;
    session.onSession([&](SshSession &owner) { held = HostProbe::holdAllChannels(owner); });
    // At least one channel must be held, or the pop_back() further down would have nothing to
    // release.
    QVERIFY(!held.empty() && held.size() < 100);

    std::unique_ptr<QTDaraDorirav> window;
    QByteArray traced;
    {
        StdoutCapture trace;
        window.reset(new QTDaraDorirav(&session.connection(), m_host.address()));
        // The spy can only be attached once the constructor has returned, so the test relies on
        // directoriesListed being sent from a later turn of the event loop.
        QSignalSpy listed(window.get(), &QTDaraDorirav::directoriesListed);
        QVERIFY(listed.wait(10000));
        QCOMPARE(listed.first().first().toBool(), false);
        QSignalSpy refreshed(window.get(), &QTDaraDorirav::tableRefreshed);
        window->refreshTable();
        QVERIFY(refreshed.wait(10000));
        QCOMPARE(refreshed.first().first().toBool(), false);
        traced = trace.take();
    }
    QCOMPARE(window->findChild<QComboBox *>("comboBoxPath")->count(), 0);
    // With no item in the selector the path is the base and a slash, which still names the root;
    // that is why a later refresh can list it.
    QCOMPARE(window->currentDirPath(), QStringLiteral("/ATS/VOICE/"));
    QCOMPARE(window->findChild<QTableWidget *>("tableWidget")->rowCount(), 0);
    // One line comes from the directory listing and one from the table refresh, both refused.
    QCOMPARE(traced, QByteArray("Ошибка создания канала ssh\nОшибка создания канала ssh\n"));

    // Once the host takes channels again, the root is listed.
    session.onSession([&](SshSession &) { held.pop_back(); });
    QSignalSpy refreshed(window.get(), &QTDaraDorirav::tableRefreshed);
    window->refreshTable();
    QVERIFY(refreshed.wait(10000));
    QCOMPARE(window->findChild<QTableWidget *>("tableWidget")->rowCount(), 1);
    // The window was built on a pointer to the session's connection, so it goes before the
    // channels are released and the session ends.
    window.reset();
    session.onSession([&](SshSession &) { held.clear(); });
}

void TestRecordingTable::unreadableRoot()
{
    QFile root(m_host.fixturePath());
    const QFile::Permissions permissions = root.permissions();
    QVERIFY(root.setPermissions({}));
    WindowOnHost on(m_host);
    // The permissions return right after the constructor, so the directory listing must have
    // failed by then. They are restored before the first check, which could leave the function.
    root.setPermissions(permissions);
    QVERIFY(on.isConnected());
    // Not even the root is offered, and the window says why.
    QCOMPARE(on.directoryItems(), QStringList());
    QString status = on.window().statusBar()->currentMessage();
    QVERIFY2(status.startsWith(QStringLiteral("Список каталогов не обновлён: "))
                 && status.contains("Permission denied"),
             qPrintable(status));
    // Locked a second time to see the table's own refresh fail, which reports "Список записей"
    // where the start reported "Список каталогов".
    QVERIFY(root.setPermissions({}));
    QVERIFY(!on.refresh());
    root.setPermissions(permissions);
    QCOMPARE(on.table()->rowCount(), 0);
    status = on.window().statusBar()->currentMessage();
    QVERIFY2(status.startsWith(QStringLiteral("Список записей не обновлён: ")) && status.contains("Permission denied"),
             qPrintable(status));
}

// Creates the QApplication that widgets and the clipboard need, then runs the slots. The moc
// output is included below because the class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(TestRecordingTable)
#include "tst_recordingtable.moc"
