#pragma once

#include <QDate>
#include <QString>

#include <optional>

#include "browser/recordingline.h"
#include "filter/filtercriteria.h"
#include "filter/shellwildcard.h"

// What the search dialog asks for: the calls of every recording directory at once.
struct SearchCriteria {
    enum class Side { Either, A, B };

    // A wildcard as the filter dialog's (filter/shellwildcard.h); empty: any number.
    QString number;
    Side side = Side::Either;
    // Inclusive; an invalid date leaves that end open.
    QDate from;
    QDate to;
    // 0: any duration, calls without one included.
    int minDurationSeconds = 0;
};

// The criteria made ready to decide many rows (the number's pattern compiled once).
class SearchMatcher
{
public:
    explicit SearchMatcher(const SearchCriteria &criteria);
    // Decides a decoded row as the filter decides its criteria: a row whose date or
    // time did not decode never matches.
    bool matches(const RecordingRow &row) const;

private:
    SearchCriteria m_criteria;
    FilterCriteria m_dates;
    ShellWildcard m_number;
};

// One recording the search command reported: its row and the directory it lies in,
// as the directory selector names it ("/" for the root, "/name" below it).
struct SearchHit {
    RecordingRow row;
    QString directory;
};

// The one command that searches every directory below root (which ends in "/"):
// find's own -name tests narrow the output to candidates, a superset of the
// matches that the caller decides with SearchMatcher. Records end in NUL.
QString searchCommand(const QString &root, const SearchCriteria &criteria);

// Decodes a record of searchCommand's output; nothing when it is no recording the
// directory's own listing would show (a name with a space or a line feed).
std::optional<SearchHit> decodeSearchRecord(const QString &record);

// find -name patterns, exposed for their tests: the candidates' names by the
// number (empty: no test narrows by it), and by the call's date (empty: every date).
QString numberNamePattern(const QString &wildcard);
QStringList dateNamePatterns(const QDate &from, const QDate &to);
