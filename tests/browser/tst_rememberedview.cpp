// Where the user was is still there after a restart: the local folder current in
// the tree and the column widths; and the call's time is not cut off.
#include <QtTest>

#include <QFileSystemModel>
#include <QHeaderView>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTreeView>

#include <libssh2.h>

#include "browser/rememberedview.h"
#include "tests/browser/windowonhost.h"

// A restart is played by destroying one window and building another on the same host; the second
// has to take its folder and widths from what the first left in QSettings.
class TestRememberedView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dateColumnShowsTheWholeTime();
    void treeReturnsToTheSavedFolder();
    void withoutSavedFolderHomeIsCurrent();
    void columnWidthsAreKept();

private:
    static QString currentFolder(WindowOnHost &on);
    ExchangeHost m_host;
};

void TestRememberedView::initTestCase()
{
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
    QVERIFY(m_host.addFile(QStringLiteral("18_06_22-14_05_33@125_201_305.wav"), QByteArray("x")));
    // Settings left by an earlier run would otherwise decide the folder and the column widths the
    // first window opens with.
    QSettings().clear();
}

QString TestRememberedView::currentFolder(WindowOnHost &on)
{
    auto *tree = on.window().findChild<QTreeView *>(QStringLiteral("treeView"));
    return qobject_cast<QFileSystemModel *>(tree->model())->filePath(tree->currentIndex());
}

void TestRememberedView::dateColumnShowsTheWholeTime()
{
    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    QVERIFY(on.showAndWaitForFirstFill(m_host));
    QTableWidget *table = on.table();
    QCOMPARE(table->rowCount(), 1);
    const auto *delegate = qobject_cast<QStyledItemDelegate *>(table->itemDelegate());
    QVERIFY(delegate);
    const QString shown = delegate->displayText(table->item(0, 0)->data(Qt::DisplayRole), QLocale());
    QVERIFY2(shown.contains(QStringLiteral("14:05")), qPrintable(shown));
    // Measured in the table's own font on the text the delegate gives, since the raw item data
    // need not be the text that is drawn.
    const int needed = table->fontMetrics().horizontalAdvance(shown);
    // The column has to be more than 8 pixels wider than the text: a text of 100 pixels needs at
    // least 109.
    QVERIFY2(table->columnWidth(0) > needed + 8,
             qPrintable(QStringLiteral("%1 for %2").arg(table->columnWidth(0)).arg(needed)));
}

void TestRememberedView::treeReturnsToTheSavedFolder()
{
    QTemporaryDir deep;
    const QString folder = deep.filePath(QStringLiteral("a/b/c"));
    QVERIFY(QDir().mkpath(folder));
    {
        WindowOnHost on(m_host);
        QVERIFY(on.isConnected());
        auto *tree = on.window().findChild<QTreeView *>(QStringLiteral("treeView"));
        tree->setCurrentIndex(qobject_cast<QFileSystemModel *>(tree->model())->index(folder));
        // Read back without waiting: the folder has to be in the settings as soon as the current
        // index has changed.
        QCOMPARE(QSettings().value(RememberedView::folderKey()).toString(), folder);
    }
    WindowOnHost again(m_host);
    QVERIFY(again.isConnected());
    QCOMPARE(currentFolder(again), folder);
    auto *tree = again.window().findChild<QTreeView *>(QStringLiteral("treeView"));
    // With a/b collapsed, c would be current but out of sight.
    QVERIFY(tree->isExpanded(tree->currentIndex().parent()));
}

void TestRememberedView::withoutSavedFolderHomeIsCurrent()
{
    // The test before this one leaves its temporary folder under this key, so the case of no saved
    // folder has to be made here.
    QSettings().remove(RememberedView::folderKey());
    WindowOnHost on(m_host);
    QVERIFY(on.isConnected());
    QCOMPARE(currentFolder(on), QDir::homePath());
}

void TestRememberedView::columnWidthsAreKept()
{
    {
        WindowOnHost on(m_host);
        QVERIFY(on.isConnected());
        on.table()->horizontalHeader()->resizeSection(2, 211);
        // Saving may lag behind the resize, so the check retries. For a list that is too short,
        // value(2) gives an empty string and the comparison fails instead of reading past the end.
        QTRY_COMPARE(QSettings().value(RememberedView::columnsKey()).toStringList().value(2), QStringLiteral("211"));
    }
    WindowOnHost again(m_host);
    QVERIFY(again.isConnected());
    QCOMPARE(again.table()->columnWidth(2), 211);
}

QTEST_MAIN(TestRememberedView)
#include "tst_rememberedview.moc"
