/*
 * Puts the two host key events to the user in modal message boxes: an unknown key becomes a yes or
 * no question whose answer is returned, a changed key a warning that leaves nothing to decide.
 */
#include "login/hostkeyquestion.h"

#include <QApplication>
#include <QMessageBox>

namespace {
// host:port, an IPv6 address in brackets so that its port stands apart.
QString serverName(const QString &host, int port)
{
    // A colon marks the host as an IPv6 address; a name such as ats1 with port 22 becomes ats1:22.
    const QString shown = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(shown).arg(port);
}
} // namespace

bool MessageBoxHostKeyPrompt::acceptUnknownKey(const QString &host, int port, const QString &keyType,
                                               const QString &fingerprint)
{
    const QString text =
        QApplication::translate("QTalvApp", "Ключ сервера %1 ещё не известен.\nТип ключа: %2\nОтпечаток: %3\n\n"
                                            "Доверять этому серверу и запомнить его ключ?")
            .arg(serverName(host, port), keyType, fingerprint);
    // Blocks until answered. Only Yes accepts: No is the default button, and Escape counts as No.
    return QMessageBox::question(nullptr, QApplication::translate("QTalvApp", "Неизвестный ключ сервера"), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

void MessageBoxHostKeyPrompt::warnChangedKey(const QString &host, int port, const QString &keyType,
                                             const QString &fingerprint)
{
    // The five values go into one arg() call, so a percent sign in a path or host is not taken for
    // a further marker.
    const QString text = QApplication::translate(
                             "QTalvApp", "ВНИМАНИЕ: ключ сервера %1 изменился!\nТип ключа: %2\nНовый отпечаток: %3\n\n"
                                         "Возможно, соединение перехвачено. Подключение прервано. Если ключ сменён "
                                         "администратором, удалите старую запись «%4» из файла %5.")
                             .arg(serverName(host, port), keyType, fingerprint, KnownHosts::hostEntryName(host, port),
                                  KnownHosts::defaultFilePath());
    QMessageBox::warning(nullptr, QApplication::translate("QTalvApp", "Ключ сервера изменился"), text);
}
