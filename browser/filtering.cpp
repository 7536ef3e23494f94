// Filter application of the main window: hiding and showing table rows.
#include "browser/qtdaradorirav.h"
#include "browser/statusline.h"

#include <QApplication>
#include <QDateTime>
#include <QTableWidget>

#include "browser/callinfo.h"
#include "browser/filterchoices.h"
#include "filter/filtercriteria.h"
#include "browser/waitcursor.h"
#include "ui_qtdaradorirav.h"

// Only hides rows and never shows one again, so a row hidden earlier stays hidden even if it
// matches now. The result is true when some row fails the criteria, including one that was hidden
// already.
bool QTDaraDorirav::applyFilter()
{
    FilterCriteria criteria;
    criteria.dateBegin = filterDialog.dateBegin();
    criteria.dateEnd = filterDialog.dateEnd();
    criteria.timeBegin = filterDialog.timeBegin();
    criteria.timeEnd = filterDialog.timeEnd();
    criteria.numbersA = filterDialog.checkedNumbersA();
    criteria.numbersB = filterDialog.checkedNumbersB();

    QTableWidget *table = ui->tableWidget;
    bool hidAny = false;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, 1);
        // The decoded call travels in the user data of column 1. A row without that cell is tested
        // as an empty call, not skipped.
        const callInfo call = item ? item->data(Qt::UserRole).value<callInfo>() : callInfo();
        if (!criteria.matches(call)) {
            table->setRowHidden(row, true);
            hidAny = true;
        }
    }
    return hidAny;
}

void QTDaraDorirav::refreshFilterChoices()
{
    const QTableWidget *table = ui->tableWidget;
    FilterChoices choices;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *when = table->item(row, 0);
        const QTableWidgetItem *numberA = table->item(row, 2);
        const QTableWidgetItem *numberB = table->item(row, 3);
        // A row lacking one of the three cells adds nothing, not even the numbers it has.
        if (when && numberA && numberB)
            choices.add(when->data(Qt::DisplayRole).toDateTime(), numberA->text(), numberB->text());
    }
    offerFilterChoices(choices);
}

// With no valid time among the rows, the earliest is a null date, and that is passed on as the
// first day.
void QTDaraDorirav::offerFilterChoices(const FilterChoices &choices)
{
    // Each listing presets the first day, so that an older directory's calls are not
    // all hidden; a day the user picked stays.
    if (!filterDialog.isDateBeginChosen())
        filterDialog.setDateBegin(choices.earliest().date());
    filterDialog.setNumbersA(choices.numbersA());
    filterDialog.setNumbersB(choices.numbersB());
}

void QTDaraDorirav::on_filterButton_clicked(bool checked)
{
    QTableWidget *table = ui->tableWidget;
    if (checked) {
        if (filterDialog.exec() != QDialog::Accepted) {
            // Setting the state from code emits no clicked signal, so this slot is not entered
            // again and the rows stay as they were.
            ui->filterButton->setChecked(false);
            return;
        }
        const WaitCursor waitCursor;
        // Hidden rows must not stay selected, or playing and copying would reach them.
        table->selectionModel()->clear();
        // Must come before the summary, which counts the hidden flags set here.
        applyFilter();
        showFilterSummary();
        return;
    }
    const WaitCursor waitCursor;
    // Every row is shown again, but the selection cleared when the filter was applied is not
    // restored.
    for (int row = 0; row < table->rowCount(); ++row)
        table->setRowHidden(row, false);
    showFilterSummary();
}

void QTDaraDorirav::showFilterSummary()
{
    const QTableWidget *table = ui->tableWidget;
    const bool applied = ui->filterButton->isChecked();
    int shown = 0;
    // The count is needed only under a filter, so the loop is skipped without one. With 10 rows
    // and 3 hidden, shown ends at 7 and the label reads 7 of 10.
    for (int row = 0; applied && row < table->rowCount(); ++row)
        shown += table->isRowHidden(row) ? 0 : 1;
    ui->filterSummaryLabel->setText(applied ? tr("Показано %1 из %2").arg(shown).arg(table->rowCount()) : QString());
    ui->filterSummaryLabel->setVisible(applied);
    // Search results say what was found instead.
    if (!showsSearchResults())
        statusLine->say(applied ? ui->filterSummaryLabel->text()
                                : tr("Записей: %1").arg(QLocale().toString(table->rowCount())));
}
