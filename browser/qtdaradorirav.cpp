#include "browser/qtdaradorirav.h"

QTDaraDorirav::QTDaraDorirav(LIBSSH2_SESSION *session, const QString &address, QWidget *parent)
    : QMainWindow(parent), ui(nullptr), session(session)
{
    setWindowTitle(address);
}

QTDaraDorirav::~QTDaraDorirav() = default;

QStringList QTDaraDorirav::listDirectories(const QString &) { return {}; }
QStringList QTDaraDorirav::listRecordings(const QString &) { return {}; }
void QTDaraDorirav::deleteRemoteFile(const QString &) {}
void QTDaraDorirav::fillDirectoryList() {}
QString QTDaraDorirav::currentDirPath() const { return QString(); }
void QTDaraDorirav::refreshTable() {}
void QTDaraDorirav::showEvent(QShowEvent *event) { QMainWindow::showEvent(event); }
void QTDaraDorirav::on_refreshButton_clicked() {}
void QTDaraDorirav::on_deleteButton_clicked() {}
void QTDaraDorirav::on_aboutButton_clicked() {}
void QTDaraDorirav::on_tableWidget_itemSelectionChanged() {}
void QTDaraDorirav::on_comboBoxPath_currentIndexChanged(int) {}
void QTDaraDorirav::slotShowEvent() {}
void QTDaraDorirav::on_treeView_doubleClicked(QModelIndex) {}
