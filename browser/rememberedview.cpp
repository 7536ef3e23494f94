/*
 * Applies the saved column widths, split and tree folder to the widgets at construction, then
 * writes each back to QSettings when the user changes it. A change of folder is saved at once,
 * while resizes pass through single-shot timers that save when they run out. Reading and writing
 * meet only in the settings keys, so the format a save method writes must stay the one restore()
 * reads.
 */
#include "browser/rememberedview.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QSettings>
#include <QSplitter>
#include <QTreeView>

RememberedView::RememberedView(QTreeView *tree, QHeaderView *columns, QSplitter *split, const QList<int> &minimumWidths,
                               QObject *parent)
    : QObject(parent)
    , m_tree(tree)
    , m_columns(columns)
    , m_split(split)
{
    // Runs before the signals are connected, so that restoring saves nothing: a saved folder that
    // is missing now stays in the settings although the home folder is shown.
    restore(minimumWidths);
    // The tree must have its model by now, since setting another one gives it a new selection
    // model.
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this, &RememberedView::saveFolder);
    m_columnsResting.setSingleShot(true);
    m_columnsResting.setInterval(300);
    connect(&m_columnsResting, &QTimer::timeout, this, &RememberedView::saveColumns);
    // Starting a running timer begins its 300 ms again, so only the last resize of a drag leads to
    // a save.
    connect(columns, &QHeaderView::sectionResized, &m_columnsResting, qOverload<>(&QTimer::start));
    m_splitResting.setSingleShot(true);
    m_splitResting.setInterval(300);
    connect(&m_splitResting, &QTimer::timeout, this, &RememberedView::saveSplit);
    connect(split, &QSplitter::splitterMoved, &m_splitResting, qOverload<>(&QTimer::start));
}

void RememberedView::restore(const QList<int> &minimumWidths)
{
    QSettings settings;
    const QStringList widths = settings.value(columnsKey()).toStringList();
    for (int column = 0; column < m_columns->count(); ++column) {
        // 0 stands for no usable width: none saved, not a number, or a column hidden when saved.
        const int saved = column < widths.size() ? widths.at(column).toInt() : 0;
        const int least = column < minimumWidths.size() ? minimumWidths.at(column) : 0;
        // With a least width of 60, a saved 40 gives 60; with nothing saved, a column already 100
        // wide is left alone.
        if (saved > 0 || least > m_columns->sectionSize(column))
            m_columns->resizeSection(column, qMax(saved, least));
    }

    // Nothing saved, or not a split the splitter knows: the form's split stands.
    m_split->restoreState(settings.value(splitterKey()).toByteArray());

    auto *model = qobject_cast<QFileSystemModel *>(m_tree->model());
    if (!model)
        return;
    QString folder = settings.value(folderKey()).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QModelIndex index = model->index(folder);
    if (!index.isValid())
        return;
    m_tree->setCurrentIndex(index);
    // Scrolling to it expands every folder above it.
    m_tree->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void RememberedView::saveFolder()
{
    const auto *model = qobject_cast<const QFileSystemModel *>(m_tree->model());
    const QModelIndex current = m_tree->currentIndex();
    if (!model || !current.isValid())
        return;
    const QFileInfo entry = model->fileInfo(current);
    // For a file, the folder holding it is saved, as restore() accepts only directories.
    QSettings().setValue(folderKey(), entry.isDir() ? entry.absoluteFilePath() : entry.absolutePath());
}

void RememberedView::saveColumns()
{
    QStringList widths;
    // A width's place in the list is its column's logical index, by which restore() finds it.
    for (int column = 0; column < m_columns->count(); ++column)
        widths << QString::number(m_columns->sectionSize(column));
    QSettings().setValue(columnsKey(), widths);
}

void RememberedView::saveSplit()
{
    QSettings().setValue(splitterKey(), m_split->saveState());
}
