/*
 * Checks the helpers that join, split and judge an address, and then the login dialog built around
 * them. Tests with a table get their rows from the slot of the same name ending in _data and run
 * once per row. The helpers are called directly, with no window. The dialog tests each build a
 * dialog of their own and reach its widgets by object name, so no state passes from one test to
 * the next.
 */
#include <QtTest>

#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

#include "login/addresstext.h"
#include "login/qtalvlogin.h"

// Qt Test finds the tests through the meta-object, so they must stay private slots. A table is
// paired with its test by name alone: renaming one without the other leaves QFETCH with no data.
class TestQTalvLogin : public QObject
{
    Q_OBJECT

private slots:
    void joinAndSplit_data();
    void joinAndSplit();
    void splitAddress_data();
    void splitAddress();
    void typingIntoAddress_data();
    void typingIntoAddress();
    void addressProblems_data();
    void addressProblems();
    void formAndFields();
    void constructorTextIsNeverRefused();
    void buttonsEndTheDialog();
};

void TestQTalvLogin::joinAndSplit_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("portAfterSplit");
    QTest::addRow("22 is left out") << "22"
                                    << "10.0.0.5"
                                    << "22";
    QTest::addRow("2222 is shown") << "2222"
                                   << "10.0.0.5:2222"
                                   << "2222";
    // The port is compared with 22 as text. Read as a number, 022 would equal 22 and be left out,
    // and the zero would be lost on the way back.
    QTest::addRow("022 is text, not a number") << "022"
                                               << "10.0.0.5:022"
                                               << "022";
    // The colon stays although nothing follows it. It tells an empty port from a missing one,
    // which splits to 22.
    QTest::addRow("empty port") << ""
                                << "10.0.0.5:"
                                << "";
}

// Goes there and back: the joined address must match the table, and splitting it must return the
// same host and port.
void TestQTalvLogin::joinAndSplit()
{
    QFETCH(QString, port);
    QFETCH(QString, address);
    QFETCH(QString, portAfterSplit);
    QCOMPARE(joinAddress(QStringLiteral("10.0.0.5"), port), address);
    // The leading :: is needed because the test slot splitAddress() hides the free function of
    // that name inside this class.
    const HostAndPort split = ::splitAddress(address);
    QCOMPARE(split.host, QStringLiteral("10.0.0.5"));
    QCOMPARE(split.port, portAfterSplit);
}

void TestQTalvLogin::splitAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addRow("no colon") << "10.0.0.5"
                              << "10.0.0.5"
                              << "22";
    QTest::addRow("port") << "10.0.0.5:2222"
                          << "10.0.0.5"
                          << "2222";
    QTest::addRow("trailing colon") << "10.0.0.5:"
                                    << "10.0.0.5"
                                    << "";
    QTest::addRow("two colons") << "10.0.0.5:1:2"
                                << "10.0.0.5"
                                << "22";
    QTest::addRow("empty") << ""
                           << ""
                           << "22";
    QTest::addRow("host name") << "pbx.office.local:2222"
                               << "pbx.office.local"
                               << "2222";
    // The brackets are taken off, and the colons between them belong to the host, so none of them
    // starts a port.
    QTest::addRow("IPv6") << "[fe80::1]"
                          << "fe80::1"
                          << "22";
    QTest::addRow("IPv6 and port") << "[fe80::1]:2222"
                                   << "fe80::1"
                                   << "2222";
}

void TestQTalvLogin::splitAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, host);
    QFETCH(QString, port);
    const HostAndPort split = ::splitAddress(address);
    QCOMPARE(split.host, host);
    QCOMPARE(split.port, port);
}

// The two columns differ only where a key is refused; a refused key leaves the text before it as
// it was.
void TestQTalvLogin::typingIntoAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addRow("full address") << "192.168.10.255:65535"
                                  << "192.168.10.255:65535";
    QTest::addRow("no port yet") << "10.0.0.5"
                                 << "10.0.0.5";
    // Text that is not yet an address must be let in, since a user passes through such states
    // while typing or editing.
    QTest::addRow("empty numbers") << "..."
                                   << "...";
    QTest::addRow("host name and port") << "localhost:2222"
                                        << "localhost:2222";
    QTest::addRow("IPv6 and port") << "[fe80::1]:22"
                                   << "[fe80::1]:22";
    // Only the space is dropped: the letters typed after it still go in.
    QTest::addRow("space refused") << "pbx office"
                                   << "pbxoffice";
    QTest::addRow("port before bracket closes refused") << "[fe80::1:22"
                                                        << "[fe80::1:22";
    QTest::addRow("letters after bracket refused") << "[::1]x"
                                                   << "[::1]";
    QTest::addRow("second colon refused") << "1.2.3.4:22:"
                                          << "1.2.3.4:22";
    QTest::addRow("sixth port digit refused") << "1.2.3.4:123456"
                                              << "1.2.3.4:12345";
}

// An empty problem means that the address is accepted. Otherwise the whole message is compared,
// including the part of the address it quotes.
void TestQTalvLogin::addressProblems_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("problem");
    QTest::addRow("IPv4") << "10.0.0.5" << "";
    QTest::addRow("IPv4 and port") << "10.0.0.5:2222" << "";
    QTest::addRow("host name") << "pbx.office.local" << "";
    // One dot at the very end is allowed, while two dots in a row inside the name, as in
    // pbx..local below, are an error.
    QTest::addRow("final dot") << "pbx.office.local." << "";
    QTest::addRow("IPv6") << "[fe80::1]:22" << "";
    QTest::addRow("mapped IPv4") << "[::ffff:10.0.0.5]" << "";
    QTest::addRow("empty") << "" << "Укажите адрес сервера";
    QTest::addRow("port alone") << ":22" << "Укажите адрес сервера";
    // Numbers and dots alone are judged as IPv4, even when there are too few or too many numbers,
    // and not as a host name.
    QTest::addRow("three numbers") << "10.0.0" << "Неверный адрес IPv4: 10.0.0";
    QTest::addRow("number above 255") << "10.0.0.256" << "Неверный адрес IPv4: 10.0.0.256";
    QTest::addRow("five numbers") << "1.2.3.4.5" << "Неверный адрес IPv4: 1.2.3.4.5";
    // The message quotes the host without its opening bracket.
    QTest::addRow("unclosed bracket") << "[fe80::1" << "Неверный адрес IPv6: fe80::1";
    QTest::addRow("two double colons") << "[fe80::1::2]" << "Неверный адрес IPv6: fe80::1::2";
    QTest::addRow("hyphen at start") << "-pbx.local" << "Неверное имя сервера: -pbx.local";
    QTest::addRow("empty label") << "pbx..local" << "Неверное имя сервера: pbx..local";
    // The expected text ends with a space, because the empty port is quoted after it.
    QTest::addRow("empty port") << "10.0.0.5:" << "Неверный порт: ";
    // 0 and 65536 lie just outside the range of ports, on either side.
    QTest::addRow("port 0") << "10.0.0.5:0" << "Неверный порт: 0";
    QTest::addRow("port above 65535") << "10.0.0.5:65536" << "Неверный порт: 65536";
}

void TestQTalvLogin::addressProblems()
{
    QFETCH(QString, address);
    // QTEST fetches the expected value from the named column itself, so only the address needs
    // QFETCH.
    QTEST(addressProblem(address), "problem");
}

void TestQTalvLogin::typingIntoAddress()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    // With no host and port 22, which is left out, the field starts empty, so what it shows later
    // comes from the keys alone.
    QTalvLogin dialog(QString(), QStringLiteral("22"), QString(), QString());
    auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("lineEditIP"));
    // QVERIFY leaves the test on failure, so the pointer is not used when the field is not found.
    QVERIFY(field);
    QCOMPARE(field->text(), QString());
    // Sends the characters one at a time as key events, so each is accepted or refused as it would
    // be for a user. Calling setText() would bypass a validator.
    QTest::keyClicks(field, typed);
    QCOMPARE(field->text(), shown);
    QCOMPARE(dialog.address(), shown);

    // Clearing the field is always allowed.
    field->selectAll();
    // With everything selected, one key takes the field straight from full to empty.
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(field->text(), QString());
}

void TestQTalvLogin::formAndFields()
{
    QTalvLogin dialog(QStringLiteral("10.0.0.5"), QStringLiteral("2222"), QStringLiteral("operator"),
                      QStringLiteral("s3cret"));
    QCOMPARE(dialog.objectName(), QStringLiteral("qtalvlogin"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("подключение"));
    // As wide as always, as high as its rows need.
    QCOMPARE(dialog.size().width(), 350);
    // 136 is the least height: rows that need 120 still give 136, rows that need 150 give 150.
    QCOMPARE(dialog.size().height(), qMax(136, dialog.layout()->minimumSize().height()));
    QCOMPARE(dialog.windowModality(), Qt::WindowModal);
    QVERIFY(!dialog.windowIcon().isNull());
    QCOMPARE(dialog.address(), QStringLiteral("10.0.0.5:2222"));
    QCOMPARE(dialog.user(), QStringLiteral("operator"));
    QCOMPARE(dialog.password(), QStringLiteral("s3cret"));

    auto *password = dialog.findChild<QLineEdit *>(QStringLiteral("lineEditPassword"));
    QVERIFY(password);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QVERIFY(password->inputMethodHints() & Qt::ImhHiddenText);
    // One mask character is shown for each of the six characters of the password.
    QCOMPARE(password->displayText().size(), 6);
    QVERIFY(!password->displayText().contains(QLatin1String("s3cret")));

    // Names and texts are paired by index, so both lists must keep the same order and length.
    const QStringList labels = {QStringLiteral("lblIP"), QStringLiteral("lblUser"), QStringLiteral("lblPassword")};
    const QStringList texts = {QStringLiteral("IP адрес:"), QStringLiteral("Пользователь:"), QStringLiteral("Пароль:")};
    for (int i = 0; i < labels.size(); ++i) {
        auto *label = dialog.findChild<QLabel *>(labels.at(i));
        QVERIFY(label);
        QCOMPARE(label->text(), texts.at(i));
    }
}

void TestQTalvLogin::constructorTextIsNeverRefused()
{
    // A value edited by hand in the store is shown as it is.
    QTalvLogin dialog(QStringLiteral("exchange.local"), QStringLiteral("22"), QString(), QString());
    // Port 22 is left out here too, so the host name stands alone.
    QCOMPARE(dialog.address(), QStringLiteral("exchange.local"));
}

void TestQTalvLogin::buttonsEndTheDialog()
{
    QTalvLogin dialog(QStringLiteral("127.0.0.1"), QStringLiteral("22"), QString(), QString());
    auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(buttons);
    // exec() blocks in an event loop of its own, so the click is queued first and arrives once
    // that loop runs. Clicked directly before exec(), the button would have no running loop to
    // end.
    QTimer::singleShot(0, buttons->button(QDialogButtonBox::Ok), &QPushButton::click);
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    // The same dialog is run a second time, so the result of the first run must not carry over.
    QTimer::singleShot(0, buttons->button(QDialogButtonBox::Cancel), &QPushButton::click);
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
}

QTEST_MAIN(TestQTalvLogin)
#include "tst_qtalvlogin.moc"
