/*
 * Checks that traceMessage() puts out a single line cut at 499 bytes, and that an exception
 * leaving an event handler does not stop the event loop. The trace tests read back what
 * StdoutCapture took; the exception test needs the QTalvApp that main() creates, since events are
 * delivered through it.
 */
#include <QtTest>

#include <stdexcept>

#include "app/qtalvapp.h"
#include "ssh/trace.h"
#include "tests/common/stdoutcapture.h"

namespace {
class Thrower : public QObject
{
public:
    int handled = 0;
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::User) {
            // Counted before the throw, so the test knows the event arrived although the handler
            // did not return.
            ++handled;
            throw std::runtime_error("thrown in an event handler");
        }
        if (event->type() == QEvent::User + 1) {
            ++handled;
            // Not a std::exception, so a catch clause for that type alone would miss it.
            throw 42;
        }
        return QObject::event(event);
    }
};
} // namespace

class TestQTalvApp : public QObject
{
    Q_OBJECT

private slots:
    void traceIsOneLine();
    void traceIsCutAt499Bytes();
    void exceptionsDoNotEndTheProgram();
};

void TestQTalvApp::traceIsOneLine()
{
    StdoutCapture capture;
    QCOMPARE(traceMessage("Ошибка %s подключения на ip адрес %s", "Connection refused", "10.0.0.5"), 0);
    QCOMPARE(capture.take(), QByteArray("Ошибка Connection refused подключения на ip адрес 10.0.0.5\n"));
}

void TestQTalvApp::traceIsCutAt499Bytes()
{
    const QByteArray longText(700, 'x');
    StdoutCapture capture;
    traceMessage("%s", longText.constData());
    QCOMPARE(capture.take(), QByteArray(499, 'x') + '\n');
    // With the terminating zero this fills the 500-byte buffer exactly, so nothing is cut.
    traceMessage("%s", QByteArray(499, 'y').constData());
    QCOMPARE(capture.take(), QByteArray(499, 'y') + '\n');
}

void TestQTalvApp::exceptionsDoNotEndTheProgram()
{
    Thrower thrower;
    QEvent standard(QEvent::User);
    QVERIFY(QCoreApplication::sendEvent(&thrower, &standard));
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::Type(QEvent::User + 1)));
    QCoreApplication::processEvents();
    QCOMPARE(thrower.handled, 2);

    // A timer slot that throws is an event handler too.
    bool later = false;
    QTimer::singleShot(0, &thrower, [] { throw std::logic_error("from a timer"); });
    // Due after the throwing timer, so it runs only if the loop went on.
    QTimer::singleShot(10, &thrower, [&later] { later = true; });
    QTRY_VERIFY_WITH_TIMEOUT(later, 5000);
}

int main(int argc, char **argv)
{
    QTalvApp app(argc, argv);
    TestQTalvApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qtalvapp.moc"
