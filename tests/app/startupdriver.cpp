// Runs the whole program and plays the user's part, as told by DRIVER_SCENARIO:
//   cancel            cancel the first login dialog
//   login             log in with DRIVER_ADDRESS/DRIVER_USER/DRIVER_PASSWORD, accept
//                     the host key, then close the main window; cancel a dialog
//                     that comes back
//   wrong-then-cancel log in with a wrong password, report the fields of the
//                     dialog that comes back, then cancel
// It prints what it saw as lines starting with "DRIVER ".
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "app/startup.h"
#include "browser/qtdaradorirav.h"
#include "login/qtalvlogin.h"
#include "tests/common/stdoutcapture.h"

namespace {

int loginDialogsSeen = 0;
bool windowSeen = false;

void report(const QString &line)
{
    std::printf("DRIVER %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString env(const char *name)
{
    return QString::fromUtf8(qgetenv(name));
}

bool sshdLogHasDisconnect()
{
    QFile log(env("DRIVER_SSHD_LOG"));
    return log.open(QIODevice::ReadOnly) && log.readAll().contains("Normal Shutdown, Thank you for playing");
}

void fillAndPress(QTalvLogin *dialog, const QString &password, QDialogButtonBox::StandardButton button)
{
    if (button == QDialogButtonBox::Ok) {
        dialog->findChild<QLineEdit *>(QStringLiteral("lineEditIP"))->setText(env("DRIVER_ADDRESS"));
        dialog->findChild<QLineEdit *>(QStringLiteral("lineEditUser"))->setText(env("DRIVER_USER"));
        dialog->findChild<QLineEdit *>(QStringLiteral("lineEditPassword"))->setText(password);
    }
    dialog->findChild<QDialogButtonBox *>()->button(button)->click();
}

void step()
{
    const QString scenario = env("DRIVER_SCENARIO");
    QWidget *modal = QApplication::activeModalWidget();
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        report(QStringLiteral("question %1: %2")
                   .arg(box->windowTitle(), box->text().replace(QLatin1Char('\n'), QLatin1Char(' '))));
        box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)->click() : box->accept();
        return;
    }
    if (auto *dialog = qobject_cast<QTalvLogin *>(modal)) {
        // A login in progress keeps the dialog open: its outcome is awaited.
        if (!dialog->isVisible() || dialog->isConnecting())
            return;
        ++loginDialogsSeen;
        report(QStringLiteral("dialog %1 address=%2 user=%3 password-length=%4 size=%5x%6 fixed=%7 reason=%8")
                   .arg(loginDialogsSeen)
                   .arg(dialog->address(), dialog->user())
                   .arg(dialog->password().size())
                   .arg(dialog->width())
                   .arg(dialog->height())
                   .arg(dialog->minimumSize() == dialog->maximumSize())
                   .arg(dialog->statusText()));
        if (scenario == QLatin1String("cancel") || loginDialogsSeen > 1)
            fillAndPress(dialog, QString(), QDialogButtonBox::Cancel);
        else if (scenario == QLatin1String("wrong-then-cancel"))
            fillAndPress(dialog, QStringLiteral("wrong-password"), QDialogButtonBox::Ok);
        else
            fillAndPress(dialog, env("DRIVER_PASSWORD"), QDialogButtonBox::Ok);
        return;
    }
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<QTDaraDorirav *>(widget);
        if (!window || !window->isVisible() || windowSeen)
            continue;
        windowSeen = true;
        report(QStringLiteral("window %1").arg(window->windowTitle()));
        QObject::connect(window, &QObject::destroyed, [] {
            report(QStringLiteral("window-destroyed sockets=%1 disconnected=%2")
                       .arg(openSocketCount())
                       .arg(sshdLogHasDisconnect()));
        });
        QTimer::singleShot(500, window, &QWidget::close);
    }
}

void installDriver()
{
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, &step);
    timer->start(50);
    // Bounded: a scenario that never ends is a failure, not a hang.
    QTimer::singleShot(60000, qApp, [] {
        report(QStringLiteral("timeout"));
        std::fflush(stdout);
        std::_Exit(99);
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installDriver)

int main(int argc, char **argv)
{
    const int status = runDaradorirav(argc, argv);
    // sshd logs the disconnect a moment after it arrives.
    for (int wait = 0; wait < 40 && !sshdLogHasDisconnect(); ++wait)
        QThread::msleep(50);
    report(QStringLiteral("returned status=%1 sockets=%2 disconnected=%3")
               .arg(status)
               .arg(openSocketCount())
               .arg(sshdLogHasDisconnect()));
    return status;
}
