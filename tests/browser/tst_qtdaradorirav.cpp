/*
 * Checks the main window against a live host: which widgets and layouts it has, what it loads and
 * when, its About box and its local file tree. One ExchangeHost serves the whole run;
 * initTestCase() starts it and puts one recording and one directory on it before a window is
 * built. The tests then make a fresh window, usually through WindowOnHost, and find its widgets by
 * object name. Traffic is measured as the difference between two HostProbe::startedCommands()
 * readings, because the host is shared. For the same reason, tests that add recordings remove them
 * at their end: others expect to find exactly one.
 */
#include <QtTest>

#include <QComboBox>
#include <QDesktopServices>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeView>

#include <libssh2.h>

#include "ssh/remotecommand.h"
#include "tests/browser/hostprobe.h"
#include "tests/browser/windowonhost.h"

namespace {
// Takes the desktop's requests to open local URLs.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Kept in order of arrival, since the test compares the whole list, order included.
    QList<QUrl> urls;
public slots:
    // Has to be a slot: QDesktopServices::setUrlHandler() finds its receiver's method by name
    // through the meta-object system.
    void open(const QUrl &url) { urls << url; }
};

// What closeNextMessageBox() copies out of a box before closing it. It keeps its empty defaults
// when no box turned up, so the comparisons that follow fail instead of hanging.
struct ModalBox {
    QString title;
    QString text;
    bool hasIcon = false;
};

// Reads and closes the next modal message box, polling for at most five seconds.
void closeNextMessageBox(ModalBox *seen)
{
    // On the heap because this function returns before the box opens; the lambda disposes of the
    // timer when polling ends.
    auto *poll = new QTimer;
    // The lambda captures by value and is not mutable, so the count lives behind a pointer to
    // carry over from one tick to the next.
    auto *tries = new int(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, seen] {
        // Null both when nothing modal is open and when the modal widget is not a message box;
        // polling goes on in either case.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box) {
            // Everything is read before accept(), which ends the box's own event loop and lets its
            // owner destroy it.
            seen->title = box->windowTitle();
            seen->text = box->text();
            seen->hasIcon = !box->iconPixmap().isNull();
            box->accept();
        }
        // A box ends the polling at once; otherwise 250 ticks of 20 ms, about five seconds, pass
        // and the next one gives up. The timer is stopped before the counter is freed, so no later
        // tick can touch it, and deleteLater() is used because the timer is still emitting its
        // signal.
        if (box || ++*tries > 250) {
            poll->stop();
            poll->deleteLater();
            delete tries;
        }
    });
    poll->start(20);
}

// Describes a layout's direct items in order, without descending into nested layouts, so that one
// list comparison checks both content and order. A spacer has no object name and is described by
// its size hint and the numbers of its two policies: 40x20 with Expanding and Minimum gives
// "spacer 40x20 7/1".
QStringList itemNames(QLayout *layout)
{
    QStringList names;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        // An item is a widget, a nested layout or a spacer, and the accessors of the other two
        // kinds return null.
        if (item->widget())
            names << item->widget()->objectName();
        else if (item->layout())
            names << item->layout()->objectName();
        else if (QSpacerItem *spacer = item->spacerItem())
            names << QStringLiteral("spacer %1x%2 %3/%4")
                         .arg(spacer->sizeHint().width())
                         .arg(spacer->sizeHint().height())
                         .arg(spacer->sizePolicy().horizontalPolicy())
                         .arg(spacer->sizePolicy().verticalPolicy());
    }
    return names;
}

// Of the names, those of the widgets in the window's focus chain, in its order: the
// order they were made in, which Tab follows.
QStringList namesInFocusChain(QWidget *window, const QStringList &names)
{
    QStringList found;
    // The focus chain is a ring that includes the window itself, so the walk ends on coming back
    // to it. It also passes through inner widgets such as viewports and scroll bars, which the
    // name check leaves out.
    for (QWidget *widget = window->nextInFocusChain(); widget != window; widget = widget->nextInFocusChain()) {
        if (names.contains(widget->objectName()))
            found << widget->objectName();
    }
    return found;
}

// The one recording on the host at the start of the tests. The row counts of 1, and of 2 after one
// more file is added, rest on it.
const QString rootRecording = QStringLiteral("18_06_22-14_05_33@125_201_305.wav");
} // namespace

// The main window: form, construction, first show, About box and local tree.
class TestQTDaraDorirav : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void widgets_data();
    void widgets();
    void layouts();
    void tableSettings();
    void localTree();
    void titleAndState_data();
    void titleAndState();
    void firstFillAfterFirstShowOnly();
    void refreshButtonRefills();
    void aboutBox();
    void localEntryOpensWithDesktop();
    void sessionOutlivesWindow();

private:
    // Shared by all the tests, so whatever one of them leaves on the host is seen by those that
    // run later.
    ExchangeHost m_host;
};

void TestQTDaraDorirav::initTestCase()
{
    // Resources linked in from a static library do not register themselves; this has to run before
    // a window asks for them.
    Q_INIT_RESOURCE(resources);
    // Done once, before the first session, because libssh2's global initialisation is not
    // thread-safe.
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
    // The host's content has to be in place before a window lists it. The directory gives the path
    // box an entry besides the root.
    QVERIFY(m_host.addFile(rootRecording, "x"));
    QVERIFY(m_host.addDirectory("a"));
}

// One row for each named widget of the form. The text column is compared for buttons and labels,
// and the two flags for buttons alone; in the other rows these values merely fill the columns.
void TestQTDaraDorirav::widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<bool>("flat");
    QTest::addRow("centralWidget") << "centralWidget"
                                   << "QWidget"
                                   << "" << false << false;
    QTest::addRow("labelPath") << "labelPath"
                               << "QLabel"
                               << "Путь:" << false << false;
    QTest::addRow("comboBoxPath") << "comboBoxPath"
                                  << "QComboBox"
                                  << "" << false << false;
    QTest::addRow("tableWidget") << "tableWidget"
                                 << "QTableWidget"
                                 << "" << false << false;
    QTest::addRow("refreshButton") << "refreshButton"
                                   << "QPushButton"
                                   << "Обновить" << false << false;
    QTest::addRow("deleteButton") << "deleteButton"
                                  << "QPushButton"
                                  << "Удалить" << false << false;
    QTest::addRow("playButton") << "playButton"
                                << "QPushButton"
                                << "Проиграть" << true << false;
    QTest::addRow("copyButton") << "copyButton"
                                << "QPushButton"
                                << "Скопировать" << false << false;
    QTest::addRow("exportButton") << "exportButton"
                                  << "QPushButton"
                                  << "Экспорт" << false << false;
    QTest::addRow("filterButton") << "filterButton"
                                  << "QPushButton"
                                  << "Фильтр" << true << false;
    QTest::addRow("aboutButton") << "aboutButton"
                                 << "QPushButton"
                                 << "О программе" << false << true;
    QTest::addRow("treeView") << "treeView"
                              << "QTreeView"
                              << "" << false << false;
    QTest::addRow("statusBar") << "statusBar"
                               << "QStatusBar"
                               << "" << false << false;
}

void TestQTDaraDorirav::widgets()
{
    QFETCH(QString, name);
    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    auto *widget = on.window().findChild<QWidget *>(name);
    QVERIFY(widget);
    // This is the exact class, not a base: a subclass with its own Q_OBJECT would report its own
    // name and fail here, though findChild() would still find it.
    QTEST(QString::fromLatin1(widget->metaObject()->className()), "className");
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QTEST(button->text(), "text");
        QTEST(button->isCheckable(), "checkable");
        QTEST(button->isFlat(), "flat");
        // Matters for playButton and filterButton, which are checkable and have to start released.
        QVERIFY(!button->isChecked());
    }
    if (auto *label = qobject_cast<QLabel *>(widget))
        QTEST(label->text(), "text");
    // Finding a child of that name does not prove that the window uses it in that role, so the
    // status bar and the central widget are also compared with what the window itself returns.
    if (name == QLatin1String("statusBar"))
        QCOMPARE(on.window().statusBar(), widget);
    if (name == QLatin1String("centralWidget"))
        QCOMPARE(on.window().centralWidget(), widget);
}

// Walks the form from the outside in: central layout, splitter, table pane, then the path row and
// the button column. Each list comparison fails on a missing, extra or misplaced item.
void TestQTDaraDorirav::layouts()
{
    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    QWidget *central = on.window().centralWidget();
    // The connection banner runs across the top, above everything else.
    QLayout *top = central->layout();
    QCOMPARE(top->objectName(), QStringLiteral("centralLayout"));
    QCOMPARE(itemNames(top), (QStringList{"connectionBanner", "horizontalLayout_2", "playerBar"}));
    // isHidden() rather than !isVisible(): a child of a window that has not been shown is never
    // visible, whereas isHidden() tells that the banner itself is hidden and will stay so when the
    // window appears.
    QVERIFY(on.window().findChild<QWidget *>("connectionBanner")->isHidden());
    auto *outer = on.window().findChild<QHBoxLayout *>("horizontalLayout_2");
    QCOMPARE(outer->objectName(), QStringLiteral("horizontalLayout_2"));
    QVERIFY(qobject_cast<QHBoxLayout *>(outer));
    QCOMPARE(outer->spacing(), 6);
    QCOMPARE(outer->contentsMargins(), QMargins(11, 11, 11, 11));
    // The table with its buttons and the local tree share the width as the user drags.
    QCOMPARE(itemNames(outer), (QStringList{"mainSplitter"}));
    auto *split = on.window().findChild<QSplitter *>("mainSplitter");
    QCOMPARE(split->orientation(), Qt::Horizontal);
    // Dragging the handle can narrow a pane but not squeeze it to nothing.
    QVERIFY(!split->childrenCollapsible());
    QCOMPARE(split->count(), 2);
    QCOMPARE(split->widget(0)->objectName(), QStringLiteral("tablePane"));
    QCOMPARE(split->widget(1)->objectName(), QStringLiteral("treeView"));
    auto *pane = on.window().findChild<QHBoxLayout *>("tablePaneLayout");
    QCOMPARE(pane->spacing(), 6);
    // A default QMargins is zero on all sides, so the pane adds nothing to the 11 pixels around
    // the splitter.
    QCOMPARE(pane->contentsMargins(), QMargins());
    QCOMPARE(itemNames(pane), (QStringList{"verticalLayout_2", "verticalLayout"}));

    auto *left = on.window().findChild<QVBoxLayout *>("verticalLayout_2");
    QCOMPARE(left->spacing(), 6);
    QCOMPARE(itemNames(left), (QStringList{"horizontalLayout", "tableWidget"}));

    auto *path = on.window().findChild<QHBoxLayout *>("horizontalLayout");
    QCOMPARE(path->spacing(), 6);
    // The policies are formatted as numbers here just as in itemNames(), so both sides give
    // "spacer 40x20 7/1". This spacer takes the spare width and pushes switchHostButton to the
    // right end of the row.
    const QString expanding =
        QStringLiteral("spacer 40x20 %1/%2").arg(QSizePolicy::Expanding).arg(QSizePolicy::Minimum);
    QCOMPARE(itemNames(path), (QStringList{"labelPath", "comboBoxPath", expanding, "switchHostButton"}));
    // The zero leaves the height to the layout; just the width has a lower bound.
    QCOMPARE(on.directories()->minimumSize(), QSize(200, 0));

    auto *buttons = on.window().findChild<QVBoxLayout *>("verticalLayout");
    QCOMPARE(buttons->spacing(), 6);
    // Comes out as "spacer 20x40 1/0". Three of these in a row keep 120 pixels, plus the layout's
    // spacing, between the filter summary and the About button.
    const QString fixed = QStringLiteral("spacer 20x40 %1/%2").arg(QSizePolicy::Minimum).arg(QSizePolicy::Fixed);
    QCOMPARE(itemNames(buttons), (QStringList{"refreshButton", "searchButton", "deleteButton", "playButton", "copyButton",
                                              "exportButton", "filterButton", "filterSummaryLabel", fixed, fixed, fixed,
                                              "aboutButton"}));

    // Widgets are created in the order of the form.
    const QStringList formWidgets = {"connectionBanner",   "labelPath",     "comboBoxPath", "switchHostButton",
                                     "tableWidget",        "refreshButton", "searchButton", "deleteButton",
                                     "playButton",         "copyButton",    "exportButton", "filterButton",
                                     "filterSummaryLabel", "aboutButton",   "treeView",     "playerBar"};
    // Comparing against the full list checks that none is missing as well as the order. treeView
    // comes after the buttons because the whole table pane is made before it.
    QCOMPARE(namesInFocusChain(&on.window(), formWidgets), formWidgets);
    // children() also returns objects that are not widgets, such as the layout, hence the type
    // check. The table pane and the tree belong to the splitter, so they must not appear among the
    // direct children.
    QStringList direct;
    for (QObject *child : central->children()) {
        if (child->isWidgetType())
            direct << child->objectName();
    }
    QCOMPARE(direct, (QStringList{"connectionBanner", "mainSplitter", "playerBar"}));
}

void TestQTDaraDorirav::tableSettings()
{
    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    QTableWidget *table = on.table();
    QCOMPARE(table->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(table->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(table->minimumSize(), QSize(400, 0));
    // Cells cannot be edited in place, and the next two settings make a click select whole rows,
    // several of them with Ctrl or Shift.
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(!table->showGrid());
    QVERIFY(table->isSortingEnabled());
    QVERIFY(!table->isCornerButtonEnabled());
    QVERIFY(!table->horizontalHeader()->highlightSections());
    QVERIFY(table->verticalHeader()->isHidden());
    QVERIFY(!table->dragEnabled());
    QCOMPARE(table->verticalHeader()->defaultSectionSize(), 20);
    // At least the form's 120 pixels, and as much as the date and time need.
    QVERIFY(table->columnWidth(0) >= 120);
    QCOMPARE(table->columnWidth(1), 60);
    QCOMPARE(table->columnCount(), 5);
    QStringList headers;
    // Reads the headers by position, so the comparison fixes the column order too: date and time
    // in column 0, size in column 1, then the two numbers and the duration.
    for (int column = 0; column < table->columnCount(); ++column)
        headers << table->horizontalHeaderItem(column)->text();
    QCOMPARE(headers, (QStringList{"Дата/Время", "Размер", "А номер", "Б номер", "Длительность"}));
}

void TestQTDaraDorirav::localTree()
{
    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    auto *tree = on.window().findChild<QTreeView *>("treeView");
    QCOMPARE(tree->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(tree->horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
    QVERIFY(tree->isSortingEnabled());
    QCOMPARE(tree->header()->sortIndicatorSection(), 0);
    QCOMPARE(tree->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    QVERIFY(!tree->isColumnHidden(0));
    // In a QFileSystemModel, columns 1 to 3 are size, type and modification date; just the name in
    // column 0 stays visible.
    for (int column = 1; column <= 3; ++column)
        QVERIFY(tree->isColumnHidden(column));

    auto *model = qobject_cast<QFileSystemModel *>(tree->model());
    QVERIFY(model);
    // As a child of the window, the model is destroyed together with it.
    QCOMPARE(model->parent(), &on.window());
    // AllDirs lists directories whatever the name filters say, so narrowing the filters would
    // affect files alone.
    QCOMPARE(model->filter(), QDir::AllDirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
    QCOMPARE(model->nameFilters(), QStringList{"*"});
    // Entries that do not match a name filter are left out rather than shown greyed.
    QVERIFY(!model->nameFilterDisables());
    QCOMPARE(model->rootPath(), QString());
    // An invalid root index makes the view start at the very top of the model, above the root
    // directory, so "/" itself appears as an entry.
    QVERIFY(!tree->rootIndex().isValid());
    // The top of the tree is the file system's root.
    QTRY_VERIFY_WITH_TIMEOUT(model->rowCount(QModelIndex()) > 0, 5000);
    // Row 0 can be asked for by now because the wait above has let the model fill, which it does
    // in the background.
    QCOMPARE(model->filePath(model->index(0, 0, QModelIndex())), QStringLiteral("/"));
}

void TestQTDaraDorirav::titleAndState_data()
{
    QTest::addColumn<QString>("address");
    QTest::addRow("host and port") << "127.0.0.1:2222";
    QTest::addRow("host alone") << "exchange.example";
    // Catches a title built in a way that expands markers inside the address: the two markers have
    // to appear in the title as they are.
    QTest::addRow("placeholder-like") << "%1:%2";
}

void TestQTDaraDorirav::titleAndState()
{
    QFETCH(QString, address);
    // The window is built directly on a connection so that the test can choose the address. The
    // session goes to m_host whatever the row says; the address is just text for the title.
    TestConnection session(m_host);
    QVERIFY(session.isConnected());
    QTDaraDorirav window(&session.connection(), address);
    QCOMPARE(window.windowTitle(), QStringLiteral("Менеджер разговоров подключен на ") + address);
    // Tested as a bit, since the window state is a set of flags. The state is already set although
    // the window has not been shown, as the next check confirms.
    QVERIFY(window.windowState() & Qt::WindowMaximized);
    QVERIFY(!window.isVisible());
    // The form's own size: maximising has not taken effect on a window that was never shown.
    QCOMPARE(window.size(), QSize(873, 617));
    QVERIFY(!window.windowIcon().isNull());
    // An icon can be non-null and still have no picture behind it; asking for a pixmap makes it
    // load one.
    QVERIFY(!window.windowIcon().pixmap(16).isNull());
}

void TestQTDaraDorirav::firstFillAfterFirstShowOnly()
{
    // Taken before the window exists, so that the commands started by its construction are counted
    // too.
    const int before = HostProbe::startedCommands(m_host);
    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    // Construction lists the directories and nothing else.
    QCOMPARE(HostProbe::startedCommands(m_host), before + 1);
    QCOMPARE(on.directoryItems().first(), QStringLiteral("/"));
    QCOMPARE(on.table()->rowCount(), 0);

    on.window().show();
    // show() itself must return with the table still empty: the fill starts later, from the event
    // loop, which the waiting check below runs.
    QCOMPARE(on.table()->rowCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(on.fileNames(), QStringList{rootRecording}, 10000);
    // One command for the directories and one for the rows, two in all since the start.
    QCOMPARE(HostProbe::startedCommands(m_host), before + 2);

    // Later shows do not fill again: a recording added now stays unlisted.
    const QString added = QStringLiteral("18_06_22-14_05_34@1_201_305.wav");
    QVERIFY(m_host.addFile(added, "x"));
    // Minimising, maximising and hiding followed by showing again are the ways in which a window
    // gets further show or state events. The short waits let those events be handled.
    on.window().showMinimized();
    QTest::qWait(100);
    on.window().showMaximized();
    QTest::qWait(100);
    on.window().hide();
    on.window().show();
    // Gives an unwanted fill time to start and be counted; without the wait the check below would
    // pass too early.
    QTest::qWait(600);
    QCOMPARE(HostProbe::startedCommands(m_host), before + 2);
    QCOMPARE(on.fileNames(), QStringList{rootRecording});
    // Taken off the shared host again, so that later tests find a single recording.
    QFile::remove(m_host.fixturePath() + QLatin1Char('/') + added);
}

void TestQTDaraDorirav::refreshButtonRefills()
{
    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    // The first fill has to be over before the count is read further down, or its command would be
    // mistaken for part of the refresh.
    QVERIFY(on.showAndWaitForFirstFill(m_host));
    QCOMPARE(on.fileNames(), QStringList{rootRecording});

    const QString added = QStringLiteral("18_06_22-14_05_35@1_201_305.wav");
    QVERIFY(m_host.addFile(added, "x"));
    const QString madeSince = QStringLiteral("made-since");
    QVERIFY(m_host.addDirectory(madeSince));
    // Read after the new file and directory are in place, so the difference covers the click
    // alone.
    const int before = HostProbe::startedCommands(m_host);
    const int shown = on.directories()->currentIndex();
    {
        // Connected before the click. wait() looks for a signal emitted after it begins, so the
        // refresh has to finish from the event loop and not inside the click.
        QSignalSpy refreshed(&on.window(), &QTDaraDorirav::tableRefreshed);
        QTest::mouseClick(on.button("refreshButton"), Qt::LeftButton);
        QVERIFY(refreshed.wait(20000));
    }
    // The directories, then the rows: a directory made on the host shows up, and the
    // one shown stays.
    QCOMPARE(HostProbe::startedCommands(m_host), before + 2);
    // Entries of the path box are written from the root, so the new directory is listed as
    // "/made-since".
    QVERIFY(on.directoryItems().contains(QLatin1Char('/') + madeSince));
    QCOMPARE(on.directories()->currentIndex(), shown);
    QCOMPARE(on.table()->rowCount(), 2);
    QVERIFY(on.rowOf(added) >= 0);
    QFile::remove(m_host.fixturePath() + QLatin1Char('/') + added);
    QDir(m_host.fixturePath()).rmdir(madeSince);
}

void TestQTDaraDorirav::aboutBox()
{
    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    ModalBox seen;
    // Must be set up before the click: a modal box holds the click in its own event loop, where
    // the timer goes on ticking and closes it. By the time mouseClick() returns, the fields of
    // seen are filled.
    closeNextMessageBox(&seen);
    QTest::mouseClick(on.button("aboutButton"), Qt::LeftButton);
    QCOMPARE(seen.title, QStringLiteral("О программе"));
    // qVersion() names the Qt library loaded at run time, so the expected text follows whatever Qt
    // the test runs with. The address macros are string literals that join their neighbours.
    QCOMPARE(seen.text,
             QStringLiteral("<center><b>Менеджер записей разговора 1.0.33</b><br>основан на Qt ")
                 + QLatin1String(qVersion())
                 + QStringLiteral("<br></center><center><a href=\"" DARADORIRAV_SITE_URL "\">" DARADORIRAV_SITE_URL
                                  "</a></center><center><a href=\"mailto:" DARADORIRAV_SUPPORT_MAIL
                                  "\">Техническая поддержка</a></center>"));
    QVERIFY(seen.hasIcon);
}

void TestQTDaraDorirav::localEntryOpensWithDesktop()
{
    // Declared before the window, so the directory is removed after the window and its file model
    // are gone.
    QTemporaryDir local;
    QFile file(local.filePath("call.wav"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    auto *tree = on.window().findChild<QTreeView *>("treeView");
    auto *model = qobject_cast<QFileSystemModel *>(tree->model());
    UrlCatcher catcher;
    // From here on, opening a file URL calls the catcher instead of starting a desktop program.
    // The handler applies to the whole process, so it is removed right after the two signals.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    const int before = HostProbe::startedCommands(m_host);

    // Emits the view's signal directly, which needs neither a visible window nor a laid-out row.
    // The file comes first and its directory second, and the expected list keeps that order.
    emit tree->doubleClicked(model->index(file.fileName()));
    emit tree->doubleClicked(model->index(local.path()));
    QDesktopServices::unsetUrlHandler("file");

    QCOMPARE(catcher.urls, (QList<QUrl>{QUrl::fromLocalFile(file.fileName()), QUrl::fromLocalFile(local.path())}));
    // Opening a local entry must not start a command on the host.
    QCOMPARE(HostProbe::startedCommands(m_host), before);
}

// Destroying the window must leave the session usable, because the window is given the connection
// but does not own it. The inner block ends the window's life while the session goes on.
void TestQTDaraDorirav::sessionOutlivesWindow()
{
    TestConnection session(m_host);
    QVERIFY(session.isConnected());
    {
        QTDaraDorirav window(&session.connection(), m_host.address());
        window.show();
        // Waits for the filled table, so that the window has really used the session before it is
        // destroyed.
        QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QTableWidget *>("tableWidget")->rowCount(), 1, 10000);
    }
    // Empty until a result is assigned, which tells a function that never ran from a command that
    // printed nothing.
    std::optional<QStringList> answer;
    // The lambda writes to a local by reference and the next line reads it, so this relies on
    // onSession() having run it before returning.
    session.onSession([&](SshSession &owner) { answer = RemoteCommand(owner, "echo alive").outputLines(1000); });
    QCOMPARE(answer, QStringList{"alive"});
}

// Widgets need a full QApplication. The moc file is included below because classes with Q_OBJECT
// are declared in this source file.
QTEST_MAIN(TestQTDaraDorirav)
#include "tst_qtdaradorirav.moc"
