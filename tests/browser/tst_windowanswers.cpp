// The main window answers its user whatever the host does: a listing can be
// cancelled and keeps the rows shown before, and a link that has gone silent
// before an action ends that action with the banner within the bound, while the
// window goes on answering.
#include <QtTest>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>

#include <libssh2.h>

#include <memory>

#include "browser/qtdaradorirav.h"
#include "browser/statusline.h"
#include "login/qtalvlogin.h"
#include "ssh/sshconnection.h"
#include "tests/common/exchangehost.h"
#include "tests/common/messagebox.h"
#include "tests/common/faultrelay.h"
#include "tests/common/stallwatch.h"

namespace {
// Short, so that the test is quick; the program's own default is 15 s.
const int timeoutMs = 3000;
// A generous allowance on top of the bound for a loaded machine.
const int boundMs = timeoutMs + 4000;
// The longest the window may not answer while it waits for the host: a few
// frames, with room for a loaded machine. Nothing waits for the host there.
const qint64 answerMs = 500;
const int rowsInList = 50;

QString recordingName(int number)
{
    return QStringLiteral("18_06_22-14_05_33@30_201_%1.wav").arg(number, 5, 10, QLatin1Char('0'));
}

// A window on a session that runs through a relay, its first rows shown.
struct Scene {
    FaultRelay relay;
    std::unique_ptr<TestConnection> session;
    std::unique_ptr<QTDaraDorirav> window;
    int brokenCount = 0;

    bool open(const ExchangeHost &host)
    {
        if (!relay.start(host.port()))
            return false;
        session = std::make_unique<TestConnection>(host, relay.port());
        if (!session->isConnected())
            return false;
        session->connection().setTimeout(timeoutMs);
        QObject::connect(&session->connection(), &SshConnection::broken, [this] { ++brokenCount; });
        window =
            std::make_unique<QTDaraDorirav>(&session->connection(), QStringLiteral("127.0.0.1:%1").arg(relay.port()));
        QSignalSpy refreshed(window.get(), &QTDaraDorirav::tableRefreshed);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), 5000) || !(refreshed.count() || refreshed.wait(20000)))
            return false;
        return choose(QStringLiteral("/list"));
    }

    bool choose(const QString &directory)
    {
        auto *box = widget<QComboBox>("comboBoxPath");
        const int index = box->findText(directory);
        if (index < 0)
            return false;
        QSignalSpy refreshed(window.get(), &QTDaraDorirav::tableRefreshed);
        box->setCurrentIndex(index);
        return refreshed.wait(20000) && refreshed.first().first().toBool();
    }

    bool refresh()
    {
        QSignalSpy refreshed(window.get(), &QTDaraDorirav::tableRefreshed);
        window->refreshTable();
        return refreshed.wait(20000) && refreshed.first().first().toBool();
    }

    template <typename T> T *widget(const char *name) const { return window->findChild<T *>(QLatin1String(name)); }
    QTableWidget *table() const { return widget<QTableWidget>("tableWidget"); }
    QWidget *banner() const { return widget<QWidget>("connectionBanner"); }
    QPushButton *cancelButton() const { return widget<QPushButton>("cancelWorkButton"); }
};
} // namespace

class TestWindowAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listingIsCancelled_data();
    void listingIsCancelled();
    void silentLinkBeforeAction_data();
    void silentLinkBeforeAction();
    void reconnectIsCancelled();
    void deletionIsCancelled();
    void failureTextGoesOnceListed();

private:
    ExchangeHost m_host;
};

void TestWindowAnswers::initTestCase()
{
    QVERIFY(libssh2_init(0) == 0);
    for (int i = 0; i < rowsInList; ++i)
        QVERIFY(m_host.addFile(QStringLiteral("list/") + recordingName(i), QByteArray("x")));
    QVERIFY(m_host.addDirectory(QStringLiteral("other")));
    QVERIFY(m_host.addFile(QStringLiteral("other/") + recordingName(99), QByteArray("x")));
    QVERIFY(m_host.start());
}

void TestWindowAnswers::listingIsCancelled_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("Отмена") << QStringLiteral("button");
    QTest::addRow("Esc") << QStringLiteral("escape");
}

// The host does not answer a refresh: the window says it is loading, and the
// user ends the wait at once, keeping the rows and the directory shown before.
void TestWindowAnswers::listingIsCancelled()
{
    QFETCH(QString, how);
    Scene scene;
    QVERIFY(scene.open(m_host));
    QCOMPARE(scene.table()->rowCount(), rowsInList);
    StallWatch stalls;

    scene.relay.pause();
    QVERIFY(scene.relay.waitForFault(5000) > 0);
    QSignalSpy refreshed(scene.window.get(), &QTDaraDorirav::tableRefreshed);
    auto *box = scene.widget<QComboBox>("comboBoxPath");
    box->setCurrentIndex(box->findText(QStringLiteral("/other")));
    QTRY_VERIFY(scene.cancelButton()->isVisible());
    QVERIFY(scene.window->statusBar()->currentMessage().startsWith(QStringLiteral("Загрузка списка: ")));
    QTest::qWait(300);
    QVERIFY(refreshed.isEmpty());

    QElapsedTimer clock;
    clock.start();
    if (how == QLatin1String("button"))
        QTest::mouseClick(scene.cancelButton(), Qt::LeftButton);
    else
        QTest::keyClick(scene.table(), Qt::Key_Escape);
    QCOMPARE(refreshed.count(), 1);
    QCOMPARE(refreshed.first().first().toBool(), false);
    QVERIFY2(clock.elapsed() < answerMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(scene.table()->rowCount(), rowsInList);
    QCOMPARE(box->currentText(), QStringLiteral("/list"));
    QVERIFY(!scene.cancelButton()->isVisible());
    QVERIFY2(stalls.longestMs() < answerMs, qPrintable(QString::number(stalls.longestMs())));

    // The link comes back: the session is still good.
    scene.relay.resume();
    QVERIFY(scene.choose(QStringLiteral("/other")));
    QCOMPARE(scene.table()->rowCount(), 1);
    QCOMPARE(scene.brokenCount, 0);
}

void TestWindowAnswers::silentLinkBeforeAction_data()
{
    QTest::addColumn<QString>("action");
    for (const char *action : {"refresh", "choose directory", "delete", "reconnect"})
        QTest::addRow("%s", action) << QString::fromLatin1(action);
}

// The link is silent before the click: the action ends within the bound with the
// window saying why, and the window answers all the while.
void TestWindowAnswers::silentLinkBeforeAction()
{
    QFETCH(QString, action);
    Scene scene;
    QVERIFY(scene.open(m_host));
    if (action == QLatin1String("reconnect")) {
        // The session is lost first; the relay then takes the new connection but
        // passes nothing on.
        scene.relay.cut();
        QTRY_VERIFY_WITH_TIMEOUT(scene.banner()->isVisible(), boundMs);
    }
    scene.relay.pause();
    QVERIFY(scene.relay.waitForFault(5000) > 0);
    StallWatch stalls;
    QElapsedTimer clock;
    clock.start();

    if (action == QLatin1String("reconnect")) {
        // The saved values no longer reach the host: the login dialog comes up with
        // the reason, and Cancel leaves the window as it was.
        QString reason;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto *login = qobject_cast<QTalvLogin *>(QApplication::activeModalWidget());
            if (!login || login->isConnecting())
                return;
            reason = login->statusText();
            login->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        });
        answer.start(50);
        QSignalSpy ended(scene.window.get(), &QTDaraDorirav::reconnectFinished);
        QTest::mouseClick(scene.widget<QPushButton>("reconnectButton"), Qt::LeftButton);
        QCOMPARE(scene.widget<QLabel>("connectionBannerText")->text(), QStringLiteral("Подключение…"));
        QVERIFY(ended.wait(boundMs + 5000));
        QCOMPARE(reason, QStringLiteral("Сервер 127.0.0.1:%1 не отвечает").arg(scene.relay.port()));
        QVERIFY2(clock.elapsed() < boundMs + 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(scene.banner()->isVisible());
        QVERIFY(!scene.window->windowTitle().contains(QStringLiteral("подключен")));
        return;
    }

    QSignalSpy refreshed(scene.window.get(), &QTDaraDorirav::tableRefreshed);
    if (action == QLatin1String("refresh")) {
        QTest::mouseClick(scene.widget<QPushButton>("refreshButton"), Qt::LeftButton);
    } else if (action == QLatin1String("choose directory")) {
        auto *box = scene.widget<QComboBox>("comboBoxPath");
        box->setCurrentIndex(box->findText(QStringLiteral("/other")));
    } else {
        scene.table()->selectRow(0);
        QTest::mouseClick(scene.widget<QPushButton>("deleteButton"), Qt::LeftButton);
        QVERIFY(answerMessageBox(scene.window.get(), "deleteQuestion", QMessageBox::Yes));
    }
    QTRY_VERIFY_WITH_TIMEOUT(scene.banner()->isVisible(), boundMs);
    QVERIFY2(clock.elapsed() < boundMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(scene.brokenCount, 1);
    QVERIFY(
        scene.widget<QLabel>("connectionBannerText")->text().startsWith(QStringLiteral("Связь с сервером потеряна")));
    QVERIFY2(stalls.longestMs() < answerMs, qPrintable(QString::number(stalls.longestMs())));
    // The rows stay those of the directory the selector shows.
    QCOMPARE(scene.table()->rowCount(), rowsInList);
    QCOMPARE(scene.widget<QComboBox>("comboBoxPath")->currentText(), QStringLiteral("/list"));
    QVERIFY(m_host.exists(QStringLiteral("list/") + recordingName(0)));
}

// A reconnect that waits for a silent host is given up at the user's word, at once.
void TestWindowAnswers::reconnectIsCancelled()
{
    Scene scene;
    QVERIFY(scene.open(m_host));
    scene.relay.cut();
    QTRY_VERIFY_WITH_TIMEOUT(scene.banner()->isVisible(), boundMs);
    const QString lost = scene.widget<QLabel>("connectionBannerText")->text();
    scene.relay.pause();
    QVERIFY(scene.relay.waitForFault(5000) > 0);

    auto *reconnect = scene.widget<QPushButton>("reconnectButton");
    QSignalSpy ended(scene.window.get(), &QTDaraDorirav::reconnectFinished);
    QTest::mouseClick(reconnect, Qt::LeftButton);
    QCOMPARE(reconnect->text(), QStringLiteral("Отмена"));
    QTest::qWait(500);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(reconnect, Qt::LeftButton);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.first().first().toBool(), false);
    QVERIFY2(clock.elapsed() < answerMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(scene.widget<QLabel>("connectionBannerText")->text(), lost);
    QCOMPARE(reconnect->text(), QStringLiteral("Переподключиться"));

    // And a reconnect once the link is back works, and says so.
    scene.relay.resume();
    QVERIFY(QTest::qWaitFor([&] { return ended.count() == 1; }, 100));
    QSignalSpy messages(scene.window->statusBar(), &QStatusBar::messageChanged);
    QTest::mouseClick(reconnect, Qt::LeftButton);
    QVERIFY(ended.wait(boundMs));
    QVERIFY(ended.last().first().toBool());
    QTRY_VERIFY(!scene.banner()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(scene.table()->rowCount(), rowsInList, boundMs);
    QStringList said;
    for (const QList<QVariant> &message : messages)
        said << message.first().toString();
    QVERIFY2(said.contains(QStringLiteral("Подключено к 127.0.0.1:%1").arg(scene.relay.port())),
             qPrintable(said.join(QLatin1Char('|'))));
}

// A deletion that waits for a silent host is given up at once: the window is free,
// and once the link is back the window says what the host did with the batch it
// had been given, and the table shows what the host holds.
void TestWindowAnswers::deletionIsCancelled()
{
    Scene scene;
    QVERIFY(scene.open(m_host));
    scene.relay.pause();
    QVERIFY(scene.relay.waitForFault(5000) > 0);
    scene.table()->selectRow(0);
    QSignalSpy deleted(scene.window.get(), &QTDaraDorirav::deletionFinished);
    QTest::mouseClick(scene.widget<QPushButton>("deleteButton"), Qt::LeftButton);
    QVERIFY(answerMessageBox(scene.window.get(), "deleteQuestion", QMessageBox::Yes));
    QVERIFY(scene.cancelButton()->isVisible());
    // What conflicts with the deletion waits for it; nothing is queued behind it.
    QVERIFY(!scene.widget<QPushButton>("deleteButton")->isEnabled());
    QVERIFY(!scene.widget<QPushButton>("refreshButton")->isEnabled());
    QTest::qWait(300);

    QSignalSpy messages(scene.window->statusBar(), &QStatusBar::messageChanged);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(scene.cancelButton(), Qt::LeftButton);
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted.first().first().toBool(), false);
    QVERIFY2(clock.elapsed() < answerMs, qPrintable(QString::number(clock.elapsed())));
    // Said, and then the table is brought up to date as soon as the host answers.
    QStringList said;
    for (const QList<QVariant> &message : messages)
        said << message.first().toString();
    QVERIFY2(said.contains(QStringLiteral("Удаление отменяется…")), qPrintable(said.join(QLatin1Char('|'))));
    QVERIFY(scene.widget<QPushButton>("refreshButton")->isEnabled());

    QSignalSpy refreshed(scene.window.get(), &QTDaraDorirav::tableRefreshed);
    const int listed = scene.table()->rowCount();
    scene.relay.resume();
    QTRY_VERIFY_WITH_TIMEOUT(
        scene.window->statusBar()->currentMessage().startsWith(QStringLiteral("Удаление отменено: удалено ")), 20000);
    const int gone = listed - int(QDir(m_host.fixturePath() + QStringLiteral("/list")).entryList(QDir::Files).size());
    QCOMPARE(scene.window->statusBar()->currentMessage(),
             QStringLiteral("Удаление отменено: удалено %1 из 1").arg(gone));
    QVERIFY(refreshed.count() || refreshed.wait(20000));
    QTRY_VERIFY_WITH_TIMEOUT(scene.widget<QPushButton>("refreshButton")->isEnabled(), 10000);
    QVERIFY(scene.refresh());
    const int onHost = QDir(m_host.fixturePath() + QStringLiteral("/list")).entryList(QDir::Files).size();
    QCOMPARE(scene.table()->rowCount(), onHost);
    QCOMPARE(scene.brokenCount, 0);
}

// What the status line said of a listing that failed stays only until one works.
void TestWindowAnswers::failureTextGoesOnceListed()
{
    Scene scene;
    QVERIFY(scene.open(m_host));
    scene.relay.pause();
    QVERIFY(scene.relay.waitForFault(5000) > 0);
    QVERIFY(!scene.refresh());
    QTRY_VERIFY_WITH_TIMEOUT(scene.banner()->isVisible(), boundMs);
    QVERIFY2(scene.window->statusBar()->currentMessage().startsWith(QStringLiteral("Список записей не обновлён")),
             qPrintable(scene.window->statusBar()->currentMessage()));

    scene.relay.resume();
    QSignalSpy reconnected(scene.window.get(), &QTDaraDorirav::reconnectFinished);
    QSignalSpy refreshed(scene.window.get(), &QTDaraDorirav::tableRefreshed);
    QTest::mouseClick(scene.widget<QPushButton>("reconnectButton"), Qt::LeftButton);
    QVERIFY(reconnected.wait(boundMs));
    QVERIFY(reconnected.first().first().toBool());
    QVERIFY(refreshed.count() || refreshed.wait(boundMs));
    QVERIFY(refreshed.first().first().toBool());
    QCOMPARE(scene.table()->rowCount(),
             QDir(m_host.fixturePath() + QStringLiteral("/list")).entryList(QDir::Files).size());
    // Once the reconnect has been said, the line says what the table shows.
    QTRY_COMPARE_WITH_TIMEOUT(scene.window->statusBar()->currentMessage(),
                              QStringLiteral("Записей: %1").arg(scene.table()->rowCount()), 2 * StatusLine::passingMs);
}

QTEST_MAIN(TestWindowAnswers)
#include "tst_windowanswers.moc"
