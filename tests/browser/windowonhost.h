#pragma once

#include <QStringList>

#include <memory>

#include "browser/qtdaradorirav.h"
#include "tests/common/exchangehost.h"

class QComboBox;
class QPushButton;
class QTableWidget;

// A main window on a session of its own to the exchange host, reached the way
// a user reaches it: through its widgets.
class WindowOnHost
{
public:
    explicit WindowOnHost(const ExchangeHost &host);
    ~WindowOnHost();

    bool isConnected() const { return m_window != nullptr; }
    SshConnection &connection() { return m_session.connection(); }
    void onSession(const std::function<void(SshSession &)> &work) { m_session.onSession(work); }
    QTDaraDorirav &window() { return *m_window; }

    QTableWidget *table() const;
    QComboBox *directories() const;
    QPushButton *button(const char *name) const;
    // The directories the selector offers, as the host names them.
    QStringList directoryItems() const;

    // Makes the directory current and waits for its rows; false when the selector
    // does not offer it or the rows did not come.
    bool choose(const QString &item);
    // Refreshes the table and waits for the refresh to end; its outcome.
    bool refresh();
    // Clicks Delete and says yes to its question, or deletes the paths, and waits for
    // the deletion and the refresh after it; whether the deletion got through every
    // path. The question's text goes to `question`.
    bool deleteSelected(QString *question = nullptr);
    bool deletePaths(const QStringList &paths);
    // Shows the window and waits for the fill that the first show starts.
    bool showAndWaitForFirstFill(const ExchangeHost &host);

    // The file names held by the rows, top to bottom.
    QStringList fileNames() const;
    // The row holding the file, or -1.
    int rowOf(const QString &fileName) const;
    // Selects the rows one after another as Ctrl+click does.
    void clickRows(const QList<int> &rows);

private:
    TestConnection m_session;
    std::unique_ptr<QTDaraDorirav> m_window;
};
