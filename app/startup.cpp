#include "app/startup.h"

#include <QLocale>
#include <QScopedPointer>
#include <QSettings>
#include <QTextCodec>
#include <QThread>
#include <QTranslator>

#include <libssh2.h>

#ifdef Q_OS_WIN
#include <windows.h>
#include <winsock2.h>
#else
#include <sys/resource.h>
#endif

#include "app/hostkeys.h"
#include "app/qtalvapp.h"
#include "app/sshconnection.h"
#include "app/trace.h"
#include "browser/qtdaradorirav.h"
#include "login/addresstext.h"
#include "login/connectionsettings.h"
#include "login/qtalvlogin.h"

namespace {

// Operators listen to calls while browsing: ask for as much priority as the system
// grants and carry on with whatever it refuses.
void raisePriorities()
{
#ifdef Q_OS_WIN
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
#else
    for (int niceness = -20; niceness < 0; ++niceness)
        if (setpriority(PRIO_PROCESS, 0, niceness) == 0)
            break;
#endif
    QThread::currentThread()->setPriority(QThread::TimeCriticalPriority);
}

} // namespace

int runDaradorirav(int argc, char **argv)
{
#ifdef Q_OS_WIN
    WSADATA wsaData;
    WSAStartup(2, &wsaData);
#endif
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quorix"));
    QCoreApplication::setApplicationName(QStringLiteral("daradorirav"));
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));

    QTalvApp app(argc, argv);
    Q_INIT_RESOURCE(resources);
    QTranslator translator;
    // Without the catalogue Qt's own texts stay English; the program goes on either way.
    (void)translator.load(QStringLiteral("qtbase_ru"), QStringLiteral(":/i18n/"));
    app.installTranslator(&translator);
    raisePriorities();

    QScopedPointer<QSettings> settings(new QSettings);
    ConnectionSettings values(*settings);
    values.load();

    QScopedPointer<QTalvLogin> login(new QTalvLogin(values.host, values.port, values.user, values.password));
    login->setFixedSize(login->size());

    if (libssh2_init(0) != 0) {
        traceMessage("Ошибка инициализации ssh2");
        return -1;
    }

    MessageBoxHostKeyPrompt prompt;
    SshConnection connection(KnownHosts::defaultFilePath(), prompt);
    bool connected = false;
    while (!connected && login->exec() == QDialog::Accepted) {
        const HostAndPort address = splitAddress(login->address());
        values.host = address.host;
        values.port = address.port;
        values.user = login->user();
        values.password = login->password();
        values.save();
        connected = connection.connectTo(values.host, values.port, values.user, values.password);
    }

    if (connected) {
        QTDaraDorirav *window = new QTDaraDorirav(connection.session(), login->address());
        window->show();
        app.exec();
        // The window may still use the session while it goes.
        delete window;
    }

    connection.disconnect();
    libssh2_exit();
#ifdef Q_OS_WIN
    WSACleanup();
#endif
    return 0;
}
