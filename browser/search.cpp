#include "browser/search.h"

#include <QStringList>
#include <QVector>

#include "ssh/remotecommand.h"
#include "ssh/remotename.h"

namespace {
// Names that begin with a call date in the fixed form "yy_MM_dd-": their date is
// decided by these characters alone, so find can pick them by date. Every other
// name goes to the client, which decodes it as the listing does.
const QString datedNameShape = QStringLiteral("[0-9][0-9]_[0-9][0-9]_[0-9][0-9]-*");
// The years such a name can give: "20" and two digits.
const QDate firstNamedDay(2000, 1, 1);
const QDate lastNamedDay(2099, 12, 31);

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

bool isAsciiDigit(uint c)
{
    return c >= '0' && c <= '9';
}

// A set of the wildcard starting at pattern[open], for find: kept when it is a
// plain set of digits, else "*", which matches whatever the set matches (any one
// character, in whatever bytes and case the host has it). Empty when the set is
// not closed.
QString setForFind(const QVector<uint> &pattern, int open, int *next)
{
    int i = open + 1;
    const int size = pattern.size();
    bool plain = true;
    if (i < size && (pattern[i] == '!' || pattern[i] == '^')) {
        plain = false;
        ++i;
    }
    QString members;
    for (bool first = true; i < size && (first || pattern[i] != ']'); first = false) {
        if (i + 2 < size && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            plain = plain && isAsciiDigit(pattern[i]) && isAsciiDigit(pattern[i + 2]) && pattern[i] <= pattern[i + 2];
            members += QChar(pattern[i]) + QLatin1Char('-') + QChar(pattern[i + 2]);
            i += 3;
        } else {
            plain = plain && isAsciiDigit(pattern[i]);
            members += QChar(pattern[i]);
            ++i;
        }
    }
    if (i >= size)
        return QString();
    *next = i + 1;
    return plain && !members.isEmpty() ? QLatin1Char('[') + members + QLatin1Char(']') : QStringLiteral("*");
}
} // namespace

SearchMatcher::SearchMatcher(const SearchCriteria &criteria)
    : m_criteria(criteria)
    , m_number(criteria.number)
{
    // The dates as the filter takes them; the filter's number lists are no
    // wildcards, so the number is matched by the filter dialog's rule.
    m_dates.dateBegin = criteria.from.isValid() ? criteria.from : QDate(1, 1, 1);
    m_dates.dateEnd = criteria.to.isValid() ? criteria.to : QDate(9999, 12, 31);
    m_dates.timeBegin = QTime(0, 0, 0);
    m_dates.timeEnd = QTime(23, 59, 59, 999);
}

bool SearchMatcher::matches(const RecordingRow &row) const
{
    if (!m_dates.matches(row.call))
        return false;
    if (m_criteria.minDurationSeconds > 0) {
        bool ok = false;
        const int seconds = row.duration.toInt(&ok);
        if (!ok || seconds < m_criteria.minDurationSeconds)
            return false;
    }
    using Side = SearchCriteria::Side;
    return (m_criteria.side != Side::B && m_number.matchesPartOf(remoteNameForDisplay(row.call.numberA)))
           || (m_criteria.side != Side::A && m_number.matchesPartOf(remoteNameForDisplay(row.call.numberB)));
}

QString numberNamePattern(const QString &wildcard)
{
    // Each part of the wildcard becomes what find matches at least as widely, byte
    // for byte in any locale: digits as they are, anything else as "*". The
    // number's text itself never reaches the command.
    const QVector<uint> codePoints = wildcard.toUcs4();
    QString pattern = QStringLiteral("*");
    const auto append = [&pattern](const QString &part) {
        if (!(part == QLatin1String("*") && pattern.endsWith(QLatin1Char('*'))))
            pattern += part;
    };
    for (int i = 0; i < codePoints.size();) {
        const uint c = codePoints[i];
        if (c == '[') {
            const QString set = setForFind(codePoints, i, &i);
            if (set.isEmpty())
                return QString();
            append(set);
        } else {
            append(isAsciiDigit(c) ? QString(QChar(c)) : QStringLiteral("*"));
            ++i;
        }
    }
    append(QStringLiteral("*"));
    return pattern == QLatin1String("*") ? QString() : pattern;
}

QStringList dateNamePatterns(const QDate &from, const QDate &to)
{
    // Whole decades, years and months where the range covers them, else runs of
    // days within the same ten.
    QStringList patterns;
    QDate day = from.isValid() ? qMax(from, firstNamedDay) : firstNamedDay;
    const QDate last = to.isValid() ? qMin(to, lastNamedDay) : lastNamedDay;
    while (day <= last) {
        const int year = day.year() - 2000;
        if (day.month() == 1 && day.day() == 1) {
            if (year % 10 == 0 && QDate(day.year() + 9, 12, 31) <= last) {
                patterns << QStringLiteral("%1[0-9]_*").arg(year / 10);
                day = day.addYears(10);
                continue;
            }
            if (QDate(day.year(), 12, 31) <= last) {
                patterns << twoDigits(year) + QLatin1String("_*");
                day = day.addYears(1);
                continue;
            }
        }
        const QString month = twoDigits(year) + QLatin1Char('_') + twoDigits(day.month()) + QLatin1Char('_');
        if (day.day() == 1 && QDate(day.year(), day.month(), day.daysInMonth()) <= last) {
            patterns << month + QLatin1Char('*');
            day = day.addMonths(1);
            continue;
        }
        int lastDay = day.day();
        while (lastDay < day.daysInMonth() && (lastDay + 1) / 10 == day.day() / 10
               && QDate(day.year(), day.month(), lastDay + 1) <= last)
            ++lastDay;
        if (lastDay == day.day())
            patterns << month + twoDigits(lastDay) + QLatin1String("-*");
        else
            patterns << month + QString::number(lastDay / 10) + QLatin1Char('[') + QString::number(day.day() % 10)
                            + QLatin1Char('-') + QString::number(lastDay % 10) + QLatin1String("]-*");
        day = QDate(day.year(), day.month(), lastDay).addDays(1);
    }
    return patterns;
}

QString searchCommand(const QString &root, const SearchCriteria &criteria)
{
    QStringList tests;
    if (!ShellWildcard(criteria.number).isValid()) {
        tests << QStringLiteral("-false");
    } else {
        const QString byNumber = numberNamePattern(criteria.number);
        if (!byNumber.isEmpty())
            tests << QLatin1String("-name ") + RemoteCommand::quoted(byNumber);
    }
    if (criteria.from.isValid() || criteria.to.isValid()) {
        QStringList dated{QLatin1String("! -name ") + RemoteCommand::quoted(datedNameShape)};
        for (const QString &pattern : dateNamePatterns(criteria.from, criteria.to))
            dated << QLatin1String("-name ") + RemoteCommand::quoted(pattern);
        tests << QLatin1String("\\( ") + dated.join(QLatin1String(" -o ")) + QLatin1String(" \\)");
    }
    if (criteria.minDurationSeconds > 0)
        tests << QStringLiteral("-name '*@*'");
    tests << recordingFileTests();
    // The root's own recordings and those one directory down, as the selector
    // offers them; the path below the root names the directory.
    return QLatin1String("find ") + RemoteCommand::quoted(root) + QLatin1String(" -maxdepth 2 ")
           + tests.join(QLatin1Char(' ')) + QLatin1String(R"cmd( -printf '%s %TY-%Tm-%Td %TH:%TM:%TS %P\0')cmd");
}

std::optional<SearchHit> decodeSearchRecord(const QString &record)
{
    // Size, modification date and time, then the path below the root, which may
    // hold spaces in its directory's name.
    qsizetype pathStart = -1;
    for (int spaces = 0; spaces < 3; ++spaces) {
        pathStart = record.indexOf(QLatin1Char(' '), pathStart + 1);
        if (pathStart < 0)
            return std::nullopt;
    }
    const QString path = record.mid(pathStart + 1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    // The listing's lines end at a line feed: such a name is never one of its rows.
    if (name.contains(QLatin1Char('\n')))
        return std::nullopt;
    std::optional<RecordingRow> row = decodeRecordingLine(record.left(pathStart + 1) + name);
    if (!row)
        return std::nullopt;
    return SearchHit{std::move(*row), QLatin1Char('/') + (slash < 0 ? QString() : path.left(slash))};
}
