#include "tests/browser/windowonhost.h"

#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "tests/browser/hostprobe.h"

WindowOnHost::WindowOnHost(const ExchangeHost &host)
    : m_session(host)
{
    if (m_session.isConnected())
        m_window.reset(new QTDaraDorirav(&m_session.connection(), host.address()));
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
    const int index = directories()->findData(item, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        return false;
    directories()->setCurrentIndex(index);
    return true;
}

bool WindowOnHost::showAndWaitForFirstFill(const ExchangeHost &host)
{
    const int before = HostProbe::startedCommands(host);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get(), 5000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (HostProbe::startedCommands(host) == before && timer.elapsed() < 10000)
        QTest::qWait(20);
    // The fill runs inside the timer's event, so it has ended when the wait returns.
    return HostProbe::startedCommands(host) == before + 1;
}

QStringList WindowOnHost::fileNames() const
{
    QStringList names;
    for (int row = 0; row < table()->rowCount(); ++row) {
        const QTableWidgetItem *item = table()->item(row, 0);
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
        view->scrollToItem(view->item(row, 2));
        const QRect cell = view->visualItemRect(view->item(row, 2));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
    }
}
