// The directory selector's order: names as a reader expects them, runs of digits
// by value and letters without regard to case, the root first, whatever order
// the host's file system lists them in; the user's choice stays across a refill.
#include <QtTest>

#include <QComboBox>
#include <QPushButton>

#include <libssh2.h>

#include "tests/browser/windowonhost.h"
#include "tests/common/exchangehost.h"

namespace {
// Makes the directories below the root in the order given: the file system lists
// them in an order of its own.
bool addDirectories(ExchangeHost &host, const QStringList &names)
{
    for (const QString &name : names) {
        // The first failure ends the loop; directories already made stay on the host.
        if (!host.addDirectory(name))
            return false;
    }
    return true;
}

// Counts down, so 3 gives line_3, line_2, line_1: the reverse of the order expected in the
// selector.
QStringList manyNumbered(int count)
{
    QStringList names;
    names.reserve(count);
    for (int i = count; i >= 1; --i)
        names << QStringLiteral("line_%1").arg(i);
    return names;
}

// Adds the root and the leading slashes but does not sort: {"b", "a"} gives "/", "/b", "/a", so
// callers pass names already in the expected order.
QStringList withRootFirst(const QStringList &names)
{
    QStringList items{QStringLiteral("/")};
    for (const QString &name : names)
        items << QLatin1Char('/') + name;
    return items;
}
} // namespace

class TestDirectoryOrder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs selectorOrder() once for each row added here.
    void selectorOrder_data();
    void selectorOrder();
    void choiceStaysWhenADirectorySortsAhead();
};

void TestDirectoryOrder::initTestCase()
{
    QVERIFY(libssh2_init(0) == 0);
}

void TestDirectoryOrder::selectorOrder_data()
{
    QTest::addColumn<QStringList>("made");
    QTest::addColumn<QStringList>("expected");
    // Comparing by character code would put "Line_1" ahead of "a", and "line_10" ahead of
    // "line_2".
    QTest::addRow("numbers and case") << QStringList{"line_10", "line_2", "Line_1", "a"}
                                      << withRootFirst({"a", "Line_1", "line_2", "line_10"});
    // Runs of equal value still need a fixed order: the one with the leading zero comes first,
    // "b09" before "b9".
    QTest::addRow("leading zeros") << QStringList{"b10", "b010", "b9", "b09"}
                                   << withRootFirst({"b09", "b9", "b010", "b10"});
    // Both digit runs after "x" are too long for a 64-bit integer, and as plain text the one
    // starting with 1 would come first.
    QTest::addRow("numbers past 64 bits and Cyrillic")
        << QStringList{QStringLiteral("линия 10"), "x100000000000000000000000", QStringLiteral("Линия 9"),
                       "x99999999999999999999999"}
        << withRootFirst({"x99999999999999999999999", "x100000000000000000000000", QStringLiteral("Линия 9"),
                          QStringLiteral("линия 10")});
    // Each run between underscores counts on its own: 2019_1_10 precedes 2019_10_1 because 1 < 10
    // decides before the last run is reached.
    QTest::addRow("dates and times") << QStringList{"2019_1_10", "2019_10_1", "2019_1_9", "2018_12_31"}
                                     << withRootFirst({"2018_12_31", "2019_1_9", "2019_1_10", "2019_10_1"});
    QStringList many = manyNumbered(10000);
    QStringList manySorted = many;
    // Reversing the countdown gives ascending numbers without relying on a sort.
    std::reverse(manySorted.begin(), manySorted.end());
    QTest::addRow("ten thousand folders") << many << withRootFirst(manySorted);
}

void TestDirectoryOrder::selectorOrder()
{
    QFETCH(QStringList, made);
    QFETCH(QStringList, expected);
    ExchangeHost host;
    QVERIFY(host.start());
    QVERIFY(addDirectories(host, made));
    WindowOnHost on(host);
    QVERIFY(on.isConnected());
    QCOMPARE(on.directoryItems(), expected);
    QCOMPARE(on.directories()->currentIndex(), 0);
}

void TestDirectoryOrder::choiceStaysWhenADirectorySortsAhead()
{
    ExchangeHost host;
    QVERIFY(host.start());
    QVERIFY(addDirectories(host, {"line_10", "line_2"}));
    WindowOnHost on(host);
    QVERIFY(on.isConnected());
    QVERIFY(on.showAndWaitForFirstFill(host));
    QVERIFY(on.choose(QStringLiteral("/line_10")));

    // The new name moves the chosen directory from index 2 to index 3, so keeping the index
    // instead of the path would select /line_2.
    QVERIFY(host.addDirectory(QStringLiteral("line_1")));
    // Both spies exist before the click, so no signal it causes is missed.
    QSignalSpy listed(&on.window(), &QTDaraDorirav::directoriesListed);
    QSignalSpy refreshed(&on.window(), &QTDaraDorirav::tableRefreshed);
    QTest::mouseClick(on.button("refreshButton"), Qt::LeftButton);
    // wait() sees only later emissions, hence the check for one that has already arrived.
    QVERIFY(!refreshed.isEmpty() || refreshed.wait(20000));
    QCOMPARE(listed.count(), 1);
    QCOMPARE(on.directoryItems(), withRootFirst({"line_1", "line_2", "line_10"}));
    QCOMPARE(on.directories()->currentData().toString(), QStringLiteral("/line_10"));
}

QTEST_MAIN(TestDirectoryOrder)
#include "tst_directoryorder.moc"
