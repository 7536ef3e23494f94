#pragma once

#include <QDate>
#include <QDialog>
#include <QStringList>
#include <QTime>

#include <memory>

class QListWidget;
class QListWidgetItem;

namespace Ui {
class QFilterDialog;
}

// Holds and edits the filter criteria of the main window: a range of days, a range
// of times of day and the checked A and B numbers. Closing it, by OK or Cancel,
// resets nothing: the criteria stay for the next opening.
class QFilterDialog : public QDialog
{
    Q_OBJECT

public:
    explicit QFilterDialog(QWidget *parent = nullptr);
    ~QFilterDialog() override;

    // Presets the first day (each listing does, from its earliest call) until the
    // user picks one in the dialog; an invalid date leaves the calendar alone.
    void setDateBegin(const QDate &date);
    bool isDateBeginChosen() const { return dateBeginChosen; }

    QDate dateBegin() const;
    QDate dateEnd() const;
    QTime timeBegin() const;
    QTime timeEnd() const;
    QStringList checkedNumbersA() const;
    QStringList checkedNumbersB() const;

    // New choices; checked numbers that are still among them stay checked.
    void setNumbersA(const QStringList &numbers);
    void setNumbersB(const QStringList &numbers);

private slots:
    void on_tableNumberA_itemChanged(QListWidgetItem *item);
    void on_tableNumberB_itemChanged(QListWidgetItem *item);
    void on_lineEdit_textChanged(const QString &text);
    void on_lineEdit_4_textChanged(const QString &text);
    void on_calendarWidget_selectionChanged();

private:
    static void fillNumberList(QListWidget *list, const QStringList &choices);
    static QStringList checkedItems(const QListWidget *list);
    static void restoreChecks(QListWidget *list, const QStringList &texts);
    static void applySelectAll(QListWidget *list, QListWidgetItem *changed);
    static void filterNumberList(const QStringList &choices, QListWidget *list, const QString &pattern);
    static void replaceNumbers(QListWidget *list, const QStringList &numbers);

    const std::unique_ptr<Ui::QFilterDialog> ui;
    QStringList numbersA;
    QStringList numbersB;
    bool dateBeginChosen = false;
};
