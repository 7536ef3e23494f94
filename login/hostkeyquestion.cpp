#include "login/hostkeyquestion.h"

#include <QApplication>
#include <QMessageBox>

bool MessageBoxHostKeyPrompt::acceptUnknownKey(const QString &host, const QString &keyType, const QString &fingerprint)
{
    const QString text =
        QApplication::translate("QTalvApp", "Ключ сервера %1 ещё не известен.\nТип ключа: %2\nОтпечаток: %3\n\n"
                                            "Доверять этому серверу и запомнить его ключ?")
            .arg(host, keyType, fingerprint);
    return QMessageBox::question(nullptr, QApplication::translate("QTalvApp", "Неизвестный ключ сервера"), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

void MessageBoxHostKeyPrompt::warnChangedKey(const QString &host, const QString &keyType, const QString &fingerprint)
{
    const QString text = QApplication::translate(
                             "QTalvApp", "ВНИМАНИЕ: ключ сервера %1 изменился!\nТип ключа: %2\nНовый отпечаток: %3\n\n"
                                         "Возможно, соединение перехвачено. Подключение прервано. Если ключ сменён "
                                         "администратором, удалите старую запись из файла %4.")
                             .arg(host, keyType, fingerprint, KnownHosts::defaultFilePath());
    QMessageBox::warning(nullptr, QApplication::translate("QTalvApp", "Ключ сервера изменился"), text);
}
