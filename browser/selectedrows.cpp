#include "browser/selectedrows.h"

#include <QHash>

#include <algorithm>
#include <utility>
#include <vector>

namespace {
using ColumnSpan = std::pair<int, int>;

// True when the spans, in any order, leave no column of 0..columnCount - 1 out.
bool coverAllColumns(QVector<ColumnSpan> spans, int columnCount)
{
    std::sort(spans.begin(), spans.end());
    int next = 0;
    for (const ColumnSpan &span : spans) {
        if (span.first > next)
            return false;
        next = std::max(next, span.second + 1);
    }
    return next >= columnCount;
}

// Per row, whether the selection covers all of it; a row may be covered by one range
// or pieced together from several.
std::vector<bool> wholeRowsOf(const QItemSelection &selection, int rowCount, int columnCount)
{
    std::vector<bool> whole(size_t(rowCount), false);
    // Rows only partly covered by a range, with the columns each such range covers:
    // rare, as the table selects whole rows.
    QHash<int, QVector<ColumnSpan>> pieces;
    for (const QItemSelectionRange &range : selection) {
        const int top = std::max(range.top(), 0);
        const int bottom = std::min(range.bottom(), rowCount - 1);
        const bool full = range.left() <= 0 && range.right() >= columnCount - 1;
        for (int row = top; row <= bottom; ++row) {
            if (full)
                whole[size_t(row)] = true;
            else
                pieces[row].append({range.left(), range.right()});
        }
    }
    for (auto it = pieces.cbegin(); it != pieces.cend(); ++it)
        if (!whole[size_t(it.key())] && coverAllColumns(it.value(), columnCount))
            whole[size_t(it.key())] = true;
    return whole;
}
} // namespace

QVector<int> wholeSelectedRows(const QItemSelection &selection, int rowCount, int columnCount)
{
    QVector<int> rows;
    if (rowCount <= 0 || columnCount <= 0)
        return rows;
    const std::vector<bool> whole = wholeRowsOf(selection, rowCount, columnCount);
    // Each row goes where a range first names it, as selectedRows() puts it.
    std::vector<bool> seen(size_t(rowCount), false);
    for (const QItemSelectionRange &range : selection) {
        const int top = std::max(range.top(), 0);
        const int bottom = std::min(range.bottom(), rowCount - 1);
        for (int row = top; row <= bottom; ++row) {
            if (seen[size_t(row)])
                continue;
            seen[size_t(row)] = true;
            if (whole[size_t(row)])
                rows.append(row);
        }
    }
    return rows;
}
