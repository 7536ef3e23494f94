// Search across every directory in the main window: the dialog, the selector's
// results item and the summary of what was found.
#include "browser/qtdaradorirav.h"
#include "browser/statusline.h"
#include "browser/searchdialog.h"
#include "ui_qtdaradorirav.h"

#include <QSet>
#include <QSignalBlocker>

namespace {
// The Russian plural form for the count: one, few or many.
QString plural(int count, const char *one, const char *few, const char *many)
{
    const int lastTwo = count % 100;
    const int last = count % 10;
    // The teens go first, since their last digit would mislead: 12 and 112 end in 2 but take the
    // many form, while 21 passes on to the singular.
    if (lastTwo >= 11 && lastTwo <= 14)
        return QString::fromUtf8(many);
    if (last == 1)
        return QString::fromUtf8(one);
    if (last >= 2 && last <= 4)
        return QString::fromUtf8(few);
    return QString::fromUtf8(many);
}
} // namespace

// Marks the results item in the selector and, in rowsDirectory, rows that came from a search. A
// hit's directory starts with "/", so it can't equal this value.
QVariant QTDaraDorirav::resultsItemData()
{
    return QStringLiteral("search:");
}

bool QTDaraDorirav::showsSearchResults() const
{
    return rowsDirectory == resultsItemData();
}

void QTDaraDorirav::on_searchButton_clicked()
{
    // Created and connected once, then reused; connecting on each click would run one accepted
    // search several times.
    if (!searchDialog) {
        searchDialog = new SearchDialog(this);
        connect(searchDialog, &QDialog::accepted, this, [this] { search(searchDialog->criteria()); });
    }
    searchDialog->open();
}

void QTDaraDorirav::search(const SearchCriteria &criteria)
{
    searchCriteria = criteria;
    offerResultsItem();
    refreshTable();
}

void QTDaraDorirav::offerResultsItem()
{
    // Adding or selecting the item would otherwise emit the box's index signals; search() calls
    // refreshTable() itself once the item is current.
    const QSignalBlocker blocker(ui->comboBoxPath);
    int index = ui->comboBoxPath->findData(resultsItemData());
    if (index < 0) {
        ui->comboBoxPath->addItem(tr("Результаты поиска"), resultsItemData());
        index = ui->comboBoxPath->count() - 1;
    }
    ui->comboBoxPath->setCurrentIndex(index);
}

void QTDaraDorirav::dropResultsItem()
{
    const int index = ui->comboBoxPath->findData(resultsItemData());
    if (index < 0)
        return;
    // Removing the current item makes the box pick another. That change is silent here, so the
    // caller has to bring the table in line.
    const QSignalBlocker blocker(ui->comboBoxPath);
    ui->comboBoxPath->removeItem(index);
}

void QTDaraDorirav::showFoundSummary()
{
    const QTableWidget *table = ui->tableWidget;
    const int found = table->rowCount();
    if (found == 0) {
        statusLine->say(tr("Найдено 0 записей"));
        return;
    }
    // Each directory counts once however many rows name it, read from column 0 under
    // directoryRole; a row with no item there adds none.
    QSet<QString> directories;
    for (int row = 0; row < found; ++row)
        if (const QTableWidgetItem *item = table->item(row, 0))
            directories.insert(item->data(directoryRole).toString());
    const int folders = directories.size();
    const QString verb = found % 10 == 1 && found % 100 != 11 ? tr("Найдена") : tr("Найдено");
    // With 22 rows from one directory this gives "Найдено 22 записи в 1 каталоге"; with 21 the
    // verb turns singular as well.
    statusLine->say(tr("%1 %2 %3 в %4 %5")
                        .arg(verb)
                        .arg(found)
                        .arg(plural(found, "запись", "записи", "записей"))
                        .arg(folders)
                        .arg(folders % 10 == 1 && folders % 100 != 11 ? tr("каталоге") : tr("каталогах")));
}
