#pragma once

#include <QObject>
#include <QTimer>

class QHeaderView;
class QSplitter;
class QTreeView;

// Remembers where the user was in the settings: the folder current in the local
// tree (whenever it changes), the widths of the table's columns and how the window
// is split between the table and the tree. Restores them when created; without a
// saved folder the home folder is current. A column never comes back narrower than
// minimumWidths asks.
class RememberedView : public QObject
{
    Q_OBJECT

public:
    RememberedView(QTreeView *tree, QHeaderView *columns, QSplitter *split, const QList<int> &minimumWidths,
                   QObject *parent);

    static QString folderKey() { return QStringLiteral("localFolder"); }
    static QString columnsKey() { return QStringLiteral("columnWidths"); }
    static QString splitterKey() { return QStringLiteral("window/splitter"); }

private:
    void restore(const QList<int> &minimumWidths);
    void saveFolder();
    void saveColumns();
    void saveSplit();

    QTreeView *m_tree;
    QHeaderView *m_columns;
    QSplitter *m_split;
    // Dragging a column edge or the split resizes many times a second: save once
    // it rests.
    QTimer m_columnsResting;
    QTimer m_splitResting;
};
