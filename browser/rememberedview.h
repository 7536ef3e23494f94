#pragma once

#include <QObject>
#include <QTimer>

class QHeaderView;
class QTreeView;

// Remembers where the user was in the settings: the folder current in the local
// tree (whenever it changes) and the widths of the table's columns. Restores them
// when created; without a saved folder the home folder is current. A column never
// comes back narrower than minimumWidths asks.
class RememberedView : public QObject
{
    Q_OBJECT

public:
    RememberedView(QTreeView *tree, QHeaderView *columns, const QList<int> &minimumWidths, QObject *parent);

    static QString folderKey() { return QStringLiteral("localFolder"); }
    static QString columnsKey() { return QStringLiteral("columnWidths"); }

private:
    void restore(const QList<int> &minimumWidths);
    void saveFolder();
    void saveColumns();

    QTreeView *m_tree;
    QHeaderView *m_columns;
    // Dragging a column edge resizes it many times a second: save once it rests.
    QTimer m_columnsResting;
};
