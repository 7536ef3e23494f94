#pragma once

#include <QDialog>

#include "browser/search.h"

namespace Ui {
class SearchDialog;
}

// Asks for what to search for across every directory.
class SearchDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SearchDialog(QWidget *parent = nullptr);
    ~SearchDialog() override;

    SearchCriteria criteria() const;

private slots:
    void on_searchFromClearButton_clicked();
    void on_searchToClearButton_clicked();

private:
    Ui::SearchDialog *ui;
};
