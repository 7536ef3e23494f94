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

    // Why the last try failed, shown above the buttons; empty hides the line. The
    // dialog keeps its width and grows to fit the text.
    void setStatusText(const QString &text);
    QString statusText() const;

private:
    Ui::qtalvlogin *ui;
};
