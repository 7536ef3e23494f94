#pragma once

#include <QDialog>

namespace Ui {
class qtalvlogin;
}

// Asks for the exchange host's address, the user name and the password, and for a
// key file where the host takes keys.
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
    // A private key file for hosts that take public keys, and its passphrase;
    // empty when none is chosen.
    QString keyFile() const;
    QString keyPassphrase() const;
    void setKey(const QString &keyFile, const QString &passphrase);

    // Why the last try failed, shown above the buttons; empty hides the line. The
    // dialog keeps its width and grows to fit the text.
    void setStatusText(const QString &text);
    QString statusText() const;

    // While held, OK asks for a login (loginRequested()) instead of closing the
    // dialog; acceptLogin() closes it once the login has succeeded.
    void holdAccept(bool hold);
    void acceptLogin();
    // While a login is tried the fields and OK wait and the status says so;
    // Cancel stays, and gives the try up.
    void setConnecting(bool connecting);
    bool isConnecting() const { return m_connecting; }

    void accept() override;

signals:
    void loginRequested();

private slots:
    void on_keyFileButton_clicked();

private:
    int m_baseHeight = 0;
    bool m_holdAccept = false;
    bool m_connecting = false;
    Ui::qtalvlogin *ui;
};
