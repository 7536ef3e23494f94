// One window, two exchange hosts: switching logs into the other host and shows its
// recordings; each saved connection keeps its own password and host key; giving
// the switch up leaves the session as it was.
#include <QtTest>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <libssh2.h>

#include "login/qtalvlogin.h"
#include "tests/browser/windowonhost.h"
#include "tests/common/exchangehost.h"
#include "tests/common/messagebox.h"

namespace {
const QByteArray someSound(1000, '\0');

QTalvLogin *openLogin()
{
    QTalvLogin *login = nullptr;
    QTest::qWaitFor(
        [&] {
            login = qobject_cast<QTalvLogin *>(QApplication::activeModalWidget());
            return login != nullptr;
        },
        10000);
    return login;
}

QPushButton *dialogButton(QTalvLogin *login, QDialogButtonBox::StandardButton which)
{
    return login->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(which);
}
} // namespace

class TestHostSwitch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void switchesBetweenSavedHosts();
    void cancelKeepsTheSession();

private:
    // Clicks «Сменить сервер», lets `fill` set the dialog up, presses OK and waits
    // for the switch and the new host's rows; false when it did not end so.
    bool switchHost(WindowOnHost &on, const std::function<void(QTalvLogin *)> &fill);

    QTemporaryDir m_config;
    ExchangeHost m_first;
    ExchangeHost m_second;
};

void TestHostSwitch::initTestCase()
{
    QVERIFY(libssh2_init(0) == 0);
    QStandardPaths::setTestModeEnabled(false);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("Quorix"));
    QCoreApplication::setApplicationName(QStringLiteral("daradorirav-hostswitch-test"));
    QVERIFY(m_first.start());
    QVERIFY(m_second.start());
    QVERIFY(m_first.addFile(QStringLiteral("18_06_22-14_05_33@1_201_301.wav"), someSound));
    QVERIFY(m_second.addFile(QStringLiteral("18_06_22-14_05_33@1_202_302.wav"), someSound));
    QVERIFY(m_second.addFile(QStringLiteral("18_06_22-14_06_33@1_202_303.wav"), someSound));
}

bool TestHostSwitch::switchHost(WindowOnHost &on, const std::function<void(QTalvLogin *)> &fill)
{
    QSignalSpy switched(&on.window(), &QTDaraDorirav::hostSwitchFinished);
    QSignalSpy refreshed(&on.window(), &QTDaraDorirav::tableRefreshed);
    QTest::mouseClick(on.button("switchHostButton"), Qt::LeftButton);
    QTalvLogin *login = openLogin();
    if (!login)
        return false;
    fill(login);
    QTest::mouseClick(dialogButton(login, QDialogButtonBox::Ok), Qt::LeftButton);
    return (!switched.isEmpty() || switched.wait(20000)) && switched.first().first().toBool()
           && (!refreshed.isEmpty() || refreshed.wait(20000)) && refreshed.first().first().toBool();
}

void TestHostSwitch::switchesBetweenSavedHosts()
{
    WindowOnHost on(m_first);
    QVERIFY(on.isConnected());
    QVERIFY(on.showAndWaitForFirstFill(m_first));
    QCOMPARE(on.fileNames(), QStringList{QStringLiteral("18_06_22-14_05_33@1_201_301.wav")});
    SshConnection &first = on.connection();

    // Typed in: the second host, then the first; each is saved as it gets in.
    const auto typeIn = [](const ExchangeHost &host) {
        return [&host](QTalvLogin *login) {
            login->setValues(QStringLiteral("127.0.0.1"), QString::number(host.port()), host.user(), host.password(),
                             QString(), QString());
        };
    };
    QVERIFY(switchHost(on, typeIn(m_second)));
    QVERIFY(on.window().windowTitle().endsWith(QStringLiteral("подключен на %1").arg(m_second.address())));
    QCOMPARE(on.fileNames().size(), 2);
    QVERIFY(on.fileNames().contains(QStringLiteral("18_06_22-14_06_33@1_202_303.wav")));
    // The session before is closed.
    QVERIFY(!first.isConnected());

    QVERIFY(switchHost(on, typeIn(m_first)));
    QCOMPARE(on.fileNames(), QStringList{QStringLiteral("18_06_22-14_05_33@1_201_301.wav")});

    // Chosen from the list: the password comes from the secret store.
    QVERIFY(switchHost(on, [&](QTalvLogin *login) {
        auto *box = login->findChild<QComboBox *>(QStringLiteral("savedConnectionsBox"));
        QCOMPARE(box->count(), 2);
        // The last one used comes up first.
        QCOMPARE(box->currentText(), QStringLiteral("atsuser@%1").arg(m_first.address()));
        const int second = 0;
        box->setCurrentIndex(second);
        emit box->activated(second);
        QCOMPARE(login->address(), m_second.address());
        // The password follows from the secret store.
        QTRY_COMPARE(login->password(), m_second.password());
    }));
    QVERIFY(on.window().windowTitle().endsWith(m_second.address()));
    QCOMPARE(on.fileNames().size(), 2);
    // Each host's key is kept under its own port.
    QFile knownHosts(first.knownHostsPath());
    QVERIFY(knownHosts.open(QIODevice::ReadOnly));
    const QByteArray keys = knownHosts.readAll();
    for (const ExchangeHost *host : {&m_first, &m_second})
        QVERIFY(keys.contains(QStringLiteral("[127.0.0.1]:%1 ").arg(host->port()).toUtf8()));

    // Removing one leaves the other's password in place.
    QTest::mouseClick(on.button("switchHostButton"), Qt::LeftButton);
    QTalvLogin *login = openLogin();
    QVERIFY(login);
    auto *box = login->findChild<QComboBox *>(QStringLiteral("savedConnectionsBox"));
    box->setCurrentIndex(1);
    emit box->activated(1);
    QTRY_COMPARE(login->password(), m_first.password());
    // Forgetting asks first; «Нет» keeps it.
    QTest::mouseClick(login->findChild<QAbstractButton *>(QStringLiteral("removeConnectionButton")), Qt::LeftButton);
    QMessageBox *question = waitForMessageBox(login, "forgetConnectionQuestion");
    QVERIFY(question);
    QCOMPARE(question->text(), QStringLiteral("Забыть подключение atsuser@%1 и его пароль?").arg(m_first.address()));
    QCOMPARE(question->defaultButton(), question->button(QMessageBox::No));
    QTest::mouseClick(question->button(QMessageBox::No), Qt::LeftButton);
    QCOMPARE(box->count(), 2);
    QTest::mouseClick(login->findChild<QAbstractButton *>(QStringLiteral("removeConnectionButton")), Qt::LeftButton);
    QVERIFY(answerMessageBox(login, "forgetConnectionQuestion", QMessageBox::Yes));
    QTRY_COMPARE(box->count(), 1);
    box->setCurrentIndex(0);
    emit box->activated(0);
    QTRY_COMPARE(login->password(), m_second.password());
    QSignalSpy switched(&on.window(), &QTDaraDorirav::hostSwitchFinished);
    QTest::mouseClick(dialogButton(login, QDialogButtonBox::Cancel), Qt::LeftButton);
    // Cancel ends it there and then.
    QCOMPARE(switched.size(), 1);
}

void TestHostSwitch::cancelKeepsTheSession()
{
    WindowOnHost on(m_first);
    QVERIFY(on.isConnected());
    QVERIFY(on.showAndWaitForFirstFill(m_first));
    const QString title = on.window().windowTitle();

    QSignalSpy switched(&on.window(), &QTDaraDorirav::hostSwitchFinished);
    QTest::mouseClick(on.button("switchHostButton"), Qt::LeftButton);
    QVERIFY(!on.button("switchHostButton")->isEnabled());
    QTalvLogin *login = openLogin();
    QVERIFY(login);
    QTest::mouseClick(dialogButton(login, QDialogButtonBox::Cancel), Qt::LeftButton);
    // Cancel ends it there and then.
    QCOMPARE(switched.size(), 1);
    QCOMPARE(switched.first().first().toBool(), false);

    QCOMPARE(on.window().windowTitle(), title);
    QVERIFY(on.connection().isConnected());
    QVERIFY(on.button("switchHostButton")->isEnabled());
    QCOMPARE(on.fileNames(), QStringList{QStringLiteral("18_06_22-14_05_33@1_201_301.wav")});
    QVERIFY(on.refresh());
}

QTEST_MAIN(TestHostSwitch)
#include "tst_hostswitch.moc"
