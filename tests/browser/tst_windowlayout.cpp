// The main window holds still: a change of state (filter, playback, busy) moves
// no control; the smallest window leaves every control usable; the split between the
// table and the local tree is kept across starts.
#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeView>

#include <functional>

#include <libssh2.h>

#include "browser/rememberedview.h"
#include "tests/browser/windowonhost.h"

namespace {
using StateChange = std::function<void(QTDaraDorirav &)>;

// These are Qt object names. placesOf() expects to find a widget for each one, so a control
// renamed in the window must be renamed here too.
const QStringList buttonColumn = {"refreshButton", "searchButton", "deleteButton",       "playButton", "copyButton",
                                  "exportButton",  "filterButton", "filterSummaryLabel", "aboutButton"};
const QStringList playerControls = {"pauseButton", "backButton",    "forwardButton",
                                    "speedBox",    "positionLabel", "waveformView"};
const QStringList everyControl = QStringList{"labelPath", "comboBoxPath", "switchHostButton", "tableWidget", "treeView"}
                                 + buttonColumn + playerControls;

QWidget *child(QWidget &window, const QString &name)
{
    return window.findChild<QWidget *>(name);
}

// Where each control is in the window.
QMap<QString, QRect> placesOf(QWidget &window, const QStringList &names)
{
    // Places are in the window's own coordinates, so a control also counts as moved when only a
    // container around it has shifted.
    QMap<QString, QRect> places;
    for (const QString &name : names) {
        QWidget *widget = child(window, name);
        places.insert(name, QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()));
    }
    return places;
}

// Layouts answer a change through posted requests; these settle them.
void settleLayouts()
{
    // A layout's answer can ask for a new layout of the widget around it, hence several rounds.
    // Only layout requests are delivered, for every receiver; other posted events stay queued.
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Shows the window as small as it goes.
bool showSmallest(QTDaraDorirav &window)
{
    // A maximized window would not take the small size asked for below.
    window.setWindowState(Qt::WindowNoState);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 5000))
        return false;
    // Qt holds a resize at the window's minimum size, so asking for 1x1 gives the smallest window
    // the layout allows.
    window.resize(1, 1);
    settleLayouts();
    return window.size() == window.minimumSize();
}

// The text a button or label shows fits in the room it has.
void verifyTextFits(QWidget &window, const QStringList &names)
{
    // A failed check returns from this helper only: the failure is recorded and the calling test
    // runs on. A widget that is neither a QPushButton nor a QLabel passes unchecked.
    for (const QString &name : names) {
        QWidget *widget = child(window, name);
        if (auto *button = qobject_cast<QPushButton *>(widget))
            QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(name + ": " + button->text()));
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            QVERIFY2(label->minimumSizeHint().width() <= label->width(), qPrintable(name + ": " + label->text()));
            // Wrapped text trades width for lines, so a label can be wide enough and still cut off
            // its last line. The height needed at the present width settles it.
            if (label->wordWrap())
                QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                         qPrintable(name + ": " + label->text()));
        }
    }
}
} // namespace

// Lets a std::function be a column of test data and be fetched back by QFETCH. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(StateChange)

class TestWindowLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void stateChangeMovesNothing_data();
    void stateChangeMovesNothing();
    void smallestWindowKeepsEveryControl();
    void roomGoesToTableAndTree();
    void splitIsKeptAcrossStarts();

private:
    ExchangeHost m_host;
};

void TestWindowLayout::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
}

void TestWindowLayout::init()
{
    // Qt Test calls init() before each test and each data row, so no window starts from a split
    // that an earlier one stored. It does not run between the two windows of
    // splitIsKeptAcrossStarts(), which share the stored value.
    QSettings().remove(RememberedView::splitterKey());
}

void TestWindowLayout::stateChangeMovesNothing_data()
{
    QTest::addColumn<bool>("smallest");
    // The application's font in points; 0 leaves it as it is.
    QTest::addColumn<int>("fontSize");
    QTest::addColumn<StateChange>("change");
    // Each change ends by checking that the new state was really reached; otherwise a change that
    // did nothing would pass as one that moved nothing.
    const StateChange filterApplied = [](QTDaraDorirav &window) {
        window.findChild<QPushButton *>("filterButton")->setChecked(true);
        window.showFilterSummary();
        QVERIFY(!window.findChild<QLabel *>("filterSummaryLabel")->text().isEmpty());
    };
    QTest::addRow("filter applied, smallest window") << true << 0 << filterApplied;
    QTest::addRow("filter applied, roomy window") << false << 0 << filterApplied;
    QTest::addRow("filter applied, large font") << true << 20 << filterApplied;
    QTest::addRow("playing") << true << 0 << StateChange([](QTDaraDorirav &window) {
        window.setPlaying(true);
        QCOMPARE(window.findChild<QPushButton *>("playButton")->text(), QStringLiteral("Остановить"));
    });
    const StateChange paused = [](QTDaraDorirav &window) {
        window.setPlaying(true);
        QTest::mouseClick(window.findChild<QPushButton *>("pauseButton"), Qt::LeftButton);
        QCOMPARE(window.findChild<QPushButton *>("pauseButton")->text(), QStringLiteral("Продолжить"));
    };
    QTest::addRow("paused") << true << 0 << paused;
    QTest::addRow("paused, large font") << true << 20 << paused;
    // The busy state is put together by hand, with no work running, so the row does not depend on
    // how fast the host answers.
    QTest::addRow("busy, with Cancel") << true << 0 << StateChange([](QTDaraDorirav &window) {
        window.statusBar()->findChild<QProgressBar *>()->show();
        window.findChild<QPushButton *>("cancelWorkButton")->show();
        window.statusBar()->showMessage(QStringLiteral("Получение списка записей…"));
    });
}

void TestWindowLayout::stateChangeMovesNothing()
{
    QFETCH(bool, smallest);
    QFETCH(int, fontSize);
    QFETCH(StateChange, change);
    const QFont usual = QApplication::font();
    // A failed QVERIFY returns at once, so the font is put back by a guard; left in place it would
    // reach the later rows. Declared before the window, the guard runs after the window is gone.
    const auto restoreFont = qScopeGuard([usual] { QApplication::setFont(usual); });
    if (fontSize > 0) {
        QFont large = usual;
        large.setPointSize(fontSize);
        QApplication::setFont(large);
    }
    // The window is built after the font is set, so its first layout already reckons with the
    // large text.
    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    QTDaraDorirav &window = on.window();
    if (fontSize > 0)
        QCOMPARE(window.font().pointSize(), fontSize);
    QVERIFY(showSmallest(window));
    if (!smallest) {
        window.resize(1000, 700);
        settleLayouts();
    }
    QStringList watched;
    // A widget shown only in the new state has no place to keep before it.
    for (const QString &name : buttonColumn + playerControls + QStringList{"tableWidget", "treeView", "playerBar"})
        if (child(window, name)->isVisible())
            watched << name;
    const QMap<QString, QRect> before = placesOf(window, watched);

    change(window);
    // A QVERIFY that fails inside the change leaves only the lambda, so the test has to stop
    // itself here.
    if (QTest::currentTestFailed())
        return;
    settleLayouts();

    const QMap<QString, QRect> after = placesOf(window, watched);
    // Every shift is collected, so one failure names them all. A button that was at 700,40 sized
    // 120x24 and is now at 690,40 sized 130x24 reads "playButton 700,40 120x24 -> 690,40 130x24".
    QStringList moved;
    for (const QString &name : watched) {
        const QRect was = before.value(name);
        const QRect is = after.value(name);
        if (is != was)
            moved << QStringLiteral("%1 %2,%3 %4x%5 -> %6,%7 %8x%9")
                         .arg(name)
                         .arg(was.x())
                         .arg(was.y())
                         .arg(was.width())
                         .arg(was.height())
                         .arg(is.x())
                         .arg(is.y())
                         .arg(is.width())
                         .arg(is.height());
    }
    QVERIFY2(moved.isEmpty(), qPrintable(moved.join(QStringLiteral("; "))));
    verifyTextFits(window, buttonColumn + playerControls);
    window.stopPlayback();
}

void TestWindowLayout::smallestWindowKeepsEveryControl()
{
    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    QTDaraDorirav &window = on.window();
    QVERIFY(showSmallest(window));
    const QRect inside = window.rect();
    for (const QString &name : everyControl) {
        QWidget *widget = child(window, name);
        // No filter is set in this test, so the summary need not be visible. Its text is still
        // measured by verifyTextFits() below.
        if (name == QLatin1String("filterSummaryLabel"))
            continue;
        QVERIFY2(widget->isVisible(), qPrintable(name));
        QVERIFY2(widget->width() > 0 && widget->height() > 0, qPrintable(name));
        // isVisible() is also true for a widget that lies partly or wholly beyond the window's
        // edge, so the whole rectangle has to be inside.
        const QRect place(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        QVERIFY2(inside.contains(place), qPrintable(name));
    }
    verifyTextFits(window, buttonColumn + playerControls);

    // The tree's least width is measured in its own font: with an average character 7 pixels wide
    // it must be at least 84 pixels.
    auto *tree = window.findChild<QTreeView *>("treeView");
    auto *table = window.findChild<QTableWidget *>("tableWidget");
    // Room for a folder's name, not a sliver.
    QVERIFY(tree->minimumWidth() >= 12 * tree->fontMetrics().averageCharWidth());
    QVERIFY(tree->width() >= tree->minimumWidth());
    QVERIFY(table->width() >= table->minimumWidth());
    QVERIFY(table->minimumWidth() >= 400);
}

void TestWindowLayout::roomGoesToTableAndTree()
{
    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    QTDaraDorirav &window = on.window();
    QVERIFY(showSmallest(window));
    const QStringList areas = {"tableWidget", "treeView", "playerBar", "refreshButton", "pauseButton"};
    const QMap<QString, QRect> small = placesOf(window, areas);
    const QSize smallest = window.size();

    window.resize(smallest + QSize(300, 200));
    settleLayouts();
    const QMap<QString, QRect> roomy = placesOf(window, areas);
    // Table and tree stand side by side, so each must gain the full 200 pixels of height.
    QCOMPARE(roomy.value("tableWidget").height(), small.value("tableWidget").height() + 200);
    QCOMPARE(roomy.value("treeView").height(), small.value("treeView").height() + 200);
    // In width the two share the gain, in whatever proportion: 400 + 150 at the smallest size must
    // become 850 in all. A smaller sum would mean that another part had taken some of the 300.
    QCOMPARE(roomy.value("tableWidget").width() + roomy.value("treeView").width(),
             small.value("tableWidget").width() + small.value("treeView").width() + 300);
    for (const char *fixed : {"playerBar", "refreshButton", "pauseButton"})
        QCOMPARE(roomy.value(fixed).height(), small.value(fixed).height());
}

void TestWindowLayout::splitIsKeptAcrossStarts()
{
    // Splitter sizes are in pixels and follow the window's width, so both windows must have the
    // same size for the final comparison to be exact.
    const QSize size(1000, 640);
    QList<int> dragged;
    {
        WindowOnHost on(m_host);
        QVERIFY(on.isConnected());
        QTDaraDorirav &window = on.window();
        window.setWindowState(Qt::WindowNoState);
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 5000));
        auto *splitter = window.findChild<QSplitter *>("mainSplitter");
        QVERIFY(splitter);
        QVERIFY(!splitter->childrenCollapsible());
        const QList<int> first = splitter->sizes();

        // The user drags the handle to the left: the tree widens.
        QSplitterHandle *handle = splitter->handle(1);
        const QPoint grip = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        for (const int step : {60, 120}) {
            // QTest moves the cursor alone; the handle follows a move with the button held.
            const QPoint at = grip - QPoint(step, 0);
            // A move is caused by no button, hence Qt::NoButton, while the held left button goes
            // into the button state. sendEvent() delivers it at once, so the handle has moved
            // before the next step.
            QMouseEvent move(QEvent::MouseMove, at, handle->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(handle, &move);
        }
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(120, 0));
        dragged = splitter->sizes();
        QVERIFY2(dragged.value(1) > first.value(1), qPrintable(QString::number(dragged.value(1))));
        // The split may be stored some time after the drag, so the window is kept alive until the
        // key appears. init() removed the key, so finding it means a split was stored since.
        QTRY_VERIFY_WITH_TIMEOUT(QSettings().contains(RememberedView::splitterKey()), 5000);
    }

    WindowOnHost again(m_host);
    QVERIFY(again.isConnected());
    QTDaraDorirav &window = again.window();
    window.setWindowState(Qt::WindowNoState);
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 5000));
    QCOMPARE(window.findChild<QSplitter *>("mainSplitter")->sizes(), dragged);
}

QTEST_MAIN(TestWindowLayout)
#include "tst_windowlayout.moc"
