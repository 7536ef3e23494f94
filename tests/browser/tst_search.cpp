// Search across every directory: what find is asked for, what the window finds
// on the exchange host, playing, copying and deleting what it found, and the
// dialog: typed dates, the criteria it keeps, its texts.
#include <QtTest>

#include <QCalendarWidget>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeView>

#include <fcntl.h>
#include <fnmatch.h>
#include <libssh2.h>
#include <sndfile.h>
#include <unistd.h>

#include "browser/search.h"
#include "browser/searchdialog.h"
#include "browser/statusline.h"
#include "filter/shellwildcard.h"
#include "ssh/remotename.h"
#include "tests/browser/hostprobe.h"
#include "tests/browser/windowonhost.h"
#include "tests/common/exchangehost.h"
#include "tests/player/recordings.h"

// Lets the enum be a column type for QTest::addColumn and QFETCH. The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(SearchCriteria::Side)

namespace {
// The directory as the host's paths name it; recordingPath and selectedRecordingPaths are compared
// with paths that begin with it.
const QString recordingsRoot = QStringLiteral("/ATS/VOICE");

// The recordings the criteria cases search, with their directories.
const QList<QPair<QString, QString>> casesFixture{
    {"/2018_12", "18_12_31-23_59_59@30_201_305.wav"},
    {"/2019_01", "19_01_01-00_00_01@5_305_201.wav"},
    {"/2019_01", "19_01_31-12_00_00_202_310.wav"},
    {"/2019_02", "19_02_01-08_30_00@120_conf_201.tiff"},
    {"/2019_02", "19_02_28-10_00_00@45_333_444.wav"},
    {"/", "17_06_15-10_00_00@60_2015_1201.wav"},
    // Not a recording the listing shows: never found.
    {"/2019_02", "19_02_01-08_30_00@120_201_201.txt"},
};

// A short mono recording; the length tells copies apart.
QByteArray recording(int frames)
{
    // At 8000 samples a second, 1600 frames last 0.2 seconds and take 3200 bytes of 16-bit
    // samples, besides the header.
    return Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, Recordings::tone(frames, 1));
}

// Does fnmatch, as find's -name does it in the C locale, match the name's bytes?
bool findMatches(const QString &pattern, const QString &name)
{
    // Both texts are turned back into the host's bytes first, so an escaped byte such as 0xff is
    // compared as that one byte.
    return fnmatch(remoteNameBytes(pattern).constData(), remoteNameBytes(name).constData(), 0) == 0;
}

// An empty list of patterns matches no name.
bool anyMatches(const QStringList &patterns, const QString &name)
{
    return std::any_of(patterns.begin(), patterns.end(),
                       [&name](const QString &pattern) { return findMatches(pattern, name); });
}

// The rows of the table as "directory|file name", sorted.
QStringList foundRows(const WindowOnHost &on)
{
    // Directory and name both come from the item in column 0, where they are kept as roles, and
    // not from the texts shown. As the result is sorted, callers have to sort what they expect
    // too.
    QStringList rows;
    for (int row = 0; row < on.table()->rowCount(); ++row) {
        const QTableWidgetItem *item = on.table()->item(row, 0);
        rows << item->data(QTDaraDorirav::directoryRole).toString() + QLatin1Char('|')
                    + item->data(Qt::UserRole).toString();
    }
    rows.sort();
    return rows;
}

// Opens the search dialog and fills it through its widgets; its OK button, or
// null.
QPushButton *fillSearchDialog(WindowOnHost &on, const SearchCriteria &criteria)
{
    // The click has to return while the dialog is still open, so that the code below can fill it
    // in. The wait of up to 5 seconds covers a dialog that appears a little later.
    QTest::mouseClick(on.button("searchButton"), Qt::LeftButton);
    auto *dialog = on.window().findChild<QDialog *>(QStringLiteral("searchDialog"));
    if (!dialog || !QTest::qWaitFor([dialog] { return dialog->isVisible(); }, 5000))
        return nullptr;
    auto *number = dialog->findChild<QLineEdit *>(QStringLiteral("searchNumberEdit"));
    // The dialog may open with the last search's number, and typed keys would be added to it.
    number->clear();
    QTest::keyClicks(number, criteria.number);
    // The enum's value is used as the item's index, so the order of the box and the order of the
    // enum have to agree.
    dialog->findChild<QComboBox *>(QStringLiteral("searchSideBox"))->setCurrentIndex(int(criteria.side));
    for (const auto &[edit, clear, date] : {std::make_tuple("searchFromDate", "searchFromClearButton", criteria.from),
                                            std::make_tuple("searchToDate", "searchToClearButton", criteria.to)}) {
        auto *dateEdit = dialog->findChild<QDateEdit *>(QLatin1String(edit));
        // An invalid date means no bound on that side, which the dialog reaches through its clear
        // button.
        if (date.isValid()) {
            dateEdit->setDate(date);
        } else {
            // A date first, so that the clear button has something to clear.
            dateEdit->setDate(QDate(2019, 1, 1));
            QTest::mouseClick(dialog->findChild<QToolButton *>(QLatin1String(clear)), Qt::LeftButton);
        }
    }
    dialog->findChild<QSpinBox *>(QStringLiteral("searchMinDurationBox"))->setValue(criteria.minDurationSeconds);
    return dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
}

// Searches through the dialog; whether the search ended with the table filled.
bool searchThroughDialog(WindowOnHost &on, const SearchCriteria &criteria)
{
    QPushButton *ok = fillSearchDialog(on, criteria);
    if (!ok)
        return false;
    // Set up before the click, so that a signal sent early is still recorded.
    QSignalSpy refreshed(&on.window(), &QTDaraDorirav::tableRefreshed);
    QTest::mouseClick(ok, Qt::LeftButton);
    // The signal's argument tells whether the table was filled. The wait comes first: if it times
    // out the list may be empty, and first() must not be called on it.
    const bool searched = refreshed.wait(20000) && refreshed.first().first().toBool();
    if (!searched)
        qWarning("the search did not fill the table: %s", qPrintable(on.window().statusBar()->currentMessage()));
    return searched;
}

// Types into a date edit as a user does: a click into its text, then the keys;
// over a date it shows, that date selected first.
void typeDate(QDateEdit *edit, const QString &text)
{
    // Five pixels from the left edge at half height is inside the text, away from the arrow that
    // opens the calendar.
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(5, edit->height() / 2));
    // With everything selected, the keys that follow replace the date shown instead of being mixed
    // into it.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
}

// The month its calendar opens on, as "yyyy-MM"; the calendar is closed again.
QString monthTheCalendarOpensOn(QDateEdit *edit)
{
    // The arrow is found by asking the style where a combo box of this size would have it, as a
    // date edit with a calendar is drawn like one. That keeps the click right under any style.
    QStyleOptionComboBox option;
    option.initFrom(edit);
    option.editable = true;
    option.subControls = QStyle::SC_All;
    const QRect arrow = edit->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, edit);
    QTest::mouseClick(edit, Qt::LeftButton, {}, arrow.center());
    QCalendarWidget *calendar = edit->calendarWidget();
    if (!calendar || !QTest::qWaitFor([calendar] { return calendar->isVisible(); }, 5000))
        return QStringLiteral("not opened");
    // The calendar reports its page as a year and a month, so the first day of that month is used
    // just to format them.
    const QString month = QDate(calendar->yearShown(), calendar->monthShown(), 1).toString(QStringLiteral("yyyy-MM"));
    // The calendar sits in a popup window of its own; hiding that window lets the next edit be
    // clicked.
    calendar->window()->hide();
    return month;
}

// The remaining criteria stay at their defaults, so the number alone decides the search.
SearchCriteria byNumber(const QString &number)
{
    SearchCriteria criteria;
    criteria.number = number;
    return criteria;
}
} // namespace

// One host serves all the tests, and a recording added by one of them stays there unless that test
// deletes it. Tests that compare rows therefore depend on the order of the slots or search for
// numbers of their own.
class TestSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    // The criteria cases search the fixture alone: they run before the tests that
    // add recordings of their own.
    void numberPatternPassesEveryMatch_data();
    void numberPatternPassesEveryMatch();
    void datePatternsPickTheRange_data();
    void datePatternsPickTheRange();
    void findsByCriteria_data();
    void findsByCriteria();
    void typedDateIsSearched_data();
    void typedDateIsSearched();
    void hostSendsOnlyCandidates();
    void hostileNamesAndNumbers();
    // Adds a recording dated 01.03.2019 that stays on the host. The open-ended searches from
    // 01.02.2019 in the tests above would find it too, so this test has to come after them.
    void refreshRepeatsAndAFolderLeaves();
    void cancelKeepsTheRowsShown();
    void actsOnRowsOfTwoFolders_data();
    void actsOnRowsOfTwoFolders();
    void lastCriteriaAreOffered_data();
    void lastCriteriaAreOffered();
    void sidesAreNamedAsInTheTable();
    void numberHintIsShownWhole();

private:
    // Null when the window did not connect or its table was not filled for the first time; the
    // tests check that before using it.
    std::unique_ptr<WindowOnHost> openWindow();

    ExchangeHost m_host;
};

void TestSearch::initTestCase()
{
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
    // addFile gets a path without the leading slash: "/2018_12" becomes "2018_12/" before the
    // name, while "/" becomes nothing and leaves the file at the top.
    for (const auto &[directory, name] : casesFixture)
        QVERIFY(m_host.addFile(
            directory.mid(1) + (directory == QLatin1String("/") ? QString() : QStringLiteral("/")) + name, "x"));
}

void TestSearch::init()
{
    // Runs before each test and each data row, so anything a hostile name or number managed to run
    // in the case before is reported here.
    QCOMPARE(HostProbe::markers(m_host), QStringList());
    // Each test starts as the first search does.
    QSettings().remove(SearchDialog::settingsGroup());
}

// QVERIFY returns without a value and so cannot be used in a function that returns a pointer;
// failures are handed back as null instead.
std::unique_ptr<WindowOnHost> TestSearch::openWindow()
{
    std::unique_ptr<WindowOnHost> on(new WindowOnHost(m_host));
    if (!on->isConnected() || !on->showAndWaitForFirstFill(m_host))
        return nullptr;
    return on;
}

void TestSearch::numberPatternPassesEveryMatch_data()
{
    QTest::addColumn<QString>("wildcard");
    QTest::addColumn<QString>("number");
    // The wildcard may match anywhere in the number: 201 lies in the middle of 12015.
    QTest::addRow("digits") << "201"
                            << "12015";
    // In the C locale a question mark matches one byte, but this character takes two. A pattern
    // that passed the question mark on unchanged would lose the name.
    QTest::addRow("question mark on a two-byte character") << "1?2" << QStringLiteral("1\u00e92");
    QTest::addRow("set of digits") << "3[0-1]5"
                                   << "305";
    QTest::addRow("negated set on a two-byte character") << "3[!0-9]5" << QStringLiteral("3\u04145");
    QTest::addRow("caret negation") << "3[^0-4]"
                                    << "39";
    // The comparison by fnmatch is case-sensitive here, so the pattern itself has to leave room
    // for the other case.
    QTest::addRow("letters in another case") << "CONF"
                                             << "conf";
    // The Kelvin sign is not an ASCII letter and takes three bytes, so a set holding just k and K
    // would miss it.
    QTest::addRow("Kelvin sign folds to k") << "k1" << QStringLiteral("\u212a1");
    QTest::addRow("Cyrillic in another case")
        << QStringLiteral("\u0414\u0415\u0416") << QStringLiteral("\u0434\u0435\u0436");
    QTest::addRow("byte that is not UTF-8") << "2*1"
                                            << remoteNameFromBytes("2\xff"
                                                                   "1");
    // For fnmatch a backslash escapes the character after it, while in the user's wildcard it is
    // an ordinary character.
    QTest::addRow("backslash stands for itself") << "1\\2"
                                                 << "1\\2";
    // A closing bracket right after the opening one belongs to the set, so this set holds "]" and
    // "1".
    QTest::addRow("bracket first in a set") << "[]1]2"
                                            << "]2";
    QTest::addRow("shell text") << "$(touch x)'"
                                << "$(touch x)'";
}

// Whatever number the local rule finds, find's -name test lets the name through.
void TestSearch::numberPatternPassesEveryMatch()
{
    QFETCH(QString, wildcard);
    QFETCH(QString, number);
    // Makes sure the row is a fair one: the local rule has to accept the number before the host's
    // pattern is held to it.
    QVERIFY(ShellWildcard(wildcard).matchesPartOf(remoteNameForDisplay(number)));
    const QString name = QStringLiteral("18_06_22-14_05_33@1_") + number + QStringLiteral("_305.wav");
    const QString pattern = numberNamePattern(wildcard);
    // An empty pattern stands for no test of the name at all, and then no match can be lost.
    QVERIFY2(pattern.isEmpty() || findMatches(pattern, name), qPrintable(pattern));
    // The pattern becomes part of a shell command, so neither a single quote nor a dollar sign may
    // be left in it, even when the wildcard has them.
    QVERIFY(!pattern.contains(QLatin1Char('\'')) && !pattern.contains(QLatin1Char('$')));
}

void TestSearch::datePatternsPickTheRange_data()
{
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addRow("one day") << QDate(2019, 1, 31) << QDate(2019, 1, 31);
    QTest::addRow("month boundary") << QDate(2019, 1, 28) << QDate(2019, 2, 3);
    QTest::addRow("year boundary") << QDate(2018, 12, 30) << QDate(2019, 1, 2);
    QTest::addRow("leap February") << QDate(2020, 2, 9) << QDate(2020, 3, 1);
    QTest::addRow("years and months") << QDate(2017, 11, 19) << QDate(2021, 2, 11);
    QTest::addRow("open start") << QDate() << QDate(2018, 6, 20);
    QTest::addRow("open end") << QDate(2018, 6, 20) << QDate();
    // Names carry two digits for the year. A start in 1990 lies before the first day they can
    // express, so 1 to 10 January 2000 have to pass.
    QTest::addRow("before the names' years") << QDate(1990, 1, 1) << QDate(2000, 1, 10);
    // The mirror case at the other end: 30 and 31 December 2099 pass, although the range runs on
    // to 2150.
    QTest::addRow("after the names' years") << QDate(2099, 12, 30) << QDate(2150, 1, 1);
    // No day is both on or after the start and on or before the end, so every name tried has to be
    // refused.
    QTest::addRow("reversed") << QDate(2019, 2, 1) << QDate(2019, 1, 1);
}

// A name in the fixed date form gets through exactly when its date is in range.
void TestSearch::datePatternsPickTheRange()
{
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    const QStringList patterns = dateNamePatterns(from, to);
    // The longest closed range of the rows, 19.11.2017 to 11.02.2021, has 1181 days. One pattern
    // for each day would break this bound, so whole months and years have to be covered together.
    QVERIFY2(patterns.size() <= 200, qPrintable(QString::number(patterns.size())));
    QList<QDate> days;
    // Three stretches of days are tried: the start of 2000, October 2017 to March 2021 around the
    // ordinary rows, and the end of 2099. Together they have days on both sides of each bound that
    // falls within the names' years.
    for (QDate day(2000, 1, 1); day <= QDate(2000, 1, 20); day = day.addDays(1))
        days << day;
    for (QDate day(2017, 10, 1); day <= QDate(2021, 3, 31); day = day.addDays(1))
        days << day;
    for (QDate day(2099, 12, 20); day <= QDate(2099, 12, 31); day = day.addDays(1))
        days << day;
    for (const QDate &day : qAsConst(days)) {
        // QDate replaces only d, M and y in a format, and the fixed rest of this name has none of
        // them, so it comes out unchanged.
        const QString name = day.toString(QStringLiteral("yy_MM_dd-10_00_00@1_201_305.wav"));
        const bool inRange = (!from.isValid() || from <= day) && (!to.isValid() || day <= to);
        // Compared as equal and not just as implied: a pattern that lets a day outside the range
        // through fails as well.
        QVERIFY2(anyMatches(patterns, name) == inRange, qPrintable(name));
    }
}

// Each row gives the criteria, the rows expected as "directory|file name" and the status text,
// whose Russian word forms change with the counts.
void TestSearch::findsByCriteria_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<SearchCriteria::Side>("side");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<int>("minDuration");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QString>("status");
    using Side = SearchCriteria::Side;
    const QString y1812 = QStringLiteral("/2018_12|18_12_31-23_59_59@30_201_305.wav");
    const QString y1901 = QStringLiteral("/2019_01|19_01_01-00_00_01@5_305_201.wav");
    const QString y1931 = QStringLiteral("/2019_01|19_01_31-12_00_00_202_310.wav");
    const QString y1902 = QStringLiteral("/2019_02|19_02_01-08_30_00@120_conf_201.tiff");
    const QString y1928 = QStringLiteral("/2019_02|19_02_28-10_00_00@45_333_444.wav");
    const QString root = QStringLiteral("/|17_06_15-10_00_00@60_2015_1201.wav");
    const QDate none;
    // The number matches any part of A or B, as the filter's pattern does.
    QTest::addRow("by A") << "201" << Side::A << none << none << 0 << QStringList{root, y1812}
                          << "Найдено 2 записи в 2 каталогах";
    // The root recording counts because its B, 1201, contains 201; the one from 2018 has 201 as A
    // and is left out.
    QTest::addRow("by B") << "201" << Side::B << none << none << 0 << QStringList{root, y1901, y1902}
                          << "Найдено 3 записи в 3 каталогах";
    QTest::addRow("by either") << "201" << Side::Either << none << none << 0 << QStringList{root, y1812, y1901, y1902}
                               << "Найдено 4 записи в 4 каталогах";
    // Any one character may follow 20: this finds 201, 202 and the 201 inside 2015.
    QTest::addRow("question mark") << "20?" << Side::A << none << none << 0 << QStringList{root, y1812, y1931}
                                   << "Найдено 3 записи в 3 каталогах";
    // The set matches 30 in 305 and 31 in 310. Two of the three recordings share /2019_01, hence
    // two directories.
    QTest::addRow("set") << "3[01]" << Side::Either << none << none << 0 << QStringList{y1812, y1901, y1931}
                         << "Найдено 3 записи в 2 каталогах";
    // 2015 is the one A with a 2 and a 5 somewhere after it.
    QTest::addRow("star") << "2*5" << Side::A << none << none << 0 << QStringList{root}
                          << "Найдена 1 запись в 1 каталоге";
    QTest::addRow("letters in another case")
        << "CONF" << Side::A << none << none << 0 << QStringList{y1902} << "Найдена 1 запись в 1 каталоге";
    QTest::addRow("month boundary") << "" << Side::Either << QDate(2019, 1, 31) << QDate(2019, 2, 1) << 0
                                    << QStringList{y1931, y1902} << "Найдено 2 записи в 2 каталогах";
    QTest::addRow("year boundary") << "" << Side::Either << QDate(2018, 12, 31) << QDate(2019, 1, 1) << 0
                                   << QStringList{y1812, y1901} << "Найдено 2 записи в 2 каталогах";
    QTest::addRow("open start") << "" << Side::Either << none << QDate(2018, 12, 31) << 0 << QStringList{root, y1812}
                                << "Найдено 2 записи в 2 каталогах";
    // The start day itself counts. Both recordings lie in /2019_02, so two records come from one
    // directory.
    QTest::addRow("open end") << "" << Side::Either << QDate(2019, 2, 1) << none << 0 << QStringList{y1902, y1928}
                              << "Найдено 2 записи в 1 каталоге";
    // The bound is inclusive, as the recording of 45 seconds is found. The one whose name gives no
    // duration is left out.
    QTest::addRow("minimum duration") << "" << Side::Either << none << none << 45 << QStringList{root, y1902, y1928}
                                      << "Найдено 3 записи в 2 каталогах";
    // Each criterion removes something: the start date drops the recordings of 2017 and 2018, and
    // the minimum of 10 drops the one of 5 seconds.
    QTest::addRow("all together") << "201" << Side::Either << QDate(2019, 1, 1) << none << 10 << QStringList{y1902}
                                  << "Найдена 1 запись в 1 каталоге";
    QTest::addRow("nothing matches") << "999999" << Side::Either << none << none << 0 << QStringList()
                                     << "Найдено 0 записей";
    // Without its closing bracket the set matches nothing, although 20 occurs in several of the
    // numbers.
    QTest::addRow("unclosed set") << "[20" << Side::Either << none << none << 0 << QStringList() << "Найдено 0 записей";
}

// Each case through the dialog: the rows found, each with its directory in the
// «Каталог» column, and the status line's count.
void TestSearch::findsByCriteria()
{
    QFETCH(QString, number);
    QFETCH(SearchCriteria::Side, side);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(int, minDuration);
    QFETCH(QStringList, found);
    QFETCH(QString, status);
    // foundRows sorts its rows, so the expected ones have to be in the same order.
    found.sort();

    const auto on = openWindow();
    QVERIFY(on);
    QTableWidget *table = on->table();
    // Columns count from 0, so a count equal to directoryColumn means that this column is not
    // there yet. After the search there is one column more.
    QCOMPARE(table->columnCount(), QTDaraDorirav::directoryColumn);
    SearchCriteria criteria;
    criteria.number = number;
    criteria.side = side;
    criteria.from = from;
    criteria.to = to;
    criteria.minDurationSeconds = minDuration;
    QVERIFY(searchThroughDialog(*on, criteria));

    QCOMPARE(foundRows(*on), found);
    QCOMPARE(on->window().statusBar()->currentMessage(), status);
    QCOMPARE(on->directories()->currentText(), QStringLiteral("Результаты поиска"));
    QCOMPARE(table->columnCount(), QTDaraDorirav::directoryColumn + 1);
    QCOMPARE(table->horizontalHeaderItem(QTDaraDorirav::directoryColumn)->text(), QStringLiteral("Каталог"));
    for (int row = 0; row < table->rowCount(); ++row)
        QCOMPARE(table->item(row, QTDaraDorirav::directoryColumn)->text(),
                 table->item(row, 0)->data(QTDaraDorirav::directoryRole).toString());
}

// find itself drops what cannot match: for one number, only the names holding it
// come over the link.
void TestSearch::hostSendsOnlyCandidates()
{
    SearchCriteria criteria = byNumber(QStringLiteral("444"));
    QByteArray output;
    QCOMPARE(ExchangeHost::run(searchCommand(m_host.fixturePath() + QLatin1Char('/'), criteria), &output), 0);
    // Each path found ends with a zero byte, so counting those bytes counts the files even if a
    // name has a line feed in it.
    QCOMPARE(output.count('\0'), 1);
    QVERIFY(output.endsWith(QByteArray("2019_02/19_02_28-10_00_00@45_333_444.wav") + '\0'));

    criteria = SearchCriteria();
    criteria.from = QDate(2019, 1, 2);
    criteria.to = QDate(2019, 2, 27);
    QCOMPARE(ExchangeHost::run(searchCommand(m_host.fixturePath() + QLatin1Char('/'), criteria), &output), 0);
    // The recordings of 31 January and 1 February are left. Those of 1 January and 28 February
    // miss the range by one day each, and the .txt file of 1 February is no recording.
    QCOMPARE(output.count('\0'), 2);
}

// Directories and names that quotes, spaces, line feeds and bytes that are not
// UTF-8 make hostile: found as the listing shows them, nothing of them run; and
// a number made of shell text finds nothing and runs nothing either.
void TestSearch::hostileNamesAndNumbers()
{
    // ${IFS} stands for a space in a shell, so these names hold commands with arguments without
    // having a space themselves. Each number contains 901, which the search below looks for.
    const QList<QPair<QByteArray, QByteArray>> listed{
        {"it's here", "20_03_01-10_00_00@1_$(touch${IFS}pwned-subst)901_305.wav"},
        {"sp ace", "20_03_01-10_00_00@1_`touch${IFS}pwned-back`901_305.wav"},
        {"odd\xff", "20_03_01-10_00_00@1_2\xff"
                    "901_305.wav"},
    };
    // The listing's find does not match a path through a line feed: that
    // directory shows no rows, in the search neither.
    const QList<QPair<QByteArray, QByteArray>> unlisted{
        {"line\nfeed", "20_03_01-10_00_00@1_';touch${IFS}pwned-quote;'901_305.wav"},
        {"sp ace", "20_03_01-10_00_00@1_x 901_305.wav"},
        {"line\nfeed", "20_03_01-10_00_00@1_x\n901_305.wav"},
    };
    QStringList expected;
    // The listed names come first, so an index below listed.size() marks a file that has to be
    // found.
    const QList<QPair<QByteArray, QByteArray>> all = listed + unlisted;
    for (int i = 0; i < all.size(); ++i) {
        const auto &[directory, name] = all.at(i);
        const QByteArray folder = QFile::encodeName(m_host.fixturePath()) + '/' + directory;
        // Two directories occur twice in the list, so one that already exists is no error.
        QVERIFY(::mkdir(folder.constData(), 0755) == 0 || errno == EEXIST);
        // Plain system calls take the names as bytes, so 0xff and the line feed reach the disk
        // exactly as written.
        const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        if (i < listed.size())
            expected << QLatin1Char('/') + remoteNameFromBytes(directory) + QLatin1Char('|')
                            + remoteNameFromBytes(name);
    }
    QCOMPARE(ExchangeHost::run(QStringLiteral("chown -R 4242 '%1'").arg(m_host.fixturePath())), 0);
    expected.sort();

    const auto on = openWindow();
    QVERIFY(on);
    QVERIFY(searchThroughDialog(*on, byNumber(QStringLiteral("901"))));
    QCOMPARE(foundRows(*on), expected);
    QCOMPARE(HostProbe::markers(m_host), QStringList());
    // What each directory's own listing shows.
    QStringList listedRows;
    // Goes through the directories one by one in the selector. The one with a line feed has to be
    // selectable as well, though it adds no rows.
    for (const QByteArray &directory :
         {QByteArray("it's here"), QByteArray("sp ace"), QByteArray("line\nfeed"), QByteArray("odd\xff")}) {
        const QString item = QLatin1Char('/') + remoteNameFromBytes(directory);
        QVERIFY(on->choose(item));
        for (const QString &name : on->fileNames())
            listedRows << item + QLatin1Char('|') + name;
    }
    listedRows.sort();
    // Search and listing have to agree on which names are shown and on how they are written.
    QCOMPARE(listedRows, expected);
    // Choosing the directories has replaced the results, so they are searched again before they
    // are deleted.
    QVERIFY(searchThroughDialog(*on, byNumber(QStringLiteral("901"))));

    // Each found file is the very one on the host: deleting them all leaves only
    // the names the listing does not show.
    on->table()->selectAll();
    QVERIFY(on->deleteSelected());
    for (int i = 0; i < all.size(); ++i) {
        const QByteArray path =
            QFile::encodeName(m_host.fixturePath()) + '/' + all.at(i).first + '/' + all.at(i).second;
        // The first three files have to be gone and the last three still there. A name turned into
        // the wrong bytes would leave its file behind.
        QCOMPARE(::access(path.constData(), F_OK) == 0, i >= listed.size());
    }
    QCOMPARE(on->table()->rowCount(), 0);

    // Each number tries another way out of a command line: substitution, single quotes, backquotes
    // and double quotes. The search itself still has to succeed and find nothing.
    for (const QString &number : {QStringLiteral("$(touch pwned-number)"), QStringLiteral("';touch pwned-quoted;'"),
                                  QStringLiteral("`touch pwned-back2`"), QStringLiteral("\"; touch pwned-dq\"")}) {
        QVERIFY(searchThroughDialog(*on, byNumber(number)));
        // Past what the deletion said for a while.
        QTRY_COMPARE_WITH_TIMEOUT(on->window().statusBar()->currentMessage(), QStringLiteral("Найдено 0 записей"),
                                  2 * StatusLine::passingMs);
    }
    QCOMPARE(HostProbe::markers(m_host), QStringList());
}

// Refresh searches again, with what the host has now; choosing a directory leaves
// the results for its rows.
void TestSearch::refreshRepeatsAndAFolderLeaves()
{
    const auto on = openWindow();
    QVERIFY(on);
    QVERIFY(searchThroughDialog(*on, byNumber(QStringLiteral("333"))));
    QCOMPARE(foundRows(*on), QStringList{"/2019_02|19_02_28-10_00_00@45_333_444.wav"});

    // Added while the results are on screen, so it can appear only if the refresh asks the host
    // again.
    QVERIFY(m_host.addFile(QStringLiteral("2019_03/19_03_01-10_00_00_333_555.wav"), "x"));
    QSignalSpy refreshed(&on->window(), &QTDaraDorirav::tableRefreshed);
    QTest::mouseClick(on->button("refreshButton"), Qt::LeftButton);
    QVERIFY(refreshed.wait(20000));
    QVERIFY(refreshed.first().first().toBool());
    QCOMPARE(foundRows(*on),
             (QStringList{"/2019_02|19_02_28-10_00_00@45_333_444.wav", "/2019_03|19_03_01-10_00_00_333_555.wav"}));
    QCOMPARE(on->directories()->currentText(), QStringLiteral("Результаты поиска"));
    // The refresh brings the selector up to date as well, with the directory that was just
    // created.
    QVERIFY(on->directoryItems().contains(QStringLiteral("/2019_03")));

    QVERIFY(on->choose(QStringLiteral("/2019_01")));
    QCOMPARE(on->fileNames().size(), 2);
    QCOMPARE(on->table()->columnCount(), QTDaraDorirav::directoryColumn);
    // The entry for the results goes away with them; findText gives -1 for a text that is not in
    // the list.
    QCOMPARE(on->directories()->findText(QStringLiteral("Результаты поиска")), -1);
    // The path has to follow the chosen directory again, not the one a result row carried.
    QCOMPARE(on->window().recordingPath(0), QStringLiteral("/ATS/VOICE/2019_01/") + on->fileNames().at(0));
}

// «Отмена» ends a search that the host is slow with at once: the directory's rows
// stay, and so does the selector's choice.
void TestSearch::cancelKeepsTheRowsShown()
{
    const auto on = openWindow();
    QVERIFY(on);
    // A directory other than the first one shown, so that returning to the wrong choice after the
    // cancel would be noticed.
    QVERIFY(on->choose(QStringLiteral("/2019_01")));
    const QStringList shown = on->fileNames();
    QCOMPARE(shown.size(), 2);

    // The host's find, slow to answer for a search over every directory.
    QFile slowFind(m_host.stateDir() + QStringLiteral("/bin/find"));
    QVERIFY(slowFind.open(QIODevice::WriteOnly));
    // The script relies on the host finding it before /usr/bin/find. It delays just the commands
    // with "-maxdepth 2" and hands everything on to the real find, so other listings keep their
    // speed.
    slowFind.write("#!/bin/sh\ncase \"$*\" in *'-maxdepth 2'*) sleep 20 ;; esac\nexec /usr/bin/find \"$@\"\n");
    // Closing writes out what is still buffered, so the host does not run half a script.
    slowFind.close();
    QVERIFY(slowFind.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                    | QFileDevice::ExeOther));
    QPushButton *ok = fillSearchDialog(*on, byNumber(QStringLiteral("201")));
    QVERIFY(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    auto *cancel = on->window().findChild<QPushButton *>(QStringLiteral("cancelWorkButton"));
    // The button appearing shows that the search is under way; a cancel before that would test
    // nothing.
    QTRY_VERIFY_WITH_TIMEOUT(cancel->isVisible(), 5000);
    QCOMPARE(on->directories()->currentText(), QStringLiteral("Результаты поиска"));

    QSignalSpy refreshed(&on->window(), &QTDaraDorirav::tableRefreshed);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The end has to come within 5 seconds although the host's find sleeps for 20, so the cancel
    // cannot be waiting for the host.
    QTRY_COMPARE_WITH_TIMEOUT(refreshed.size(), 1, 5000);
    // Removed before the comparisons, since a failed one leaves the function at once and the tests
    // after it would meet the slow find.
    QVERIFY(slowFind.remove());
    QCOMPARE(refreshed.first().first().toBool(), false);
    QCOMPARE(on->fileNames(), shown);
    QCOMPARE(on->directories()->currentData().toString(), QStringLiteral("/2019_01"));
    QCOMPARE(on->directories()->findText(QStringLiteral("Результаты поиска")), -1);
    QCOMPARE(on->table()->columnCount(), QTDaraDorirav::directoryColumn);
    QVERIFY(!on->window().isBusy());
}

void TestSearch::actsOnRowsOfTwoFolders_data()
{
    QTest::addColumn<QString>("action");
    // Each action is a data row of its own, so it gets a new window and its own files.
    for (const char *action : {"play", "copy", "delete", "clipboard"})
        QTest::addRow("%s", action) << QString::fromLatin1(action);
}

// Two rows from two folders chosen out of three results, one of which has the
// same name as a chosen one: each action reaches exactly the chosen files.
void TestSearch::actsOnRowsOfTwoFolders()
{
    QFETCH(QString, action);
    // Numbers of this action's own, so that the other actions' files stay out.
    const int tag = QStringList{"play", "copy", "delete", "clipboard"}.indexOf(action) + 1;
    const QString north = QStringLiteral("acts_%1_north").arg(action);
    const QString south = QStringLiteral("acts_%1_south").arg(action);
    // For "play" the tag is 1, which gives the numbers 711 in the shared name and 712 in the
    // other; for "copy" they are 721 and 722.
    const QString shared = QStringLiteral("21_05_01-10_00_00@1_7%1_880.wav").arg(tag * 10 + 1);
    const QString own = QStringLiteral("21_05_02-10_00_00@1_7%1_880.wav").arg(tag * 10 + 2);
    // The lengths differ, 1600, 800 and 400 frames, so the content tells which of two files with
    // the same name was taken.
    QVERIFY(m_host.addFile(north + QLatin1Char('/') + shared, recording(1600)));
    QVERIFY(m_host.addFile(south + QLatin1Char('/') + shared, recording(800)));
    QVERIFY(m_host.addFile(south + QLatin1Char('/') + own, recording(400)));

    const auto on = openWindow();
    QVERIFY(on);
    // For tag 1 this is 71[12], which matches 711 and 712 but none of the other actions' numbers.
    SearchCriteria criteria = byNumber(QStringLiteral("7%1[12]").arg(tag));
    criteria.side = SearchCriteria::Side::A;
    criteria.from = QDate(2021, 5, 1);
    criteria.to = QDate(2021, 5, 2);
    QVERIFY(searchThroughDialog(*on, criteria));
    QCOMPARE(on->table()->rowCount(), 3);
    int northRow = -1;
    int southOwnRow = -1;
    // The rows are told apart by their full paths, because the file name alone fits two of them.
    for (int row = 0; row < 3; ++row) {
        const QString path = on->window().recordingPath(row);
        if (path == recordingsRoot + QLatin1Char('/') + north + QLatin1Char('/') + shared)
            northRow = row;
        if (path == recordingsRoot + QLatin1Char('/') + south + QLatin1Char('/') + own)
            southOwnRow = row;
    }
    QVERIFY(northRow >= 0 && southOwnRow >= 0);
    on->clickRows({northRow, southOwnRow});
    // The order matters here: the comparison below and the one of the files played both expect the
    // northern recording first.
    const QStringList chosen{recordingsRoot + QLatin1Char('/') + north + QLatin1Char('/') + shared,
                             recordingsRoot + QLatin1Char('/') + south + QLatin1Char('/') + own};
    QCOMPARE(on->window().selectedRecordingPaths(), chosen);

    if (action == QLatin1String("play")) {
        QStringList played;
        // Connected before the click, so that the message for the first file is not missed.
        // section() drops the two words in front and the last word, which leaves the path.
        connect(on->window().statusBar(), &QStatusBar::messageChanged, this, [&played](const QString &text) {
            if (text.startsWith(QStringLiteral("Проигрывается файл: ")))
                played << text.section(QLatin1Char(' '), 2, -2);
        });
        QTest::mouseClick(on->button("playButton"), Qt::LeftButton);
        // The button stays checked while the recordings play, so it is first awaited as checked
        // and then as released after the last one.
        QTRY_VERIFY_WITH_TIMEOUT(on->button("playButton")->isChecked(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!on->button("playButton")->isChecked(), 20000);
        QCOMPARE(played, chosen);
    } else if (action == QLatin1String("copy")) {
        QTemporaryDir destination;
        auto *tree = on->window().findChild<QTreeView *>(QStringLiteral("treeView"));
        tree->setCurrentIndex(qobject_cast<QFileSystemModel *>(tree->model())->index(destination.path()));
        QTest::mouseClick(on->button("copyButton"), Qt::LeftButton);
        // entryList sorts by name, so the recording of 1 May comes before that of 2 May.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(destination.path()).entryList(QDir::Files), (QStringList{shared, own}), 20000);
        QFile copied(destination.filePath(shared));
        // A file can be in the folder before it is complete, so its size is awaited before its
        // content is read.
        QTRY_COMPARE_WITH_TIMEOUT(copied.size(), qint64(recording(1600).size()), 20000);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        // The shared name exists in both folders; only the northern file has 1600 frames.
        QCOMPARE(copied.readAll(), recording(1600));
    } else if (action == QLatin1String("clipboard")) {
        // Each line ends with its row's directory.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(on->table(), Qt::Key_C, Qt::ControlModifier);
        const QStringList lines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QStringList directories;
        for (const QString &line : lines) {
            // Six fields joined by tabs, the last of them the directory.
            QCOMPARE(line.split(QLatin1Char('\t')).size(), 6);
            directories << line.section(QLatin1Char('\t'), -1);
        }
        directories.sort();
        QCOMPARE(directories, (QStringList{QLatin1Char('/') + north, QLatin1Char('/') + south}));
    } else {
        QVERIFY(on->deleteSelected());
        QVERIFY(!m_host.exists(north + QLatin1Char('/') + shared));
        QVERIFY(!m_host.exists(south + QLatin1Char('/') + own));
        // Has the same name as a deleted file but was not chosen: a deletion that went by name
        // alone would have taken it too.
        QVERIFY(m_host.exists(south + QLatin1Char('/') + shared));
        // The refresh after the deletion searched again.
        QCOMPARE(foundRows(*on), QStringList{QLatin1Char('/') + south + QLatin1Char('|') + shared});
        QCOMPARE(on->directories()->currentText(), QStringLiteral("Результаты поиска"));
    }
}

void TestSearch::typedDateIsSearched_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("overDates");
    QTest::addColumn<bool>("enter");
    QTest::addColumn<QStringList>("found");
    const QString y1812 = QStringLiteral("/2018_12|18_12_31-23_59_59@30_201_305.wav");
    const QString y1931 = QStringLiteral("/2019_01|19_01_31-12_00_00_202_310.wav");
    const QString y1902 = QStringLiteral("/2019_02|19_02_01-08_30_00@120_conf_201.tiff");
    const QString y1928 = QStringLiteral("/2019_02|19_02_28-10_00_00@45_333_444.wav");
    const QString root = QStringLiteral("/|17_06_15-10_00_00@60_2015_1201.wav");
    // An empty text: the edit is left without a bound. The edits are typed into
    // empty, or over the dates a search before left in them.
    const QString none, feb1 = QStringLiteral("01.02.2019"), dec31 = QStringLiteral("31.12.2018"),
                        jan31 = QStringLiteral("31.01.2019");
    QTest::addRow("start into an empty edit, then OK") << feb1 << none << false << false << QStringList{y1902, y1928};
    QTest::addRow("start over a date, then OK") << feb1 << none << true << false << QStringList{y1902, y1928};
    QTest::addRow("end into an empty edit, then Enter") << none << dec31 << false << true << QStringList{root, y1812};
    QTest::addRow("end over a date, then Enter") << none << dec31 << true << true << QStringList{root, y1812};
    QTest::addRow("both into empty edits, then Enter") << jan31 << feb1 << false << true << QStringList{y1931, y1902};
    QTest::addRow("both over dates, then OK") << jan31 << feb1 << true << false << QStringList{y1931, y1902};
    // Day and month of one digit, or no dots.
    QTest::addRow("short form") << QStringLiteral("1.2.2019") << none << false << false << QStringList{y1902, y1928};
    // Typed without dots, this means 31.12.2018.
    QTest::addRow("digits alone") << none << QStringLiteral("31122018") << true << true << QStringList{root, y1812};
}

// A date typed into an edit is the one searched with, however the dialog is
// answered.
void TestSearch::typedDateIsSearched()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, overDates);
    QFETCH(bool, enter);
    QFETCH(QStringList, found);
    found.sort();

    const auto on = openWindow();
    QVERIFY(on);
    SearchCriteria before;
    if (overDates) {
        // Wide bounds that give other rows than the typed ones. If a typed start of 01.02.2019
        // were ignored, the recordings of December 2018 and January 2019 would turn up as well.
        before.from = QDate(2018, 1, 1);
        before.to = QDate(2020, 1, 1);
    }
    QPushButton *ok = fillSearchDialog(*on, before);
    QVERIFY(ok);
    auto *dialog = on->window().findChild<SearchDialog *>();
    for (const auto &[name, clear, text] : {std::make_tuple("searchFromDate", "searchFromClearButton", from),
                                            std::make_tuple("searchToDate", "searchToClearButton", to)}) {
        // Fields without a text are cleared even after earlier dates were filled in, so that side
        // is searched without a bound.
        if (text.isEmpty())
            QTest::mouseClick(dialog->findChild<QToolButton *>(QLatin1String(clear)), Qt::LeftButton);
        else
            typeDate(dialog->findChild<QDateEdit *>(QLatin1String(name)), text);
    }
    QSignalSpy refreshed(&on->window(), &QTDaraDorirav::tableRefreshed);
    // Return goes to whichever widget has the focus, often the edit just typed into, so its text
    // has to be taken over before the dialog closes.
    if (enter)
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
    else
        QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(refreshed.wait(20000));
    QCOMPARE(foundRows(*on), found);
    // Reads the typed text on its own, in the dotted form or as eight digits. An empty text fits
    // neither and gives an invalid date, which is how the criteria say "no bound".
    const auto dateOf = [](const QString &text) {
        for (const char *format : {"d.M.yyyy", "ddMMyyyy"})
            if (const QDate date = QDate::fromString(text, QLatin1String(format)); date.isValid())
                return date;
        return QDate();
    };
    // The dialog still exists after it was accepted, and its criteria have to be the dates typed.
    QCOMPARE(dialog->criteria().from, dateOf(from));
    QCOMPARE(dialog->criteria().to, dateOf(to));
}

void TestSearch::lastCriteriaAreOffered_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<SearchCriteria::Side>("side");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<int>("minDuration");
    using Side = SearchCriteria::Side;
    const QDate none;
    QTest::addRow("every field") << "201" << Side::B << QDate(2019, 1, 31) << QDate(2019, 2, 1) << 10;
    QTest::addRow("no dates, any duration") << "3[01]" << Side::A << none << none << 0;
    QTest::addRow("only an end") << "" << Side::Either << none << QDate(2018, 12, 31) << 45;
    // The star matches any number, and the start is the first day a name with a two-digit year can
    // have.
    QTest::addRow("only a start, far back") << "*" << Side::Either << QDate(2000, 1, 1) << none << 0;
}

// The dialog opens with the last search's criteria, also in a window started
// anew; its calendars open on their dates, or on this month without one.
void TestSearch::lastCriteriaAreOffered()
{
    QFETCH(QString, number);
    QFETCH(SearchCriteria::Side, side);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(int, minDuration);
    SearchCriteria criteria;
    criteria.number = number;
    criteria.side = side;
    criteria.from = from;
    criteria.to = to;
    criteria.minDurationSeconds = minDuration;
    {
        // This window is gone at the end of the block, so the dialog built below cannot take the
        // criteria from it.
        const auto on = openWindow();
        QVERIFY(on);
        QVERIFY(searchThroughDialog(*on, criteria));
        // Another search begun and cancelled keeps them.
        QPushButton *ok = fillSearchDialog(*on, byNumber(QStringLiteral("999")));
        QVERIFY(ok);
        // The number 999 was typed but never searched for, so it must not replace the criteria
        // kept.
        ok->window()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    }

    SearchDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, 5000));
    const SearchCriteria offered = dialog.criteria();
    QCOMPARE(offered.number, number);
    QCOMPARE(offered.side, side);
    QCOMPARE(offered.from, from);
    QCOMPARE(offered.to, to);
    QCOMPARE(offered.minDurationSeconds, minDuration);
    const QString thisMonth = QDate::currentDate().toString(QStringLiteral("yyyy-MM"));
    // An edit without a date must not open its calendar on some distant default month, so the
    // current month is expected there.
    for (const auto &[name, date] : {std::make_pair("searchFromDate", from), std::make_pair("searchToDate", to)})
        QCOMPARE(monthTheCalendarOpensOn(dialog.findChild<QDateEdit *>(QLatin1String(name))),
                 date.isValid() ? date.toString(QStringLiteral("yyyy-MM")) : thisMonth);
    // Kept readable: words and ISO dates.
    QSettings settings;
    settings.beginGroup(SearchDialog::settingsGroup());
    // An invalid date gives an empty string, and so does a key that is not there; either way no
    // start is kept.
    QCOMPARE(settings.value(QStringLiteral("from")).toString(), from.toString(Qt::ISODate));
    // The list follows the enum's order, with either as 0, a as 1 and b as 2.
    QCOMPARE(settings.value(QStringLiteral("side")).toString(), (QStringList{"either", "a", "b"}.at(int(side))));
}

// The side choice names A and B with the Cyrillic letters of the table's headers.
void TestSearch::sidesAreNamedAsInTheTable()
{
    SearchDialog dialog;
    auto *sides = dialog.findChild<QComboBox *>(QStringLiteral("searchSideBox"));
    QStringList items;
    for (int i = 0; i < sides->count(); ++i)
        items << sides->itemText(i);
    // The letters are written as escapes because the Cyrillic A looks just like the Latin one. The
    // order is also the one in which fillSearchDialog picks the side by index.
    QCOMPARE(items,
             (QStringList{QStringLiteral("\u0410 или \u0411"), QStringLiteral("\u0410"), QStringLiteral("\u0411")}));
}

// The number field's hint is drawn whole, not cut at the field's edge.
void TestSearch::numberHintIsShownWhole()
{
    SearchDialog dialog;
    dialog.show();
    // The field has its final size only once the window is laid out and shown, and the widths
    // below are measured on it.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, 5000));
    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("searchNumberEdit"));
    // An empty hint would pass the last comparison without showing anything.
    QVERIFY(!edit->placeholderText().isEmpty());
    // Where QLineEdit draws its text: the style's contents, less the text margins
    // and its own 2 pixels either side.
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    // The style takes the frame's width from the option when it works out the contents, so it has
    // to be set before that call.
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QRect contents =
        edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).marginsRemoved(edit->textMargins());
    const int textWidth = contents.width() - 2 * 2;
    // elidedText returns the text unchanged when it fits and puts an ellipsis in it otherwise, so
    // equality means that the whole hint is visible.
    QCOMPARE(edit->fontMetrics().elidedText(edit->placeholderText(), Qt::ElideRight, textWidth),
             edit->placeholderText());
}

// The windows and dialogs are widgets, so a full QApplication is needed.
QTEST_MAIN(TestSearch)
#include "tst_search.moc"
