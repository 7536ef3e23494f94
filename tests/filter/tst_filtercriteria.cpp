/*
 * Checks FilterCriteria::matches() against a table of criteria, calls and expected answers. Small
 * builders start from one base, June 2018 from 08:00 to 18:00, and change a part of it, so that a
 * row states just what it is about. matches_data() fills the table and Qt Test then runs matches()
 * once per row. The rows pin down that both ends of the date and time ranges are included, that
 * the times limit the hours within a day, and that numbers are compared as whole texts.
 */
#include <QtTest>

#include "browser/callinfo.h"
#include "filter/filtercriteria.h"

// QFETCH and addColumn carry values through Qt's meta-type system, which needs the type registered
// here.
Q_DECLARE_METATYPE(FilterCriteria)

namespace {
// June 2018, 08:00 to 18:00, every number.
FilterCriteria june()
{
    // Both number lists stay as the default constructor leaves them; the rows below expect that to
    // mean no check by number.
    FilterCriteria criteria;
    criteria.dateBegin = QDate(2018, 6, 1);
    criteria.dateEnd = QDate(2018, 6, 30);
    criteria.timeBegin = QTime(8, 0);
    criteria.timeEnd = QTime(18, 0);
    return criteria;
}

// An empty list leaves its side unchecked, so june({"201"}, {}) restricts A alone.
FilterCriteria june(const QStringList &numbersA, const QStringList &numbersB)
{
    FilterCriteria criteria = june();
    criteria.numbersA = numbersA;
    criteria.numbersB = numbersB;
    return criteria;
}

FilterCriteria juneWithTimes(QTime begin, QTime end)
{
    FilterCriteria criteria = june();
    criteria.timeBegin = begin;
    criteria.timeEnd = end;
    return criteria;
}

FilterCriteria withDates(QDate begin, QDate end)
{
    FilterCriteria criteria = june();
    criteria.dateBegin = begin;
    criteria.dateEnd = end;
    return criteria;
}

callInfo call(QDate date, QTime time, const QString &numberA = QStringLiteral("201"),
              const QString &numberB = QStringLiteral("305"))
{
    // Values go in by position, so their order must follow callInfo; two swapped numbers would
    // still compile.
    return callInfo{date, time, numberA, numberB, QStringLiteral("x.wav")};
}

callInfo midJune(const QString &numberA, const QString &numberB)
{
    return call(QDate(2018, 6, 15), QTime(12, 0), numberA, numberB);
}
} // namespace

class TestFilterCriteria : public QObject
{
    Q_OBJECT

private slots:
    void matches_data()
    {
        // Rows must stream their values in this column order and with these exact types.
        QTest::addColumn<FilterCriteria>("criteria");
        QTest::addColumn<callInfo>("call");
        QTest::addColumn<bool>("matches");

        const QDate mid(2018, 6, 15);
        const QTime noon(12, 0);

        QTest::addRow("inside") << june() << call(mid, noon) << true;
        QTest::addRow("first day") << june() << call(QDate(2018, 6, 1), noon) << true;
        QTest::addRow("last day") << june() << call(QDate(2018, 6, 30), noon) << true;
        QTest::addRow("day before") << june() << call(QDate(2018, 5, 31), noon) << false;
        QTest::addRow("day after") << june() << call(QDate(2018, 7, 1), noon) << false;
        QTest::addRow("last day, late time in range")
            << juneWithTimes(QTime(0, 0), QTime(23, 59, 59)) << call(QDate(2018, 6, 30), QTime(23, 59, 59)) << true;
        QTest::addRow("single day") << withDates(mid, mid) << call(mid, noon) << true;
        // 15 June lies between the two dates, but it is before the 20th, and the bounds are not
        // swapped.
        QTest::addRow("first day after last day")
            << withDates(QDate(2018, 6, 20), QDate(2018, 6, 10)) << call(mid, noon) << false;

        QTest::addRow("start time") << june() << call(mid, QTime(8, 0)) << true;
        QTest::addRow("end time") << june() << call(mid, QTime(18, 0)) << true;
        QTest::addRow("second before start") << june() << call(mid, QTime(7, 59, 59)) << false;
        QTest::addRow("second after end") << june() << call(mid, QTime(18, 0, 1)) << false;
        // Bounds are compared to the millisecond: 08:00:00.000 is before 08:00:00.001.
        QTest::addRow("start one millisecond later")
            << juneWithTimes(QTime(8, 0, 0, 1), QTime(18, 0)) << call(mid, QTime(8, 0)) << false;
        QTest::addRow("end one millisecond earlier")
            << juneWithTimes(QTime(8, 0), QTime(17, 59, 59, 999)) << call(mid, QTime(18, 0)) << false;
        QTest::addRow("end with milliseconds")
            << juneWithTimes(QTime(8, 0), QTime(18, 0, 0, 500)) << call(mid, QTime(18, 0)) << true;
        // An end of 23:59 means 23:59:00.000, so 23:59:30 is half a minute too late.
        QTest::addRow("default end 23:59 hides 23:59:30")
            << juneWithTimes(QTime(0, 0), QTime(23, 59)) << call(mid, QTime(23, 59, 30)) << false;
        QTest::addRow("default range keeps midnight")
            << juneWithTimes(QTime(0, 0), QTime(23, 59)) << call(mid, QTime(0, 0)) << true;
        // A begin after the end does not wrap past midnight: 23:00 passes the begin of 22:00 but
        // is later than 02:00, and 01:00 in the next row fails the other way round.
        QTest::addRow("no overnight range, late")
            << juneWithTimes(QTime(22, 0), QTime(2, 0)) << call(mid, QTime(23, 0)) << false;
        QTest::addRow("no overnight range, early")
            << juneWithTimes(QTime(22, 0), QTime(2, 0)) << call(mid, QTime(1, 0)) << false;
        // As one span from 1 June 08:00 to 30 June 18:00 this call would match; 07:00 is before
        // 08:00, so it does not.
        QTest::addRow("times apply on each day, not as one span")
            << juneWithTimes(QTime(8, 0), QTime(18, 0)) << call(QDate(2018, 6, 2), QTime(7, 0)) << false;

        // Bounds this wide leave an invalid date or time as the reason for a false below.
        const FilterCriteria everything = [] {
            FilterCriteria c;
            c.dateBegin = QDate(1, 1, 1);
            c.dateEnd = QDate(9999, 12, 31);
            c.timeBegin = QTime(0, 0);
            c.timeEnd = QTime(23, 59, 59, 999);
            return c;
        }();
        QTest::addRow("widest range") << everything << call(mid, noon) << true;
        QTest::addRow("invalid date") << everything << call(QDate(), noon) << false;
        QTest::addRow("invalid time") << everything << call(mid, QTime()) << false;
        // February has no 30th, so fromString() returns an invalid QDate.
        QTest::addRow("date that did not parse")
            << everything << call(QDate::fromString(QStringLiteral("2018-02-30"), QStringLiteral("yyyy-MM-dd")), noon)
            << false;
        QTest::addRow("default record") << everything << callInfo() << false;

        QTest::addRow("no numbers checked") << june() << midJune("201", "305") << true;
        QTest::addRow("no numbers checked, empty numbers") << june() << midJune("", "") << true;
        QTest::addRow("A checked") << june({"201"}, {}) << midJune("201", "305") << true;
        QTest::addRow("A checked, other A") << june({"201"}, {}) << midJune("202", "305") << false;
        QTest::addRow("A among several") << june({"100", "201"}, {}) << midJune("201", "305") << true;
        QTest::addRow("A is whole text") << june({"20"}, {}) << midJune("201", "305") << false;
        QTest::addRow("A is case-sensitive") << june({"CONF"}, {}) << midJune("conf", "305") << false;
        // A list holding one empty string is not an empty list: it asks for calls whose A is
        // empty.
        QTest::addRow("empty A checked") << june({""}, {}) << midJune("", "305") << true;
        QTest::addRow("B checked") << june({}, {"305"}) << midJune("201", "305") << true;
        QTest::addRow("B checked, other B") << june({}, {"305"}) << midJune("201", "306") << false;
        QTest::addRow("A and B both needed") << june({"201"}, {"305"}) << midJune("201", "306") << false;
        QTest::addRow("A and B both match") << june({"201"}, {"305"}) << midJune("201", "305") << true;
        // 201 occurs in this call, but as A, and the B list is compared with B alone.
        QTest::addRow("B set does not look at A") << june({}, {"201"}) << midJune("201", "305") << false;
    }

    void matches()
    {
        QFETCH(FilterCriteria, criteria);
        QFETCH(callInfo, call);
        QFETCH(bool, matches);
        QCOMPARE(criteria.matches(call), matches);
    }
};

// A QCoreApplication is enough, so this runs without a display.
QTEST_GUILESS_MAIN(TestFilterCriteria)
#include "tst_filtercriteria.moc"
