#include "filter/filtercriteria.h"

#include "browser/callinfo.h"

namespace {
bool acceptsNumber(const QStringList &numbers, const QString &number)
{
    return numbers.isEmpty() || numbers.contains(number, Qt::CaseSensitive);
}
} // namespace

bool FilterCriteria::matches(const callInfo &call) const
{
    // A record whose date or time could not be decoded never matches.
    if (!call.date.isValid() || !call.time.isValid())
        return false;
    return dateBegin <= call.date && call.date <= dateEnd && timeBegin <= call.time && call.time <= timeEnd
           && acceptsNumber(numbersA, call.numberA) && acceptsNumber(numbersB, call.numberB);
}
