#pragma once

#include <QDialog>

#include "browser/search.h"

class QCalendarWidget;
class QDateEdit;

namespace Ui {
class SearchDialog;
}

// Asks for what to search for across every directory. It opens with the last
// search's criteria, kept in the settings from one start to the next.
class SearchDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SearchDialog(QWidget *parent = nullptr);
    ~SearchDialog() override;

    SearchCriteria criteria() const;

    // The settings group the last criteria are kept in.
    static QString settingsGroup();

public slots:
    void accept() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_searchFromClearButton_clicked();
    void on_searchToClearButton_clicked();

private:
    void showCriteria(const SearchCriteria &criteria);
    void watchCalendarOf(QDateEdit *edit);

    Ui::SearchDialog *ui;
};
