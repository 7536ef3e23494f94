/*
 * Puts a browser window on a session with the test host and works it for the tests. The window is
 * made only if the session connected, and the other methods use it unchecked, so a test asks
 * isConnected() first. Methods that start work set a signal spy before acting, wait for a limited
 * time and return the success flag the signal carries. File and directory names are read from the
 * items' user data, not from the text shown.
 */
#include "tests/browser/windowonhost.h"

#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>
#include <QSignalSpy>
#include <QtTest>

#include "tests/browser/hostprobe.h"
#include "tests/common/messagebox.h"

WindowOnHost::WindowOnHost(const ExchangeHost &host)
    : m_session(host)
{
    if (m_session.isConnected()) {
        m_window.reset(new QTDaraDorirav(&m_session.connection(), host.address()));
        // The directories come first; every test starts from them.
        QSignalSpy listed(m_window.get(), &QTDaraDorirav::directoriesListed);
        listed.wait(20000);
    }
}

WindowOnHost::~WindowOnHost() = default;

QTableWidget *WindowOnHost::table() const
{
    return m_window->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
}

QComboBox *WindowOnHost::directories() const
{
    return m_window->findChild<QComboBox *>(QStringLiteral("comboBoxPath"));
}

QPushButton *WindowOnHost::button(const char *name) const
{
    return m_window->findChild<QPushButton *>(QLatin1String(name));
}

QStringList WindowOnHost::directoryItems() const
{
    QStringList items;
    for (int i = 0; i < directories()->count(); ++i)
        items << directories()->itemData(i).toString();
    return items;
}

bool WindowOnHost::choose(const QString &item)
{
    // The match is exact and minds case: "/List" does not find "/list".
    const int index = directories()->findData(item, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        return false;
    // Setting the index it already has makes the combo box signal no change, so the wait below
    // would run out.
    if (index == directories()->currentIndex())
        return true;
    QSignalSpy refreshed(m_window.get(), &QTDaraDorirav::tableRefreshed);
    directories()->setCurrentIndex(index);
    // A hidden window lists nothing on a choice.
    if (!m_window->isVisible())
        return true;
    return refreshed.wait(20000) && refreshed.first().first().toBool();
}

bool WindowOnHost::refresh()
{
    QSignalSpy refreshed(m_window.get(), &QTDaraDorirav::tableRefreshed);
    m_window->refreshTable();
    // QSignalSpy::wait() sees only signals still to come, so one sent during refreshTable() is
    // looked for first.
    return (!refreshed.isEmpty() || refreshed.wait(20000)) && refreshed.first().first().toBool();
}

namespace {
template <typename Action> bool deleteAndWait(QTDaraDorirav &window, Action action)
{
    QSignalSpy deleted(&window, &QTDaraDorirav::deletionFinished);
    QSignalSpy refreshed(&window, &QTDaraDorirav::tableRefreshed);
    action();
    if (deleted.isEmpty() && !deleted.wait(60000))
        return false;
    // The rows are current only after the listing that follows a deletion. With the banner up that
    // listing is not waited for. isHidden() also works for a window that was never shown.
    if (refreshed.isEmpty() && window.findChild<QWidget *>(QStringLiteral("connectionBanner"))->isHidden())
        refreshed.wait(20000);
    return deleted.first().first().toBool();
}
} // namespace

bool WindowOnHost::deleteSelected(QString *question)
{
    return deleteAndWait(*m_window, [this, question] {
        QTest::mouseClick(button("deleteButton"), Qt::LeftButton);
        QMessageBox *box = waitForMessageBox(m_window.get(), "deleteQuestion");
        // With no question there is nothing to confirm, and deleteAndWait() returns false once its
        // 60 seconds pass.
        if (!box)
            return;
        if (question)
            *question = box->text();
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
}

bool WindowOnHost::deletePaths(const QStringList &paths)
{
    return deleteAndWait(*m_window, [this, &paths] { m_window->deleteRemoteFiles(paths); });
}

bool WindowOnHost::showAndWaitForFirstFill(const ExchangeHost &)
{
    QSignalSpy refreshed(m_window.get(), &QTDaraDorirav::tableRefreshed);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get(), 5000))
        return false;
    return (!refreshed.isEmpty() || refreshed.wait(20000)) && refreshed.first().first().toBool();
}

QStringList WindowOnHost::fileNames() const
{
    QStringList names;
    for (int row = 0; row < table()->rowCount(); ++row) {
        const QTableWidgetItem *item = table()->item(row, 0);
        // A row without an item still adds an empty name, so that positions in the list stay equal
        // to row numbers for rowOf().
        names << (item ? item->data(Qt::UserRole).toString() : QString());
    }
    return names;
}

int WindowOnHost::rowOf(const QString &fileName) const
{
    return fileNames().indexOf(fileName);
}

void WindowOnHost::clickRows(const QList<int> &rows)
{
    QTableWidget *view = table();
    for (int row : rows) {
        // A click lands on a point of the viewport, so the cell is scrolled into view before its
        // place is read. Control toggles a row and keeps the others selected.
        view->scrollToItem(view->item(row, 2));
        const QRect cell = view->visualItemRect(view->item(row, 2));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
    }
}
