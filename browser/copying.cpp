// Copying of the selected recordings into the local folder.
#include "browser/qtdaradorirav.h"

#include <QFileInfo>
#include <QFileSystemModel>
#include <QStatusBar>

#include "copy/qcopydialog.h"
#include "ui_qtdaradorirav.h"

void QTDaraDorirav::on_copyButton_clicked()
{
    const QStringList paths = selectedRecordingPaths();

    // The folder current in the local tree, or the folder holding the current file.
    QString destination;
    const auto *model = qobject_cast<const QFileSystemModel *>(ui->treeView->model());
    const QModelIndex current = ui->treeView->currentIndex();
    if (model && current.isValid()) {
        const QFileInfo entry = model->fileInfo(current);
        destination = entry.isDir() ? entry.absoluteFilePath() : entry.absolutePath();
    }
    if (destination.isEmpty())
        return;

    // exec() shows the dialog itself: shown beforehand, Qt 5 would not make it modal
    // and the window would stay open to a second copy, playback or deletion.
    QCopyDialog dialog(connection, paths, destination, this);
    dialog.exec();
    // The dialog is gone: the window keeps what it did.
    statusBar()->showMessage(dialog.outcomeText());
}
