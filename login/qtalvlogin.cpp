/*
 * Shows the login fields and the list of saved connections, and turns the user's actions into
 * signals without connecting or saving itself. It remembers the password and passphrase the
 * program filled in, so that offerSecrets() and leaveSavedAccount() can tell them from typed text.
 * While accept is held, OK emits loginRequested() and the dialog stays open until acceptLogin() or
 * a cancel. setConnecting() locks the fields for the length of a try, and setStatusText() fits the
 * height to the message.
 */
#include "login/qtalvlogin.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "login/addresstext.h"
#include "ui_qtalvlogin.h"

QTalvLogin::QTalvLogin(const QString &host, const QString &port, const QString &user, const QString &password,
                       QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::qtalvlogin)
{
    ui->setupUi(this);
    // The form's height, or what its rows need in the desktop's font.
    m_baseHeight = qMax(height(), layout()->minimumSize().height());
    resize(width(), m_baseHeight);
    ui->lineEditIP->setValidator(new QRegularExpressionValidator(QRegularExpression(addressPattern()), this));
    ui->savedConnectionsBox->lineEdit()->setPlaceholderText(tr("новое подключение"));
    setSavedConnections({}, -1);
    setValues(host, port, user, password, QString(), QString());
    // With address and user known, the password is what is left to type.
    if (!host.isEmpty() && !user.isEmpty())
        ui->lineEditPassword->setFocus();
}

QTalvLogin::~QTalvLogin()
{
    delete ui;
}

QString QTalvLogin::address() const
{
    return ui->lineEditIP->text();
}

QString QTalvLogin::keyFile() const
{
    return ui->keyFileEdit->text();
}

QString QTalvLogin::keyPassphrase() const
{
    return ui->keyPassphraseEdit->text();
}

void QTalvLogin::setKey(const QString &keyFile, const QString &passphrase)
{
    ui->keyFileEdit->setText(keyFile);
    ui->keyPassphraseEdit->setText(passphrase);
    // Kept for comparing later. The key file path is not tracked this way, so it stays when the
    // account is edited.
    m_givenPassphrase = passphrase;
}

void QTalvLogin::setValues(const QString &host, const QString &port, const QString &user, const QString &password,
                           const QString &keyFile, const QString &passphrase)
{
    // setText() does not emit textEdited, so filling the fields does not set off
    // leaveSavedAccount().
    ui->lineEditIP->setText(joinAddress(host, port));
    ui->lineEditUser->setText(user);
    ui->lineEditPassword->setText(password);
    m_givenPassword = password;
    setKey(keyFile, passphrase);
}

void QTalvLogin::offerSecrets(const QString &password, const QString &passphrase)
{
    // A field that holds something else than what was put there has been typed into.
    if (ui->lineEditPassword->text() == m_givenPassword)
        ui->lineEditPassword->setText(password);
    if (ui->keyPassphraseEdit->text() == m_givenPassphrase)
        ui->keyPassphraseEdit->setText(passphrase);
    // Updated even where typed text was kept, so later comparisons are made with the newest
    // secret.
    m_givenPassword = password;
    m_givenPassphrase = passphrase;
}

void QTalvLogin::setSavedConnections(const QStringList &names, int current)
{
    const QSignalBlocker blocker(ui->savedConnectionsBox);
    ui->savedConnectionsBox->clear();
    ui->savedConnectionsBox->addItems(names);
    // addItems() selects the first entry of an empty box; an index of -1 undoes that.
    ui->savedConnectionsBox->setCurrentIndex(current);
    if (current < 0)
        ui->savedConnectionsBox->setEditText(QString());
    ui->removeConnectionButton->setEnabled(!names.isEmpty());
}

QString QTalvLogin::connectionName() const
{
    // A name of spaces alone becomes empty, which is saved as the default name.
    return ui->savedConnectionsBox->currentText().trimmed();
}

// Connected by name through setupUi(). The signal comes from a choice by the user, not from
// setCurrentIndex().
void QTalvLogin::on_savedConnectionsBox_activated(int index)
{
    if (index >= 0)
        emit savedConnectionChosen(index);
}

void QTalvLogin::on_removeConnectionButton_clicked()
{
    // Only the connection the box shows by its own name: a name being typed is none.
    const int index = ui->savedConnectionsBox->currentIndex();
    if (index >= 0 && ui->savedConnectionsBox->itemText(index) == ui->savedConnectionsBox->currentText())
        askToForget(index);
}

// Forgetting deletes a password the user may not have written down: asked first,
// «Нет» the default.
void QTalvLogin::askToForget(int index)
{
    const QString name = ui->savedConnectionsBox->itemText(index);
    auto *question =
        new QMessageBox(QMessageBox::Question, tr("Подключение"), tr("Забыть подключение %1 и его пароль?").arg(name),
                        QMessageBox::Yes | QMessageBox::No, this);
    question->setObjectName(QStringLiteral("forgetConnectionQuestion"));
    question->button(QMessageBox::Yes)->setText(tr("Да"));
    question->button(QMessageBox::No)->setText(tr("Нет"));
    question->setDefaultButton(QMessageBox::No);
    question->setEscapeButton(QMessageBox::No);
    question->setAttribute(Qt::WA_DeleteOnClose);
    // Works on copies of index and name, since open() returns at once. A Yes during a running
    // login try is ignored.
    connect(question, &QMessageBox::finished, this, [this, question, index, name] {
        // The list may have changed meanwhile: only the connection asked about goes.
        if (question->clickedButton() == question->button(QMessageBox::Yes) && !m_connecting
            && ui->savedConnectionsBox->itemText(index) == name)
            emit removeConnectionRequested(index);
    });
    question->open();
}

void QTalvLogin::on_lineEditIP_textEdited()
{
    leaveSavedAccount();
}

void QTalvLogin::on_lineEditUser_textEdited()
{
    leaveSavedAccount();
}

// After an edit the old account's secrets must not go along to another one. Both remembered values
// end up empty, so a later offerSecrets() fills in only fields that are empty.
void QTalvLogin::leaveSavedAccount()
{
    // Only what the program filled in goes; what the user typed stays theirs.
    if (!m_givenPassword.isEmpty() && ui->lineEditPassword->text() == m_givenPassword)
        ui->lineEditPassword->clear();
    if (!m_givenPassphrase.isEmpty() && ui->keyPassphraseEdit->text() == m_givenPassphrase)
        ui->keyPassphraseEdit->clear();
    m_givenPassword.clear();
    m_givenPassphrase.clear();
    // With index -1 the box holds a name typed for a new connection, which is kept.
    if (ui->savedConnectionsBox->currentIndex() >= 0) {
        const QSignalBlocker blocker(ui->savedConnectionsBox);
        ui->savedConnectionsBox->setCurrentIndex(-1);
        ui->savedConnectionsBox->setEditText(QString());
    }
}

void QTalvLogin::focusPasswordToCorrect()
{
    ui->lineEditPassword->setFocus(Qt::OtherFocusReason);
    // Selected, so that the next key typed replaces the old password.
    ui->lineEditPassword->selectAll();
}

void QTalvLogin::on_keyFileButton_clicked()
{
    // Starts at the file already set, else in .ssh under the home directory; a cancelled choice
    // leaves the path as it was.
    const QString start = keyFile().isEmpty() ? QDir::homePath() + QStringLiteral("/.ssh") : keyFile();
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Файл закрытого ключа"), start);
    if (!chosen.isEmpty())
        ui->keyFileEdit->setText(chosen);
}

QString QTalvLogin::user() const
{
    return ui->lineEditUser->text();
}

QString QTalvLogin::password() const
{
    return ui->lineEditPassword->text();
}

// The dialog has a fixed size, so each new text means measuring again. The width is kept and the
// height follows the wrapped text.
void QTalvLogin::setStatusText(const QString &text)
{
    ui->loginStatusLabel->setText(text);
    ui->loginStatusLabel->setVisible(!text.isEmpty());
    const int fixedWidth = width();
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // With a base height of 240, a message needing 280 gives 280; an empty text gives at least
    // 240, so the dialog returns to its usual height.
    const int height = qMax(layout()->heightForWidth(fixedWidth), layout()->minimumSize().height());
    setFixedSize(fixedWidth, qMax(height, text.isEmpty() ? m_baseHeight : 0));
}

QString QTalvLogin::statusText() const
{
    return ui->loginStatusLabel->text();
}

void QTalvLogin::holdAccept(bool hold)
{
    m_holdAccept = hold;
}

void QTalvLogin::accept()
{
    // A text that is no address is said so here, never turned into another address.
    const QString problem = addressProblem(address());
    if (!problem.isEmpty()) {
        setStatusText(problem);
        ui->lineEditIP->setFocus();
        return;
    }
    if (!m_holdAccept) {
        QDialog::accept();
        return;
    }
    // A second request during a running try is dropped.
    if (!m_connecting)
        emit loginRequested();
}

void QTalvLogin::acceptLogin()
{
    // Skips the address check and the hold: the caller has already logged in.
    QDialog::accept();
}

void QTalvLogin::setConnecting(bool connecting)
{
    m_connecting = connecting;
    for (QWidget *field : std::initializer_list<QWidget *>{ui->savedConnectionsBox, ui->removeConnectionButton,
                                                           ui->lineEditIP, ui->lineEditUser, ui->lineEditPassword,
                                                           ui->keyFileEdit, ui->keyFileButton, ui->keyPassphraseEdit})
        field->setEnabled(!connecting);
    // Corrects what the loop set: with no saved connection the button stays disabled even after
    // the try.
    ui->removeConnectionButton->setEnabled(!connecting && ui->savedConnectionsBox->count() > 0);
    if (QPushButton *ok = ui->buttonBox->button(QDialogButtonBox::Ok))
        ok->setEnabled(!connecting);
    // Ending a try leaves this text standing; the caller replaces or clears it.
    if (connecting)
        setStatusText(tr("Подключение…"));
}
