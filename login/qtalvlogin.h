#pragma once

#include <QDialog>

namespace Ui {
class qtalvlogin;
}

// Asks for the exchange host's address, the user name and the password.
class QTalvLogin : public QDialog
{
    Q_OBJECT

public:
    QTalvLogin(const QString &host, const QString &port, const QString &user, const QString &password,
               QWidget *parent = nullptr);
    ~QTalvLogin() override;

    QString address() const;
    QString user() const;
    QString password() const;

private:
    Ui::qtalvlogin *ui;
};
