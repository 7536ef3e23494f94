/*
 * Runs wholeSelectedRows() against Qt's own answer, case by case. A data row carries a function
 * that makes a selection and the number of whole rows it should leave. The test function applies
 * it to a fresh model, asks Qt for the rows, checks their number, then compares the two lists
 * element by element, so order counts as well as content.
 */
#include <QtTest>

#include <QItemSelectionModel>
#include <QStandardItemModel>

#include <functional>

#include "browser/selectedrows.h"

namespace {
// Divisible by 2 and by 3, so the counts worked out from it below are exact; it must also stay
// above 50, the highest row picked by number.
const int rowCount = 60;
const int columnCount = 5;

using Selecting = std::function<void(QItemSelectionModel &, const QAbstractItemModel &)>;

// Rows widens the single index in column 0 to the full width of the table, whatever the operation
// in how.
void selectRow(QItemSelectionModel &selection, const QAbstractItemModel &model, int row,
               QItemSelectionModel::SelectionFlags how = QItemSelectionModel::Select)
{
    selection.select(model.index(row, 0), how | QItemSelectionModel::Rows);
}

void selectCells(QItemSelectionModel &selection, const QAbstractItemModel &model, int top, int left, int bottom,
                 int right, QItemSelectionModel::SelectionFlags how = QItemSelectionModel::Select)
{
    // Both corners are inclusive, and without Rows just these cells are touched, which lets a case
    // leave rows partly selected.
    selection.select(QItemSelection(model.index(top, left), model.index(bottom, right)), how);
}

QVector<int> qtSelectedRows(const QItemSelectionModel &selection)
{
    QVector<int> rows;
    // Yields a row only when its whole width is selected. The order is left as Qt gives it;
    // sorting here would hide a difference.
    for (const QModelIndex &index : selection.selectedRows(0))
        rows << index.row();
    return rows;
}
} // namespace

Q_DECLARE_METATYPE(Selecting)

// The selected rows read from the selection's ranges: the same rows in the same order
// as QItemSelectionModel::selectedRows(), however the selection was made.
class TestSelectedRows : public QObject
{
    Q_OBJECT

private slots:
    void sameAsSelectionModel_data();
    void sameAsSelectionModel();
};

void TestSelectedRows::sameAsSelectionModel_data()
{
    QTest::addColumn<Selecting>("selecting");
    QTest::addColumn<int>("expectedCount");
    QTest::addRow("nothing") << Selecting([](QItemSelectionModel &, const QAbstractItemModel &) {}) << 0;
    QTest::addRow("one block") << Selecting([](QItemSelectionModel &s, const QAbstractItemModel &m) {
        selectCells(s, m, 10, 0, 39, columnCount - 1);
    }) << 30;
    QTest::addRow("every other row, backwards")
        << Selecting([](QItemSelectionModel &s, const QAbstractItemModel &m) {
               // Visits 59, 57 and so on down to 1, which is 30 separate single-row selections
               // made from the bottom up.
               for (int row = rowCount - 1; row >= 0; row -= 2)
                   selectRow(s, m, row);
           })
        << rowCount / 2;
    QTest::addRow("all, then every third row taken out")
        << Selecting([](QItemSelectionModel &s, const QAbstractItemModel &m) {
               selectCells(s, m, 0, 0, rowCount - 1, columnCount - 1);
               // Takes out 0, 3 and so on up to 57, 20 rows, so one solid block falls apart into
               // pieces holding 40.
               for (int row = 0; row < rowCount; row += 3)
                   selectRow(s, m, row, QItemSelectionModel::Deselect);
           })
        << rowCount - rowCount / 3;
    QTest::addRow("rows toggled, some twice")
        << Selecting([](QItemSelectionModel &s, const QAbstractItemModel &m) {
               // Rows 3 and 50 come twice and cancel out, leaving 7, 21, 8 and 9.
               for (int row : {7, 3, 50, 3, 21, 8, 50, 9})
                   selectRow(s, m, row, QItemSelectionModel::Toggle);
           })
        << 4;
    // A mouse drag with Ctrl held keeps its rows apart until it ends.
    QTest::addRow("a toggling drag still going on")
        << Selecting([](QItemSelectionModel &s, const QAbstractItemModel &m) {
               selectCells(s, m, 0, 0, 9, columnCount - 1);
               // Current makes this call update the selection in progress without first merging it
               // into the finished ranges.
               selectCells(s, m, 5, 0, 14, columnCount - 1, QItemSelectionModel::Toggle | QItemSelectionModel::Current);
           })
        << 10;
    QTest::addRow("overlapping blocks") << Selecting([](QItemSelectionModel &s, const QAbstractItemModel &m) {
        // The three blocks join into rows 5 to 40, 36 in all; rows 20 to 24 and 27 to 29 are
        // covered twice but must be listed once.
        selectCells(s, m, 20, 0, 29, columnCount - 1);
        selectCells(s, m, 5, 0, 24, columnCount - 1);
        selectCells(s, m, 27, 0, 40, columnCount - 1);
    }) << 36;
    QTest::addRow("a row pieced together from parts")
        << Selecting([](QItemSelectionModel &s, const QAbstractItemModel &m) {
               // Columns 3 and 4 here and 0 to 2 below meet only in rows 5 and 6, so those two are
               // whole although no single range spans them.
               selectCells(s, m, 4, 3, 6, columnCount - 1);
               selectCells(s, m, 5, 0, 12, 2);
           })
        << 2;
    QTest::addRow("parts that leave a column out")
        << Selecting([](QItemSelectionModel &s, const QAbstractItemModel &m) {
               // Column 2 stays unselected in rows 4 to 6, so only row 30 counts.
               selectCells(s, m, 4, 0, 6, 1);
               selectCells(s, m, 4, 3, 6, columnCount - 1);
               selectRow(s, m, 30);
           })
        << 1;
}

void TestSelectedRows::sameAsSelectionModel()
{
    QFETCH(Selecting, selecting);
    QFETCH(int, expectedCount);
    QStandardItemModel model(rowCount, columnCount);
    QItemSelectionModel selection(&model);
    selecting(selection, model);
    const QVector<int> expected = qtSelectedRows(selection);
    // Checked against a fixed number first: if a case selected nothing by mistake, two empty lists
    // would still agree.
    QCOMPARE(expected.size(), expectedCount);
    QCOMPARE(wholeSelectedRows(selection.selection(), rowCount, columnCount), expected);
}

QTEST_MAIN(TestSelectedRows)
#include "tst_selectedrows.moc"
