#pragma once

#include <QDate>
#include <QStringList>
#include <QTime>

struct callInfo;

// The four criteria of the filter, as read from the filter dialog.
struct FilterCriteria {
    QDate dateBegin;
    QDate dateEnd;
    QTime timeBegin;
    QTime timeEnd;
    QStringList numbersA; // empty: every A number
    QStringList numbersB; // empty: every B number

    // Dates and times are inclusive ranges taken separately: the time range
    // applies on each day and never wraps past midnight.
    bool matches(const callInfo &call) const;
};
