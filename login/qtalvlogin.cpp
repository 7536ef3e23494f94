#include "login/qtalvlogin.h"

#include <QRegularExpressionValidator>

#include "login/addresstext.h"
#include "ui_qtalvlogin.h"

QTalvLogin::QTalvLogin(const QString &host, const QString &port, const QString &user, const QString &password,
                       QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::qtalvlogin)
{
    ui->setupUi(this);
    ui->lineEditIP->setValidator(new QRegularExpressionValidator(QRegularExpression(addressPattern()), this));
    ui->lineEditIP->setText(joinAddress(host, port));
    ui->lineEditUser->setText(user);
    ui->lineEditPassword->setText(password);
}

QTalvLogin::~QTalvLogin()
{
    delete ui;
}

QString QTalvLogin::address() const
{
    return ui->lineEditIP->text();
}

QString QTalvLogin::user() const
{
    return ui->lineEditUser->text();
}

QString QTalvLogin::password() const
{
    return ui->lineEditPassword->text();
}
