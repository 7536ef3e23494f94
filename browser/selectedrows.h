#pragma once

#include <QItemSelection>
#include <QVector>

// The rows whose every column the selection covers, each once, in the order its
// ranges name them: what QItemSelectionModel::selectedRows() gives for a table whose
// cells are all selectable, in time linear in the rows the ranges span.
// selectedRows() checks each row against every range, which a selection of thousands
// of single rows turns into seconds.
QVector<int> wholeSelectedRows(const QItemSelection &selection, int rowCount, int columnCount);
