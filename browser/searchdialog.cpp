#include "browser/searchdialog.h"
#include "ui_searchdialog.h"

#include <QDateEdit>

namespace {
// A date edit cannot be empty: its lowest date, shown as no text, stands for no
// bound. Calls are dated from 2000 on.
const QDate unboundDate(1999, 12, 31);

void makeClearable(QDateEdit *edit)
{
    edit->setMinimumDate(unboundDate);
    edit->setSpecialValueText(QStringLiteral(" "));
    edit->setDate(unboundDate);
}

QDate boundOf(const QDateEdit *edit)
{
    return edit->date() == edit->minimumDate() ? QDate() : edit->date();
}
} // namespace

SearchDialog::SearchDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SearchDialog)
{
    ui->setupUi(this);
    makeClearable(ui->searchFromDate);
    makeClearable(ui->searchToDate);
}

SearchDialog::~SearchDialog()
{
    delete ui;
}

SearchCriteria SearchDialog::criteria() const
{
    SearchCriteria criteria;
    criteria.number = ui->searchNumberEdit->text().trimmed();
    criteria.side = SearchCriteria::Side(qBound(0, ui->searchSideBox->currentIndex(), 2));
    criteria.from = boundOf(ui->searchFromDate);
    criteria.to = boundOf(ui->searchToDate);
    criteria.minDurationSeconds = ui->searchMinDurationBox->value();
    return criteria;
}

void SearchDialog::on_searchFromClearButton_clicked()
{
    ui->searchFromDate->setDate(unboundDate);
}

void SearchDialog::on_searchToClearButton_clicked()
{
    ui->searchToDate->setDate(unboundDate);
}
