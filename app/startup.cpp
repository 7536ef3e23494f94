#include "app/startup.h"

#include <QCommandLineParser>
#include <QLocale>
#include <QScopedPointer>
#include <QSettings>
#include <QTextCodec>
#include <QThread>
#include <QTranslator>

#include <cstdio>
#include <memory>

#include <libssh2.h>

#ifdef Q_OS_WIN
#include <windows.h>
#include <winsock2.h>
#else
#include <sys/resource.h>
#endif

#include "app/qtalvapp.h"
#include "browser/qtdaradorirav.h"
#include "login/connectionsettings.h"
#include "login/hostkeyquestion.h"
#include "login/loginflow.h"
#include "login/qtalvlogin.h"
#include "ssh/sshconnection.h"
#include "ssh/trace.h"

// Q_INIT_RESOURCE cannot be used inside a namespace.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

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

// --help and --version are answered from a bare QCoreApplication, so that they work without
// a display and touch neither settings, keyring, network nor sound. Returns false when
// neither was asked for. Qt's own options (-platform, -style...) are left to QApplication.
bool answerCommandLine(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral("Менеджер разговоров: прослушивание, копирование и удаление "
                                                    "записей разговоров АТС по SSH."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Показать эту справку и выйти."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Показать версию программы и выйти."));
    parser.addOption(help);
    parser.addOption(version);
    (void)parser.parse(arguments);
    if (parser.isSet(help)) {
        QCoreApplication core(argc, argv);
        initResources();
        QTranslator translator;
        (void)translator.load(QStringLiteral("qtbase_ru"), QStringLiteral(":/i18n/"));
        core.installTranslator(&translator);
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return true;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return true;
    }
    return false;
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
    QCoreApplication::setApplicationVersion(QStringLiteral(DARADORIRAV_VERSION));
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    if (answerCommandLine(argc, argv))
        return 0;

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
    auto connection = std::make_unique<SshConnection>(KnownHosts::defaultFilePath(), prompt);
    connection->setTimeout(settings->value(QStringLiteral("timeout"), SshConnection::defaultTimeoutMs / 1000).toInt()
                           * 1000);
    // The window takes over from the login dialog: closing the dialog is not the end.
    app.setQuitOnLastWindowClosed(false);
    std::unique_ptr<QTDaraDorirav> window;
    LoginFlow flow(*login, values, *connection);
    QObject::connect(&flow, &LoginFlow::finished, &app, [&](bool connected) {
        if (!connected) {
            QCoreApplication::exit(0);
            return;
        }
        window = std::make_unique<QTDaraDorirav>(connection.get(), login->address());
        window->show();
        app.setQuitOnLastWindowClosed(true);
    });
    flow.start();
    app.exec();
    // The window may still use the session while it goes.
    window.reset();

    // The session is disconnected and freed on its own thread, then the socket closed.
    connection.reset();
    libssh2_exit();
#ifdef Q_OS_WIN
    WSACleanup();
#endif
    return 0;
}
