#include "filter/qfilterdialog.h"

#include <QSet>
#include <QSignalBlocker>

#include "filter/shellwildcard.h"
#include "ui_qfilterdialog.h"

namespace {
// Item types tell the select-all row from the numbers, whatever the texts say.
const int numberItemType = QListWidgetItem::Type;
const int selectAllItemType = 1;

QListWidgetItem *newCheckableItem(const QString &text, int type)
{
    auto *item = new QListWidgetItem(text, nullptr, type);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(Qt::Unchecked);
    return item;
}
} // namespace

QFilterDialog::QFilterDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::QFilterDialog)
{
    ui->setupUi(this);
    ui->timeEditBegin->setTime(QTime(0, 0, 0, 0));
    // The day's last minute is part of the day.
    ui->timeEditEnd->setTime(QTime(23, 59, 59, 999));
    fillNumberList(ui->tableNumberA, numbersA);
    fillNumberList(ui->tableNumberB, numbersB);
}

QFilterDialog::~QFilterDialog() = default;

void QFilterDialog::setDateBegin(const QDate &date)
{
    if (dateBeginChosen || !date.isValid())
        return;
    const QSignalBlocker blocker(ui->calendarWidget);
    ui->calendarWidget->setSelectedDate(date);
}

void QFilterDialog::on_calendarWidget_selectionChanged()
{
    dateBeginChosen = true;
}

QDate QFilterDialog::dateBegin() const
{
    return ui->calendarWidget->selectedDate();
}

QDate QFilterDialog::dateEnd() const
{
    return ui->calendarWidget_2->selectedDate();
}

QTime QFilterDialog::timeBegin() const
{
    return ui->timeEditBegin->time();
}

QTime QFilterDialog::timeEnd() const
{
    return ui->timeEditEnd->time();
}

QStringList QFilterDialog::checkedNumbersA() const
{
    return checkedItems(ui->tableNumberA);
}

QStringList QFilterDialog::checkedNumbersB() const
{
    return checkedItems(ui->tableNumberB);
}

void QFilterDialog::setNumbersA(const QStringList &numbers)
{
    numbersA = numbers;
    replaceNumbers(ui->tableNumberA, numbersA);
}

void QFilterDialog::setNumbersB(const QStringList &numbers)
{
    numbersB = numbers;
    replaceNumbers(ui->tableNumberB, numbersB);
}

void QFilterDialog::on_tableNumberA_itemChanged(QListWidgetItem *item)
{
    applySelectAll(ui->tableNumberA, item);
}

void QFilterDialog::on_tableNumberB_itemChanged(QListWidgetItem *item)
{
    applySelectAll(ui->tableNumberB, item);
}

void QFilterDialog::on_lineEdit_textChanged(const QString &text)
{
    filterNumberList(numbersA, ui->tableNumberA, text);
}

void QFilterDialog::on_lineEdit_4_textChanged(const QString &text)
{
    filterNumberList(numbersB, ui->tableNumberB, text);
}

void QFilterDialog::fillNumberList(QListWidget *list, const QStringList &choices)
{
    // Items are complete before they enter the list, so filling emits no itemChanged.
    list->clear();
    list->addItem(newCheckableItem(tr("выделить все"), selectAllItemType));
    for (const QString &number : choices)
        list->addItem(newCheckableItem(number, numberItemType));
}

QStringList QFilterDialog::checkedItems(const QListWidget *list)
{
    QStringList checked;
    for (int row = 1; row < list->count(); ++row) {
        const QListWidgetItem *item = list->item(row);
        if (item->checkState() == Qt::Checked)
            checked << item->text();
    }
    return checked;
}

void QFilterDialog::restoreChecks(QListWidget *list, const QStringList &texts)
{
    // Looked up, not searched: a listing may offer thousands of numbers, all checked.
    const QSet<QString> checked(texts.cbegin(), texts.cend());
    for (int row = 1; row < list->count(); ++row) {
        QListWidgetItem *item = list->item(row);
        if (checked.contains(item->text()))
            item->setCheckState(Qt::Checked);
    }
}

void QFilterDialog::applySelectAll(QListWidget *list, QListWidgetItem *changed)
{
    if (!changed || list->count() == 0)
        return;
    // The changes made here must not come back into this slot.
    const QSignalBlocker blocker(list);
    if (changed->type() == selectAllItemType) {
        const Qt::CheckState state = changed->checkState();
        for (int row = 1; row < list->count(); ++row)
            list->item(row)->setCheckState(state);
    } else {
        list->item(0)->setCheckState(Qt::Unchecked);
    }
}

void QFilterDialog::filterNumberList(const QStringList &choices, QListWidget *list, const QString &pattern)
{
    const QStringList checked = checkedItems(list);
    const ShellWildcard wildcard(pattern);
    QStringList shown;
    for (const QString &number : choices) {
        if (wildcard.matchesPartOf(number))
            shown << number;
    }
    fillNumberList(list, shown);
    restoreChecks(list, checked);
}

void QFilterDialog::replaceNumbers(QListWidget *list, const QStringList &numbers)
{
    // The checks of numbers the list no longer offers find no item to go to.
    const QStringList checked = checkedItems(list);
    // The text filter is not applied here: the list shows every number until it is edited.
    fillNumberList(list, numbers);
    restoreChecks(list, checked);
}
