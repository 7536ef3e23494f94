#pragma once

#include <QDialog>
#include <QStringList>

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
    // Puts the values of a saved connection into the fields.
    void setValues(const QString &host, const QString &port, const QString &user, const QString &password,
                   const QString &keyFile, const QString &passphrase);
    // Fills in the secrets read from the secret store, in the fields that still
    // hold what the program last put there (the user has not typed into them).
    void offerSecrets(const QString &password, const QString &passphrase);

    // The saved connections by name, `current` shown (-1: none, the name left to type).
    void setSavedConnections(const QStringList &names, int current);
    // The name in the connections box: chosen, typed, or empty.
    QString connectionName() const;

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
    // After a refused try: the password, selected, so that typing replaces it.
    void focusPasswordToCorrect();

    void accept() override;

signals:
    void loginRequested();
    // The user chose saved connection `index` from the list.
    void savedConnectionChosen(int index);
    // The user asked to forget saved connection `index`.
    void removeConnectionRequested(int index);

private slots:
    void on_keyFileButton_clicked();
    void on_savedConnectionsBox_activated(int index);
    void on_removeConnectionButton_clicked();
    void on_lineEditIP_textEdited();
    void on_lineEditUser_textEdited();

private:
    // The address or user typed over: what was filled for the account shown
    // belongs to that account only.
    void leaveSavedAccount();
    void askToForget(int index);

    int m_baseHeight = 0;
    // What the program last put into the secret fields, to tell the user's typing.
    QString m_givenPassword;
    QString m_givenPassphrase;
    bool m_holdAccept = false;
    bool m_connecting = false;
    Ui::qtalvlogin *ui;
};
