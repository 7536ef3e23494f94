/*
 * Tests the window's copy button against a real host. One host with three files and one connection
 * serve all tests, while init() and cleanup() give each test a window of its own. A test selects
 * table rows, makes an entry of the local tree current and clicks the button. The copy dialog runs
 * modally within that click, so whatever watches it has to exist beforehand, and the results can
 * be checked as soon as the click returns.
 */
#include <QtTest>

#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeView>

#include <libssh2.h>

#include <memory>

#include "browser/qtdaradorirav.h"
#include "copy/qcopydialog.h"
#include "tests/common/exchangehost.h"
#include "tests/copy/copytesttools.h"

namespace {
const QStringList names{
    QStringLiteral("18_06_22-14_05_33@125_201_305.wav"),
    QStringLiteral("18_06_22-09_15_07_conf_305.wav"),
    QStringLiteral("18_06_23-10_00_00@12_44_234.tiff"),
};

// Size and seed both depend on the index: 20000, 25000 and 30000 bytes for the three names. A file
// saved under the wrong name or cut short therefore fails the comparison.
QByteArray contentOf(int index)
{
    return randomBytes(20000 + 5000 * index, quint32(100 + index));
}

// A file that cannot be opened reads as empty, which never equals contentOf(), so a missing copy
// fails the comparison too.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts the windows (dialogs, message boxes) created with the watched widget as
// parent.
class WindowCounter : public QObject
{
public:
    explicit WindowCounter(QWidget *watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The parent gets this event from within the child's QWidget constructor, before the child
        // is a dialog or message box by type. The window flag is what can be tested here.
        if (event->type() == QEvent::ChildAdded) {
            auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child());
            if (child && child->isWindow())
                ++count;
        }
        // Lets the event go on to the watched widget, which behaves as if it were not watched.
        return false;
    }
};

// Watches the copy dialogs that the window runs: their parent and every text
// their label shows.
class DialogWatch : public QObject
{
public:
    DialogWatch()
    {
        // The dialog's own event loop drives this timer, so it looks on while the click that
        // opened the dialog is still waiting.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<QCopyDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // m_last turns null when its dialog is destroyed, so a later dialog is counted even if
            // it gets the same address.
            if (dialog != m_last) {
                m_last = dialog;
                ++dialogs;
                parent = dialog->parentWidget();
            }
            const QString text = dialog->findChild<QLabel *>(QStringLiteral("fileName"))->text();
            // Only repeats in a row are skipped; a text that comes back after another one is
            // listed again.
            if (labels.isEmpty() || labels.last() != text)
                labels << text;
            // A dialog that does not end by itself is closed after a while.
            if (m_clock.elapsed() > 60000) {
                // Without this the click would not return and the test would hang. The 60 seconds
                // run from the creation of the watch, not of the dialog.
                forcedClose = true;
                dialog->close();
            }
        });
        m_clock.start();
        m_timer.start(0);
    }

    int dialogs = 0;
    bool forcedClose = false;
    QWidget *parent = nullptr;
    QStringList labels;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    QPointer<QCopyDialog> m_last;
};
} // namespace

class TestCopyButton : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void copiesSelectedRowsIntoTreeFolder_data();
    void copiesSelectedRowsIntoTreeFolder();
    void noCurrentTreeEntryDoesNothing();
    void noSelectedRowsNoCopy();

private:
    QTableWidget *table() const { return m_window->findChild<QTableWidget *>(QStringLiteral("tableWidget")); }
    QTreeView *tree() const { return m_window->findChild<QTreeView *>(QStringLiteral("treeView")); }
    QPushButton *copyButton() const { return m_window->findChild<QPushButton *>(QStringLiteral("copyButton")); }
    int rowOf(const QString &name) const;
    void selectRows(const QStringList &rowNames);
    void makeCurrentInTree(const QString &path);

    // Members are destroyed in reverse order: the window first, then the connection it uses, then
    // the host.
    ExchangeHost m_host;
    std::unique_ptr<TestConnection> m_session;
    std::unique_ptr<QTDaraDorirav> m_window;
};

void TestCopyButton::initTestCase()
{
    QVERIFY(libssh2_init(0) == 0);
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(m_host.addFile(names.at(i), contentOf(i)));
    QVERIFY(m_host.start());
    m_session = std::make_unique<TestConnection>(m_host);
    QVERIFY(m_session->isConnected());
}

void TestCopyButton::init()
{
    m_window = std::make_unique<QTDaraDorirav>(&m_session->connection(), m_host.address());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), 5000));
    // The rows come from the host after the window is shown; the tests may look for them only once
    // all three are there.
    QTRY_COMPARE_WITH_TIMEOUT(table()->rowCount(), names.size(), 15000);
}

void TestCopyButton::cleanup()
{
    m_window.reset();
}

int TestCopyButton::rowOf(const QString &name) const
{
    for (int row = 0; row < table()->rowCount(); ++row) {
        // Goes by the file name kept in the first column's user data, not by the text the cell
        // shows.
        if (table()->item(row, 0)->data(Qt::UserRole).toString() == name)
            return row;
    }
    return -1;
}

void TestCopyButton::selectRows(const QStringList &rowNames)
{
    table()->clearSelection();
    for (const QString &name : rowNames) {
        const int row = rowOf(name);
        QVERIFY2(row >= 0, qPrintable(name));
        // Select without Clear adds the row to those already selected; Rows extends it over all
        // columns.
        table()->selectionModel()->select(table()->model()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

void TestCopyButton::makeCurrentInTree(const QString &path)
{
    auto *model = qobject_cast<QFileSystemModel *>(tree()->model());
    QVERIFY(model);
    const QModelIndex index = model->index(path);
    QVERIFY2(index.isValid(), qPrintable(path));
    tree()->setCurrentIndex(index);
    // Makes sure that the tree took the entry, or the copy would go elsewhere.
    QCOMPARE(model->filePath(tree()->currentIndex()), path);
}

void TestCopyButton::copiesSelectedRowsIntoTreeFolder_data()
{
    QTest::addColumn<bool>("fileCurrent");
    QTest::addRow("a folder is current") << false;
    QTest::addRow("a file in the folder is current") << true;
}

void TestCopyButton::copiesSelectedRowsIntoTreeFolder()
{
    QFETCH(bool, fileCurrent);
    QTemporaryDir destination;
    const QString existing = destination.filePath(QStringLiteral("notes.txt"));
    {
        // The block closes the file, so its text is on disk before the copy starts.
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }
    // Leaves out the middle name, so that the test also shows that an unselected row is not
    // copied.
    selectRows({names.at(2), names.at(0)});
    // Both data rows expect the same target: with a file current, the copies go into the folder
    // that holds it.
    makeCurrentInTree(fileCurrent ? existing : destination.path());

    DialogWatch watch;
    BoxAnswerer boxes;
    QTest::mouseClick(copyButton(), Qt::LeftButton);

    QCOMPARE(watch.dialogs, 1);
    QVERIFY(!watch.forcedClose);
    QCOMPARE(watch.parent, m_window.get());
    QVERIFY(boxes.boxes.isEmpty());
    // The remote paths: the directory path of the current choice and the row's name.
    const QString dirPath = m_window->currentDirPath();
    QStringList shown = watch.labels;
    // Drops the text shown before the first file. Sorting both lists then leaves the order of
    // copying open.
    shown.removeAll(QStringLiteral("Подготовка к копированию…"));
    std::sort(shown.begin(), shown.end());
    QStringList expected{dirPath + names.at(0), dirPath + names.at(2)};
    std::sort(expected.begin(), expected.end());
    QCOMPARE(shown, expected);

    QCOMPARE(readFile(destination.filePath(names.at(0))), contentOf(0));
    QCOMPARE(readFile(destination.filePath(names.at(2))), contentOf(2));
    QVERIFY(!QFileInfo::exists(destination.filePath(names.at(1))));
    QCOMPARE(readFile(existing), QByteArray("kept"));
    // The dialog has to be gone after the copy, not just hidden, or each click would leave one
    // more child in the window.
    QVERIFY(m_window->findChildren<QCopyDialog *>().isEmpty());
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Копирование завершено, скопировано записей: 2 из 2"));
}

void TestCopyButton::noCurrentTreeEntryDoesNothing()
{
    // With a row selected, the missing tree entry is the only thing that can keep the copy from
    // starting.
    selectRows({names.at(0)});
    tree()->setCurrentIndex(QModelIndex());
    QVERIFY(!tree()->currentIndex().isValid());

    // Counts windows as they are created, so one that has already closed when the click returns is
    // counted too.
    WindowCounter windows(m_window.get());
    QTest::mouseClick(copyButton(), Qt::LeftButton);
    QCOMPARE(windows.count, 0);
}

// With no row selected there is nothing to copy: the button is off.
void TestCopyButton::noSelectedRowsNoCopy()
{
    QTemporaryDir destination;
    table()->clearSelection();
    // A valid target folder leaves the empty selection as the only reason for the button to be
    // off.
    makeCurrentInTree(destination.path());
    QVERIFY(!copyButton()->isEnabled());

    DialogWatch watch;
    // Clicks all the same, to show that the disabled button opens no dialog and leaves the folder
    // empty.
    QTest::mouseClick(copyButton(), Qt::LeftButton);
    QCOMPARE(watch.dialogs, 0);
    QVERIFY(QDir(destination.path()).isEmpty());
}

QTEST_MAIN(TestCopyButton)
#include "tst_copybutton.moc"
