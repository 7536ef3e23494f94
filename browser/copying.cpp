// Copying and export of the selected recordings into the local folder.
#include "browser/qtdaradorirav.h"
#include "browser/statusline.h"

#include <QFileInfo>
#include <QFileSystemModel>
#include <QStatusBar>

#include "copy/exportsink.h"
#include "copy/qcopydialog.h"
#include "copy/qexportdialog.h"
#include "ui_qtdaradorirav.h"

QString QTDaraDorirav::chosenLocalFolder() const
{
    const auto *model = qobject_cast<const QFileSystemModel *>(ui->treeView->model());
    const QModelIndex current = ui->treeView->currentIndex();
    if (!model || !current.isValid())
        return QString();
    const QFileInfo entry = model->fileInfo(current);
    return entry.isDir() ? entry.absoluteFilePath() : entry.absolutePath();
}

void QTDaraDorirav::on_copyButton_clicked()
{
    const QStringList paths = selectedRecordingPaths();
    const QString destination = chosenLocalFolder();
    if (destination.isEmpty())
        return;

    // exec() shows the dialog itself: shown beforehand, Qt 5 would not make it modal
    // and the window would stay open to a second copy, playback or deletion.
    QCopyDialog dialog(connection, paths, destination, this);
    dialog.exec();
    // The dialog is gone: the window keeps what it did.
    statusLine->say(dialog.outcomeText());
}

void QTDaraDorirav::on_exportButton_clicked()
{
    const QStringList paths = selectedRecordingPaths();
    const QString destination = chosenLocalFolder();
    if (destination.isEmpty() || paths.isEmpty())
        return;

    QExportDialog question(paths.size(), destination, this);
    if (question.exec() != QDialog::Accepted)
        return;
    QCopyDialog dialog(connection, paths, destination, std::make_unique<ExportSink>(question.format()), this);
    dialog.exec();
    statusLine->say(dialog.outcomeText());
}
