/*
 * Runs a driver executable as a child process against a test SSH host and judges it by its exit
 * code, its printed lines and what it leaves on disk. Settings go through environment variables:
 * scenario, address, user, password and a private configuration directory. The child answers with
 * "DRIVER " lines on standard output, which runProgram collects in order for the tests to compare.
 * The host is started once and its log keeps growing over the tests, while the configuration
 * directory is emptied before each one.
 */
#include <QtTest>

#include <QProcess>
#include <QSettings>

#include <libssh2.h>

#include "tests/common/exchangehost.h"

// Start-up, login loop and shutdown of the real program, driven by a scripted user.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cancelAtFirstDialog();
    void loginRunsAndShutsDownInOrder();
    void wrongPasswordBringsTheDialogBack();
    void knownHostsStopTheLogin_data();
    void knownHostsStopTheLogin();

private:
    // The status is the child's exit code, or -2 when it crashed or had to be killed. The output
    // keeps the whole standard output, so that a test can also search what is not a driver line.
    struct Run {
        int status = -1;
        QStringList driverLines;
        QByteArray output;
    };
    Run runProgram(const QString &scenario, const QString &password);
    // Both paths lie under the directory handed to the child as XDG_CONFIG_HOME, so the test reads
    // and plants the very files the child uses, and the user's own configuration stays out of it.
    QString settingsPath() const { return m_config.filePath(QStringLiteral("Quorix/daradorirav.conf")); }
    QString knownHostsPath() const { return m_config.filePath(QStringLiteral("Quorix/daradorirav/known_hosts")); }
    QString sshdLog() const;

    ExchangeHost m_host;
    QTemporaryDir m_config;
};

// Qt Test calls this once before the tests; if a check fails here, none of them runs.
void TestStartup::initTestCase()
{
    QCOMPARE(libssh2_init(0), 0);
    QVERIFY(m_host.start());
}

// Runs before each test function and each data row. The directory is made again under the same
// path, since m_config keeps that path for the whole run.
void TestStartup::init()
{
    QDir(m_config.path()).removeRecursively();
    QDir().mkpath(m_config.path());
}

// Reads the log afresh at each call, as the host adds to it between calls. A log that can't be
// opened gives an empty string.
QString TestStartup::sshdLog() const
{
    QFile log(m_host.stateDir() + QStringLiteral("/sshd.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

TestStartup::Run TestStartup::runProgram(const QString &scenario, const QString &password)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    // The offscreen platform lets the child's windows exist without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("DRIVER_SCENARIO"), scenario);
    environment.insert(QStringLiteral("DRIVER_ADDRESS"), m_host.address());
    environment.insert(QStringLiteral("DRIVER_USER"), m_host.user());
    environment.insert(QStringLiteral("DRIVER_PASSWORD"), password);
    environment.insert(QStringLiteral("DRIVER_SSHD_LOG"), m_host.stateDir() + QStringLiteral("/sshd.log"));
    process.setProcessEnvironment(environment);
    // Standard error is kept apart, so its messages can't break into the middle of a driver line.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(STARTUP_DRIVER), QStringList());
    Run run;
    // A child that hangs is killed after 90 s. The second wait lets the kill take effect, so that
    // the exit status read below is final.
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.output = process.readAllStandardOutput();
    // A killed or crashed child has no exit code of its own; -2 makes a comparison with 0 fail.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    for (const QByteArray &line : run.output.split('\n'))
        if (line.startsWith("DRIVER "))
            run.driverLines << QString::fromUtf8(line.mid(7));
    qDebug().noquote() << run.driverLines.join(QLatin1Char('\n'));
    return run;
}

void TestStartup::cancelAtFirstDialog()
{
    // Values saved by an earlier run point at the test host, which must not be contacted.
    {
        // The inner block matters: the settings are written out at the latest when the object is
        // destroyed, so the bytes read below are complete.
        QSettings settings(settingsPath(), QSettings::NativeFormat);
        settings.setValue(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("port"), QString::number(m_host.port()));
    }
    QFile file(settingsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // Earlier tests may have connected to the same host, so the count is compared with this one
    // and not with zero.
    const int connectionsBefore = sshdLog().count(QLatin1String("Connection from"));

    const Run run = runProgram(QStringLiteral("cancel"), QString());
    QCOMPARE(run.status, 0);
    // The height is what the form's rows need in the font at hand.
    QString firstLine = run.driverLines.value(0);
    // For example, " size=350x412 " becomes " size=350xH ", which leaves the width checked and the
    // height free.
    firstLine.replace(QRegularExpression(QStringLiteral(" size=350x[0-9]+ ")), QStringLiteral(" size=350xH "));
    QCOMPARE(firstLine, QStringLiteral("dialog 1 address=%1 user=atsuser password-length=0 size=350xH fixed=1 reason=")
                            .arg(m_host.address()));
    // The socket count is taken from the line itself, so whatever number is there matches; the
    // status, the zero disconnects and the form of the line are what is compared.
    QCOMPARE(run.driverLines.value(1),
             QStringLiteral("returned status=0 sockets=%1 disconnected=0")
                 .arg(run.driverLines.value(1).section(QLatin1String("sockets="), 1).section(QLatin1Char(' '), 0, 0)));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QCOMPARE(sshdLog().count(QLatin1String("Connection from")), connectionsBefore);
    QVERIFY(!QFile::exists(knownHostsPath()));
}

void TestStartup::loginRunsAndShutsDownInOrder()
{
    const Run run = runProgram(QStringLiteral("login"), m_host.password());
    QCOMPARE(run.status, 0);
    // A missing line reads as an empty string through value(), so too short an output fails the
    // check and doesn't index past the list.
    QVERIFY(run.driverLines.value(0).startsWith(QLatin1String("dialog 1 address=127.0.0.1 user=atsuser")));
    QVERIFY2(
        run.driverLines.value(1).startsWith(
            QStringLiteral("question Неизвестный ключ сервера: Ключ сервера %1 ещё не известен. Тип ключа: ED25519 ")
                .arg(m_host.address())),
        qPrintable(run.driverLines.value(1)));
    QCOMPARE(run.driverLines.value(2),
             QStringLiteral("window Менеджер разговоров подключен на %1").arg(m_host.address()));

    // The window goes while the session is still up; the socket is closed after it.
    const QString destroyed = run.driverLines.value(3);
    const QString returned = run.driverLines.value(4);
    QVERIFY2(destroyed.startsWith(QLatin1String("window-destroyed ")), qPrintable(destroyed));
    QVERIFY(destroyed.endsWith(QLatin1String("disconnected=0")));
    QVERIFY2(returned.startsWith(QLatin1String("returned status=0 ")), qPrintable(returned));
    QVERIFY(returned.endsWith(QLatin1String("disconnected=1")));
    // From "sockets=5 disconnected=0" the first section leaves "5 disconnected=0" and the second
    // leaves "5".
    const int socketsWithWindow =
        destroyed.section(QLatin1String("sockets="), 1).section(QLatin1Char(' '), 0, 0).toInt();
    const int socketsAtEnd = returned.section(QLatin1String("sockets="), 1).section(QLatin1Char(' '), 0, 0).toInt();
    // Exactly one socket fewer: with 5 open when the window went, 4 must be left on return.
    QCOMPARE(socketsAtEnd, socketsWithWindow - 1);
    // The server logs this when the client sends a disconnect message, which merely closing the
    // socket would not do.
    QVERIFY(sshdLog().contains(QLatin1String("Received disconnect from 127.0.0.1")));

    // Saved once logged in, as the one saved connection (the host and port kept
    // before it are taken over); the password only in the secret store, under the
    // account's own entry.
    QSettings settings(settingsPath(), QSettings::NativeFormat);
    QVERIFY(!settings.contains(QStringLiteral("host")));
    QCOMPARE(settings.value(QStringLiteral("connections/size")).toInt(), 1);
    QCOMPARE(settings.value(QStringLiteral("connections/1/host")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.value(QStringLiteral("connections/1/port")).toString(), QString::number(m_host.port()));
    QCOMPARE(settings.value(QStringLiteral("connections/1/user")).toString(), m_host.user());
    QFile file(settingsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The raw bytes are searched, so the password would be found under whatever key it was
    // written.
    QVERIFY(!file.readAll().contains(m_host.password().toUtf8()));
    QVERIFY(!run.output.contains(m_host.password().toUtf8()));
    QByteArray stored;
    // The lookup prints the secret and exits with 0 only if the entry exists; the output is
    // trimmed before comparing, in case a line end follows it.
    QCOMPARE(ExchangeHost::run(QStringLiteral("secret-tool lookup server 'Quorix daradorirav' user 'password:%1@%2'")
                                 .arg(m_host.user(), m_host.address()),
                             &stored),
             0);
    QCOMPARE(stored.trimmed(), m_host.password().toUtf8());

    QFile knownHosts(knownHostsPath());
    QVERIFY(knownHosts.open(QIODevice::ReadOnly));
    // The brackets and port are the known_hosts form for a port other than 22. The space closes
    // the host field, so port 2222 can't pass for 22220.
    QVERIFY(knownHosts.readAll().startsWith(QStringLiteral("[127.0.0.1]:%1 ").arg(m_host.port()).toUtf8()));
}

void TestStartup::wrongPasswordBringsTheDialogBack()
{
    // No password is handed over: the wrong one, 14 characters by the length checked below, comes
    // from the scenario.
    const Run run = runProgram(QStringLiteral("wrong-then-cancel"), QString());
    QCOMPARE(run.status, 0);
    QVERIFY(run.output.contains("Ошибка авторизации ssh2\n"));
    // The fields as the user left them, and why the try failed; the dialog keeps
    // its width and grows to show the reason.
    const QString fieldsAgain =
        QStringLiteral("dialog 2 address=%1 user=atsuser password-length=14 size=350x").arg(m_host.address());
    const QString reasonLine = QStringLiteral("fixed=1 reason=Неверный пароль или имя пользователя");
    const QStringList again = run.driverLines.filter(fieldsAgain);
    // The size is tested first, so first() is not reached on an empty list.
    QVERIFY2(again.size() == 1 && again.first().endsWith(reasonLine),
             qPrintable(run.driverLines.join(QLatin1Char('\n'))));
    // A try that failed saves nothing.
    QSettings settings(settingsPath(), QSettings::NativeFormat);
    // The directory was empty before the run, so a key found here could only come from the failed
    // login.
    QVERIFY(!settings.contains(QStringLiteral("port")));
    QVERIFY(!settings.contains(QStringLiteral("connections/size")));
    QVERIFY(!settings.contains(QStringLiteral("user")));
}

void TestStartup::knownHostsStopTheLogin_data()
{
    // The host's entry holds some other key; in the damaged file a line the program
    // cannot read comes before it.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("question"); // the message box, none when empty
    QTest::addColumn<QString>("reason");   // shown in the dialog that comes back
    const QString entry = QStringLiteral("[127.0.0.1]:%1").arg(m_host.port());
    QTest::addRow("changed key")
        << QString()
        << QStringLiteral("question Ключ сервера изменился: ВНИМАНИЕ: ключ сервера %1 изменился! "
                          "Тип ключа: ED25519 ")
               .arg(m_host.address())
        << QStringLiteral("Ключ сервера %1 изменился: подключение прервано").arg(m_host.address());
    QTest::addRow("damaged before the changed key")
        << QStringLiteral("%1 ssh-ed25519\n").arg(entry) << QString()
        << QStringLiteral("Файл известных ключей %1 повреждён в строке 1: подключение к %2 прервано")
               .arg(knownHostsPath(), m_host.address());
}

void TestStartup::knownHostsStopTheLogin()
{
    QFETCH(QString, damage);
    QFETCH(QString, question);
    QFETCH(QString, reason);
    QTemporaryDir keys;
    QByteArray otherKey;
    QCOMPARE(ExchangeHost::run(
                 QStringLiteral("ssh-keygen -q -t ed25519 -N '' -f %1/other && cat %1/other.pub").arg(keys.path()),
                 &otherKey),
             0);
    // A public key file holds type, key and comment; with the host put before them it is a
    // known_hosts line for a key the host doesn't have.
    const QByteArray stored =
        damage.toUtf8() + QStringLiteral("[127.0.0.1]:%1 ").arg(m_host.port()).toUtf8() + otherKey.trimmed() + '\n';
    // The directory is empty after init(), so the folder must exist before the file can be opened
    // for writing.
    QVERIFY(QDir().mkpath(QFileInfo(knownHostsPath()).absolutePath()));
    QFile file(knownHostsPath());
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(stored) == stored.size());
    // Closing flushes the buffered bytes, which the child must find on disk when it starts.
    file.close();

    // The password is the right one, so a refused login can't be put down to it.
    const Run run = runProgram(QStringLiteral("login"), m_host.password());
    QCOMPARE(run.status, 0);
    const QStringList questions = run.driverLines.filter(QRegularExpression(QStringLiteral("^question ")));
    if (question.isEmpty()) {
        QVERIFY2(questions.isEmpty(), qPrintable(questions.join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(questions.size(), 1);
        QVERIFY2(questions.first().startsWith(question), qPrintable(questions.first()));
        // The start and end of the message are checked separately, which leaves the text between
        // them open.
        QVERIFY2(questions.first().endsWith(QStringLiteral("удалите старую запись «[127.0.0.1]:%1» из файла %2.")
                                                .arg(m_host.port())
                                                .arg(knownHostsPath())),
                 qPrintable(questions.first()));
    }
    const QStringList again = run.driverLines.filter(QRegularExpression(QStringLiteral("^dialog 2 ")));
    QCOMPARE(again.size(), 1);
    QVERIFY2(again.first().endsWith(QStringLiteral(" reason=") + reason), qPrintable(again.first()));
    // No main window may have appeared at any point of the run.
    QVERIFY(run.driverLines.filter(QRegularExpression(QStringLiteral("^window "))).isEmpty());

    // The refused login must leave the file byte for byte as planted, neither replacing the old
    // key nor mending the damaged line.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), stored);
}

// No GUI application is needed in the test process, since the windows belong to the child.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
