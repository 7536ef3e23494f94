// The main window's filtering, driven through the real window against the exchange host.
#include <QCalendarWidget>
#include <QtTest>

#include <QLabel>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>

#include <functional>
#include <memory>

#include <libssh2.h>

#include "browser/qtdaradorirav.h"
#include "filter/qfilterdialog.h"
#include "tests/common/exchangehost.h"

namespace {
// A recording name as the exchange writes it, e.g. 18_06_22-14_05_33@125_201_305.wav.
QString recording(const QDate &date, const QTime &time, const QString &numberA = QStringLiteral("201"),
                  const QString &numberB = QStringLiteral("305"))
{
    return QDateTime(date, time).toString(QStringLiteral("yy_MM_dd-hh_mm_ss")) + QStringLiteral("@10_") + numberA
           + QLatin1Char('_') + numberB + QStringLiteral(".wav");
}

// The numbers a list of the filter dialog offers, without its select-all row.
QStringList offeredNumbers(const QFilterDialog *dialog, const QString &listName)
{
    QStringList numbers;
    const auto *list = dialog->findChild<QListWidget *>(listName);
    // Row 0 is the select-all row, so the numbers start at row 1. A list that isn't found gives an
    // empty result, which the caller's comparison then reports.
    for (int row = 1; list && row < list->count(); ++row)
        numbers << list->item(row)->text();
    return numbers;
}

// A number or list that isn't there changes nothing and raises no failure here; it shows only
// later, when the hidden rows differ from those expected.
void checkNumber(QFilterDialog *dialog, const QString &listName, const QString &number)
{
    auto *list = dialog->findChild<QListWidget *>(listName);
    for (int row = 1; list && row < list->count(); ++row) {
        if (list->item(row)->text() == number)
            list->item(row)->setCheckState(Qt::Checked);
    }
}

// Rows are told by the file name kept in the first column's user data, not by their index, because
// the order of the host's listing isn't fixed. The result is sorted, so an expected list of
// several names has to go through sorted() first.
QStringList hiddenFiles(const QTableWidget *table)
{
    QStringList files;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->isRowHidden(row))
            files << table->item(row, 0)->data(Qt::UserRole).toString();
    }
    files.sort();
    return files;
}

QStringList sorted(QStringList files)
{
    files.sort();
    return files;
}

// Gives -1 when the file isn't listed; the directory test relies on that to see that a listing has
// been replaced.
int rowOf(const QTableWidget *table, const QString &file)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0)->data(Qt::UserRole).toString() == file)
            return row;
    }
    return -1;
}

// Answers the filter dialog that is about to open: lets `edit` work on it, then
// presses `button`. Gives up after about ten seconds without a dialog.
void answerFilterDialog(QDialogButtonBox::StandardButton button, const std::function<void(QFilterDialog *)> &edit = {})
{
    // Has to be called before the click that opens the dialog: the click doesn't return until the
    // dialog is answered, so the timer does its work from the dialog's own event loop. It outlives
    // this function, hence the heap; it deletes itself when done.
    auto *timer = new QTimer;
    // Shared because the lambda captures by copy and can't change its own copies; the count has to
    // last from one tick to the next.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto *dialog = qobject_cast<QFilterDialog *>(QApplication::activeModalWidget());
        // Ticks come every 20 ms, so the 500th without a dialog is at about 10 s; that one falls
        // through to stop the timer.
        if (!dialog && ++*tries < 500)
            return;
        // Stopped before the edit and the click, so that a tick arriving while either of them runs
        // events can't answer a second time.
        timer->stop();
        timer->deleteLater();
        if (!dialog)
            return;
        if (edit)
            edit(dialog);
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(button)->click();
    });
    timer->start(20);
}
} // namespace

// Each test starts with an empty host of its own from init(). It adds its recordings, opens the
// window with the number of rows the root directory should show, then works the filter through
// clickFilter() and compares which rows are hidden.
class TestFilterApplication : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the window goes before the session whose
    // connection it points to, and the session before its host.
    std::unique_ptr<ExchangeHost> host;
    std::unique_ptr<TestConnection> session;
    std::unique_ptr<QTDaraDorirav> window;
    // Both widgets belong to the window; the pointers are valid only from openWindow() until
    // cleanup().
    QTableWidget *table = nullptr;
    QPushButton *filterButton = nullptr;

    // What the indicator beside the filter button says; empty while it is hidden.
    QString filterSummary() const
    {
        // isHidden() asks about the label itself, so the answer doesn't depend on whether the
        // window around it is on screen.
        const auto *label = window->findChild<QLabel *>(QStringLiteral("filterSummaryLabel"));
        return label && !label->isHidden() ? label->text() : QString();
    }
    // The day on which the window was made, which the dialog is expected to offer as its last day.
    QDate creationDay;

    const QDate june22{2018, 6, 22};

    // The files are empty, as these tests go by names alone. A failed check returns from this
    // helper only, and the test that called it runs on; the same holds for the other helpers.
    void addRecordings(const QStringList &names, const QString &dir = QString())
    {
        for (const QString &name : names)
            QVERIFY2(host->addFile(dir.isEmpty() ? name : dir + QLatin1Char('/') + name, QByteArray()),
                     qPrintable(name));
    }

    // Opens the main window and waits for its first fill.
    void openWindow(int expectedRows)
    {
        session = std::make_unique<TestConnection>(*host);
        QVERIFY(session->isConnected());
        // Read just before the window is made, so a test that took today's date earlier can tell
        // that midnight passed in between.
        creationDay = QDate::currentDate();
        window = std::make_unique<QTDaraDorirav>(&session->connection(), host->address());
        table = window->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
        filterButton = window->findChild<QPushButton *>(QStringLiteral("filterButton"));
        QVERIFY(table && filterButton);
        window->show();
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), expectedRows, 15000);
        QVERIFY(!QApplication::overrideCursor());
    }

    void refresh()
    {
        // wait() counts only a signal that comes while it is waiting, so the refresh has to finish
        // in the event loop, after the click has returned.
        QSignalSpy refreshed(window.get(), &QTDaraDorirav::tableRefreshed);
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("refreshButton")), Qt::LeftButton);
        QVERIFY(refreshed.wait(15000));
    }

    // Makes the directory current and waits for its rows.
    void chooseDirectory(QComboBox *path, int index)
    {
        // The index has to differ from the current one: QComboBox announces no change otherwise,
        // and the wait would run its 15 s and fail.
        QSignalSpy refreshed(window.get(), &QTDaraDorirav::tableRefreshed);
        path->setCurrentIndex(index);
        QVERIFY(refreshed.wait(15000));
    }

    // Switches the filter on (answering the dialog) or off.
    void clickFilter(QDialogButtonBox::StandardButton answer = QDialogButtonBox::Ok,
                     const std::function<void(QFilterDialog *)> &edit = {})
    {
        // Switching off opens no dialog, so the arguments are ignored then. A timer started anyway
        // would go on looking for ten seconds and could answer the dialog of a later click.
        if (!filterButton->isChecked())
            answerFilterDialog(answer, edit);
        QTest::mouseClick(filterButton, Qt::LeftButton);
    }

private slots:
    void initTestCase() { QCOMPARE(libssh2_init(0), 0); }

    void init()
    {
        host = std::make_unique<ExchangeHost>();
        QVERIFY(host->start());
    }

    void cleanup()
    {
        // The window uses the session's connection and the session talks to the host, so they go
        // in that order. A test that failed before openWindow() leaves null pointers, which
        // reset() accepts.
        window.reset();
        session.reset();
        host.reset();
    }

    void cleanupTestCase() { libssh2_exit(); }

    void defaultCriteriaHideOnlyFutureCalls()
    {
        // The names probe both ends of the range: the first call itself, the last minute of a day
        // with and without seconds, the first moment of today, and one call after today.
        const QDate today = QDate::currentDate();
        const QString earliest = recording(june22, QTime(9, 0));
        const QString late = recording(june22.addDays(1), QTime(23, 59, 30), "202", "306");
        const QString lastMinute = recording(june22.addDays(1), QTime(23, 59, 0));
        const QString midnight = recording(today, QTime(0, 0));
        const QString tomorrow = recording(today.addDays(1), QTime(10, 0));
        addRecordings({earliest, late, lastMinute, midnight, tomorrow});
        openWindow(5);
        if (creationDay != today)
            QSKIP("the day changed while the test was starting");

        QDate dateBegin, dateEnd;
        QTime timeBegin, timeEnd;
        // Filled beforehand, so that finding them empty below proves the dialog was really asked.
        QStringList checkedA{"x"}, checkedB{"x"};
        clickFilter(QDialogButtonBox::Ok, [&](QFilterDialog *dialog) {
            dateBegin = dialog->dateBegin();
            dateEnd = dialog->dateEnd();
            timeBegin = dialog->timeBegin();
            timeEnd = dialog->timeEnd();
            checkedA = dialog->checkedNumbersA();
            checkedB = dialog->checkedNumbersB();
        });
        QCOMPARE(dateBegin, june22);
        QCOMPARE(dateEnd, creationDay);
        QCOMPARE(timeBegin, QTime(0, 0));
        QCOMPARE(timeEnd, QTime(23, 59, 59, 999));
        QVERIFY(checkedA.isEmpty());
        QVERIFY(checkedB.isEmpty());

        // Only what lies past the last day: the day's last minute is the day's.
        QVERIFY(filterButton->isChecked());
        QCOMPARE(hiddenFiles(table), QStringList{tomorrow});
        QVERIFY(!QApplication::overrideCursor());
    }

    void undecodableRowsSetNoFirstDayAndAreHidden()
    {
        const QString valid = recording(june22, QTime(9, 0));
        // Month 13, and an earlier day with hour 25: neither has a date-time.
        const QString badDate = QStringLiteral("18_13_01-09_00_00@10_201_305.wav");
        // The date alone would be valid and a day earlier than the good recording; if it counted,
        // the first day would be 21 June instead of 22.
        const QString badTime = QStringLiteral("18_06_21-25_00_00@10_201_305.wav");
        addRecordings({badDate, valid, badTime});
        openWindow(3);

        QDate dateBegin;
        clickFilter(QDialogButtonBox::Ok, [&](QFilterDialog *dialog) { dateBegin = dialog->dateBegin(); });
        QCOMPARE(dateBegin, june22);
        QCOMPARE(hiddenFiles(table), sorted({badDate, badTime}));
    }

    void dialogOffersTheTablesNumbers()
    {
        // 201 and 305 each occur in two recordings, so a list that repeated its numbers would
        // fail. "conf" shows that a number needn't be digits.
        addRecordings({recording(june22, QTime(9, 0), "201", "305"), recording(june22, QTime(10, 0), "conf", "305"),
                       recording(june22, QTime(11, 0), "201", "306")});
        openWindow(3);
        QStringList numbersA, numbersB;
        clickFilter(QDialogButtonBox::Cancel, [&](QFilterDialog *dialog) {
            numbersA = offeredNumbers(dialog, QStringLiteral("tableNumberA"));
            numbersB = offeredNumbers(dialog, QStringLiteral("tableNumberB"));
        });
        // Each number once; the host's listing order decides the order, so compare as sets.
        QCOMPARE(sorted(numbersA), (QStringList{"201", "conf"}));
        QCOMPARE(sorted(numbersB), (QStringList{"305", "306"}));
    }

    void okOnMatchingTableHidesNothingAndReloadSwitchesOff()
    {
        // One second past midnight today is inside the default range at whatever hour the test
        // runs, since the range ends with the day.
        addRecordings({recording(june22, QTime(9, 0)), recording(QDate::currentDate(), QTime(0, 0, 1))});
        openWindow(2);
        QCOMPARE(filterSummary(), QString());
        clickFilter(QDialogButtonBox::Ok);
        QVERIFY(filterButton->isChecked());
        QVERIFY(hiddenFiles(table).isEmpty());
        QCOMPARE(filterSummary(), QStringLiteral("Показано 2 из 2"));

        refresh();
        QCOMPARE(table->rowCount(), 2);
        // The reload finds nothing to hide and switches the filter off. Where rows are still
        // hidden after a reload, as in filterOnClearsSelectionAndOffShowsEveryRow(), it stays on.
        QVERIFY(!filterButton->isChecked());
        QVERIFY(hiddenFiles(table).isEmpty());
        QCOMPARE(filterSummary(), QString());
        QVERIFY(!QApplication::overrideCursor());
    }

    void cancelLeavesFilterOffAndKeepsEdits()
    {
        const QString early = recording(june22, QTime(7, 0));
        const QString later = recording(june22, QTime(9, 0));
        addRecordings({early, later});
        openWindow(2);
        table->selectRow(rowOf(table, early));

        clickFilter(QDialogButtonBox::Cancel, [](QFilterDialog *dialog) {
            // 08:00 lies between the two calls, so once applied it hides the 07:00 one and keeps
            // the 09:00 one.
            dialog->findChild<QTimeEdit *>(QStringLiteral("timeEditBegin"))->setTime(QTime(8, 0));
        });
        QVERIFY(!filterButton->isChecked());
        QVERIFY(hiddenFiles(table).isEmpty());
        QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(table->currentRow(), rowOf(table, early));
        QVERIFY(!QApplication::overrideCursor());

        QTime shownBegin;
        // The dialog opens with the 08:00 entered before Cancel, and OK now applies it without a
        // further edit.
        clickFilter(QDialogButtonBox::Ok, [&](QFilterDialog *dialog) { shownBegin = dialog->timeBegin(); });
        QCOMPARE(shownBegin, QTime(8, 0));
        QVERIFY(filterButton->isChecked());
        QCOMPARE(hiddenFiles(table), QStringList{early});
        QCOMPARE(filterSummary(), QStringLiteral("Показано 1 из 2"));
        QTest::mouseClick(filterButton, Qt::LeftButton);
        QCOMPARE(filterSummary(), QString());
    }

    void filterOnClearsSelectionAndOffShowsEveryRow()
    {
        const QString fromA201 = recording(june22, QTime(9, 0), "201");
        const QString fromA202 = recording(june22, QTime(10, 0), "202");
        addRecordings({fromA201, fromA202});
        openWindow(2);
        table->selectAll();
        // NoUpdate moves the current cell without dropping the selection just made, so there is
        // both a selection and a current row for the filter to clear.
        table->setCurrentCell(rowOf(table, fromA201), 0, QItemSelectionModel::NoUpdate);

        clickFilter(QDialogButtonBox::Ok, [](QFilterDialog *dialog) {
            checkNumber(dialog, QStringLiteral("tableNumberA"), QStringLiteral("202"));
        });
        QCOMPARE(hiddenFiles(table), QStringList{fromA201});
        QVERIFY(table->selectionModel()->selectedIndexes().isEmpty());
        QVERIFY(!table->currentIndex().isValid());

        // A reload with the filter on filters the new rows with the same criteria.
        const QString newFromA201 = recording(june22, QTime(11, 0), "201");
        addRecordings({newFromA201});
        refresh();
        QCOMPARE(table->rowCount(), 3);
        QVERIFY(filterButton->isChecked());
        QCOMPARE(hiddenFiles(table), sorted({fromA201, newFromA201}));

        // Switching off shows every row and leaves the selection alone.
        table->selectRow(rowOf(table, fromA202));
        clickFilter();
        QVERIFY(!filterButton->isChecked());
        QVERIFY(hiddenFiles(table).isEmpty());
        QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(table->currentRow(), rowOf(table, fromA202));
        QVERIFY(!QApplication::overrideCursor());
    }

    void vanishedCheckedNumberNoLongerNarrows()
    {
        const QString fromA201 = recording(june22, QTime(9, 0), "201");
        const QString fromA202 = recording(june22, QTime(10, 0), "202");
        addRecordings({fromA201, fromA202});
        openWindow(2);
        clickFilter(QDialogButtonBox::Ok, [](QFilterDialog *dialog) {
            checkNumber(dialog, QStringLiteral("tableNumberA"), QStringLiteral("202"));
        });
        QCOMPARE(hiddenFiles(table), QStringList{fromA201});

        // With its only recording gone, 202 is no longer among the table's numbers. Were it still
        // applied, the remaining call from 201 would be hidden; instead nothing is, and the reload
        // switches the filter off.
        QVERIFY(QFile::remove(host->fixturePath() + QLatin1Char('/') + fromA202));
        refresh();
        QCOMPARE(table->rowCount(), 1);
        QVERIFY(hiddenFiles(table).isEmpty());
        QVERIFY(!filterButton->isChecked());
    }

    // An older directory's calls are not all hidden: its listing moves the first day,
    // unless the user picked one.
    void otherDirectoryMovesFirstDayUnlessChosen()
    {
        const QString old = recording(QDate(2017, 1, 5), QTime(10, 0));
        addRecordings({recording(june22, QTime(9, 0))});
        addRecordings({old}, QStringLiteral("old"));
        openWindow(1);

        auto *path = window->findChild<QComboBox *>(QStringLiteral("comboBoxPath"));
        QVERIFY(path);
        const int oldIndex = path->findText(QStringLiteral("/old"));
        QVERIFY(oldIndex >= 0);
        chooseDirectory(path, oldIndex);
        // Both directories hold one recording, so the row count alone couldn't tell the new
        // listing from the previous one.
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount() == 1 && rowOf(table, old) == 0, true, 15000);

        QDate dateBegin;
        clickFilter(QDialogButtonBox::Ok, [&](QFilterDialog *dialog) {
            dateBegin = dialog->dateBegin();
            // The old call is from 201 as well, so this check narrows nothing and the first day
            // alone decides whether the row shows.
            checkNumber(dialog, QStringLiteral("tableNumberA"), QStringLiteral("201"));
        });
        QCOMPARE(dateBegin, QDate(2017, 1, 5));
        QVERIFY(hiddenFiles(table).isEmpty());
        QVERIFY(filterButton->isChecked());

        // A day the user picks stays across listings.
        filterButton->click();
        // The filter has to be off here, or clickFilter() would only switch it off and drop the
        // edit.
        clickFilter(QDialogButtonBox::Ok, [&](QFilterDialog *dialog) {
            dialog->findChild<QCalendarWidget *>(QStringLiteral("calendarWidget"))->setSelectedDate(june22);
        });
        QCOMPARE(hiddenFiles(table), QStringList{old});
        chooseDirectory(path, path->findText(QStringLiteral("/")));
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount() == 1 && rowOf(table, old) < 0, true, 15000);
        chooseDirectory(path, oldIndex);
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount() == 1 && rowOf(table, old) == 0, true, 15000);
        // dateBegin still holds 5 January 2017, so the comparison passes only if a dialog opens
        // again. That needs the filter off, which the listing of "/" brings about: its one call
        // matches the criteria and nothing is hidden.
        clickFilter(QDialogButtonBox::Ok, [&](QFilterDialog *dialog) { dateBegin = dialog->dateBegin(); });
        QCOMPARE(dateBegin, june22);
    }

    void emptyTable()
    {
        // Gives the first listing a row for openWindow() to wait for.
        addRecordings({recording(june22, QTime(9, 0))});
        QVERIFY(host->addDirectory(QStringLiteral("empty")));
        openWindow(1);
        // Choosing the empty directory reloads at once: the window is visible.
        auto *path = window->findChild<QComboBox *>(QStringLiteral("comboBoxPath"));
        chooseDirectory(path, path->findText(QStringLiteral("/empty")));
        QCOMPARE(table->rowCount(), 0);

        // OK switches the filter on even with no rows; the reload after it hides nothing and so
        // switches it off.
        clickFilter(QDialogButtonBox::Ok);
        QVERIFY(filterButton->isChecked());
        refresh();
        QVERIFY(!filterButton->isChecked());
    }
};

QTEST_MAIN(TestFilterApplication)
#include "tst_filterapplication.moc"
