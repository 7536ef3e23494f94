#pragma once

#include <QDialog>

class QFilterDialog : public QDialog
{
    Q_OBJECT
public:
    explicit QFilterDialog(QWidget *parent = nullptr) : QDialog(parent) {}
};
