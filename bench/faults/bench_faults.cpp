// What the user waits for when the link fails: the time from a link gone silent in
// the middle of a listing to the window's message, at the program's default bound;
// and the time from the reconnect click to the table shown again, beside OpenSSH
// logging in afresh and listing the same directory through the same relay; and the
// login, from OK in the login dialog to the session up. Each at no delay and at the
// one-way delay, with the window's longest stall. Prints name=value lines.
//   bench_faults [--delay-ms N] [--repeats N]
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QtTest>

#include <libssh2.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "bench/common/benchsupport.h"
#include "browser/qtdaradorirav.h"
#include "login/connectionsettings.h"
#include "login/loginflow.h"
#include "login/qtalvlogin.h"
#include "ssh/sshsession.h"
#include "tests/common/exchangehost.h"
#include "tests/common/stallwatch.h"
#include "tests/common/faultrelay.h"

namespace {
const int rows = 20000;

qint64 monotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A window on a session through the relay, showing the benchmark's directory.
struct Scene {
    FaultRelay relay;
    std::unique_ptr<TestConnection> session;
    std::unique_ptr<QTDaraDorirav> window;
    qint64 brokenAt = -1;

    bool open(const ExchangeHost &host, int delayMs)
    {
        if (!relay.start(host.port(), delayMs))
            return false;
        session = std::make_unique<TestConnection>(host, relay.port());
        if (!session->isConnected())
            return false;
        QObject::connect(&session->connection(), &SshConnection::broken, [this] { brokenAt = monotonicMs(); });
        window = std::make_unique<QTDaraDorirav>(&session->connection(), QStringLiteral("x"));
        window->show();
        if (!waitForSignal(window.get(), &QTDaraDorirav::tableRefreshed, 60000))
            return false;
        auto *box = window->findChild<QComboBox *>(QStringLiteral("comboBoxPath"));
        const int index = box->findData(QStringLiteral("/bench"));
        if (index < 0)
            return false;
        box->setCurrentIndex(index);
        waitForSignal(window.get(), &QTDaraDorirav::tableRefreshed, 60000);
        return window->findChild<QTableWidget *>(QStringLiteral("tableWidget"))->rowCount() == rows;
    }
    QPushButton *button(const char *name) { return window->findChild<QPushButton *>(QLatin1String(name)); }
};
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int delayMs = 50;
    int repeats = 3;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--delay-ms"))
            delayMs = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--repeats"))
            repeats = arguments[i + 1].toInt();
    }
    libssh2_init(0);
    ExchangeHost host;
    if (!host.start() || !host.addDirectory(QStringLiteral("bench")))
        return 2;
    const QString folder = host.fixturePath() + QStringLiteral("/bench");
    if (ExchangeHost::run(QStringLiteral("cd '%1' && for i in $(seq -w 0 %2); do : > 18_06_22-14_05_33@30_201_$i.wav; "
                                         "done && chown -R 4242 .")
                              .arg(folder)
                              .arg(rows - 1))
        != 0)
        return 2;

    // A link that goes silent in the middle of a listing, at the default bound.
    for (int delay : {0, delayMs}) {
        Scene scene;
        if (!scene.open(host, delay))
            return 3;
        scene.relay.arm(FaultRelay::Fault::Silent, 300000);
        QTest::mouseClick(scene.button("refreshButton"), Qt::LeftButton);
        // Waiting for the relay's word blocks this thread: the watch starts after it.
        const qint64 faultAt = scene.relay.waitForFault(5000);
        const StallWatch stalls;
        waitForSignal(&scene.session->connection(), &SshConnection::broken, SshConnection::defaultTimeoutMs + 10000);
        std::printf("silent_to_message delay_ms=%d timeout_s=%d seconds=%.3f stall_ms=%lld\n", delay,
                    SshConnection::defaultTimeoutMs / 1000,
                    scene.brokenAt > 0 && faultAt > 0 ? (scene.brokenAt - faultAt) / 1000.0 : -1.0,
                    static_cast<long long>(stalls.longestMs()));
        std::fflush(stdout);
    }

    // A command the host takes a minute to start answering (a find over a cold
    // archive), on a live link at the default bound: it completes, with no banner.
    // Refresh lists the folders, then the recordings: two such minutes.
    {
        Scene scene;
        if (!scene.open(host, 0))
            return 3;
        const QString flag = host.stateDir() + QStringLiteral("/slow");
        QDir().mkpath(host.stateDir() + QStringLiteral("/bin"));
        QFile wrapper(host.stateDir() + QStringLiteral("/bin/find"));
        if (!wrapper.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 2;
        wrapper.write(QStringLiteral("#!/bin/sh\n[ -e '%1' ] && sleep 60\nexec /usr/bin/find \"$@\"\n").arg(flag).toUtf8());
        wrapper.close();
        wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                               | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
        QFile(flag).open(QIODevice::WriteOnly);
        QElapsedTimer clock;
        clock.start();
        const StallWatch stalls;
        QTest::mouseClick(scene.button("refreshButton"), Qt::LeftButton);
        const bool refreshed = waitForSignal(scene.window.get(), &QTDaraDorirav::tableRefreshed, 200000);
        const double seconds = clock.elapsed() / 1000.0;
        QFile::remove(flag);
        const int shown = scene.window->findChild<QTableWidget *>(QStringLiteral("tableWidget"))->rowCount();
        std::printf("silent_command delay_ms=0 timeout_s=%d silent_s=60 seconds=%.3f completed=%d broken=%d "
                    "stall_ms=%lld\n",
                    SshConnection::defaultTimeoutMs / 1000, seconds, refreshed && shown == rows ? 1 : 0,
                    scene.brokenAt > 0 ? 1 : 0, static_cast<long long>(stalls.longestMs()));
        std::fflush(stdout);
    }

    // Reconnect click to the table shown again.
    for (int delay : {0, delayMs}) {
        std::vector<double> program;
        std::vector<double> openssh;
        qint64 longestStall = 0;
        for (int i = 0; i < repeats; ++i) {
            Scene scene;
            if (!scene.open(host, delay))
                return 3;
            scene.relay.cut();
            scene.relay.waitForFault(5000);
            QElapsedTimer wait;
            wait.start();
            while (scene.brokenAt < 0 && wait.elapsed() < 10000)
                QTest::qWait(20);
            QElapsedTimer clock;
            clock.start();
            const StallWatch stalls;
            QTest::mouseClick(scene.button("reconnectButton"), Qt::LeftButton);
            waitForSignal(scene.window.get(), &QTDaraDorirav::tableRefreshed, 60000);
            const double seconds = clock.nsecsElapsed() / 1e9;
            longestStall = qMax(longestStall, stalls.longestMs());
            const int shown = scene.window->findChild<QTableWidget *>(QStringLiteral("tableWidget"))->rowCount();
            program.push_back(shown == rows ? seconds : -1);

            QElapsedTimer fresh;
            fresh.start();
            OpenSshClient client(host, scene.relay.port());
            const double listed = client.isOk()
                                      ? client.time(QStringLiteral("find '/ATS/VOICE/bench/' -type f -maxdepth 1 "
                                                                   "-printf '%s %TY-%Tm-%Td %TH:%TM:%TS %f\\n'"))
                                      : -1;
            openssh.push_back(listed >= 0 ? fresh.nsecsElapsed() / 1e9 : -1);
        }
        std::printf("reconnect delay_ms=%d rows=%d program_s=%.3f openssh_s=%.3f stall_ms=%lld\n", delay, rows,
                    median(program), median(openssh), static_cast<long long>(longestStall));
        std::fflush(stdout);
    }

    // OK in the login dialog to the session up and its values saved.
    for (int delay : {0, delayMs}) {
        std::vector<double> logins;
        qint64 loginStall = 0;
        for (int i = 0; i < repeats; ++i) {
            FaultRelay relay;
            QTemporaryDir dir;
            if (!relay.start(host.port(), delay) || !dir.isValid())
                return 3;
            TrustingPrompt prompt;
            SshConnection connection(dir.filePath(QStringLiteral("known_hosts")), prompt);
            QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
            ConnectionSettings values(settings);
            QTalvLogin dialog(QStringLiteral("127.0.0.1"), QString::number(relay.port()), host.user(), host.password());
            LoginFlow flow(dialog, values, connection);
            flow.start();
            QElapsedTimer clock;
            clock.start();
            const StallWatch stalls;
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            const bool ended = waitForSignal(&flow, &LoginFlow::finished, 60000);
            logins.push_back(ended && connection.isConnected() ? clock.nsecsElapsed() / 1e9 : -1);
            loginStall = qMax(loginStall, stalls.longestMs());
        }
        std::printf("login delay_ms=%d program_s=%.3f stall_ms=%lld\n", delay, median(logins),
                    static_cast<long long>(loginStall));
        std::fflush(stdout);
    }
    return 0;
}
