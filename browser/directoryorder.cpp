#include "browser/directoryorder.h"

#include <algorithm>

namespace {
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// End of the run of digits that starts at `from`.
int digitsEnd(const QString &text, int from)
{
    while (from < text.size() && isDigit(text.at(from)))
        ++from;
    return from;
}

// Compares the digit runs [l, lEnd) and [r, rEnd) by their values, of any length:
// without leading zeros the longer is the greater, equal lengths compare as text.
int compareNumbers(const QString &left, int l, int lEnd, const QString &right, int r, int rEnd)
{
    while (l < lEnd - 1 && left.at(l) == QLatin1Char('0'))
        ++l;
    while (r < rEnd - 1 && right.at(r) == QLatin1Char('0'))
        ++r;
    if (lEnd - l != rEnd - r)
        return lEnd - l < rEnd - r ? -1 : 1;
    for (; l < lEnd; ++l, ++r) {
        if (left.at(l) != right.at(r))
            return left.at(l) < right.at(r) ? -1 : 1;
    }
    return 0;
}

// Digit runs by value, other characters without regard to case; 0 for names that
// differ only in case or leading zeros.
int compareNatural(const QString &left, const QString &right)
{
    int l = 0;
    int r = 0;
    while (l < left.size() && r < right.size()) {
        if (isDigit(left.at(l)) && isDigit(right.at(r))) {
            const int lEnd = digitsEnd(left, l);
            const int rEnd = digitsEnd(right, r);
            if (const int order = compareNumbers(left, l, lEnd, right, r, rEnd))
                return order;
            l = lEnd;
            r = rEnd;
            continue;
        }
        const QChar a = left.at(l).toCaseFolded();
        const QChar b = right.at(r).toCaseFolded();
        if (a != b)
            return a < b ? -1 : 1;
        ++l;
        ++r;
    }
    if (l < left.size())
        return 1;
    if (r < right.size())
        return -1;
    return 0;
}
} // namespace

bool directoryBefore(const QString &left, const QString &right)
{
    const QString root = QStringLiteral("/");
    if (left == root || right == root)
        return left == root && right != root;
    if (const int order = compareNatural(left, right))
        return order < 0;
    // Names the eye takes for equal still get one order, the same on every fill.
    return left < right;
}

void sortDirectories(QStringList *directories)
{
    std::sort(directories->begin(), directories->end(), directoryBefore);
}
