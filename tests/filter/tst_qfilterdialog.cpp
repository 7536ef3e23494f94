/*
 * Drives a QFilterDialog through its child widgets, found by object name, and reads the outcome
 * from its getters. init() builds and shows a dialog before a test row and cleanup() destroys it
 * after, so rows start from a new one. The A and B number pages are expected to behave alike:
 * addSides() adds a row for each, and openSide() points list, edit and side at the chosen page
 * before the shared test body runs. The exec() tests queue their clicks in advance, because exec()
 * blocks until the dialog closes.
 */
#include <QtTest>

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimeEdit>

#include "filter/qfilterdialog.h"

namespace {
// Must equal the text of row 0 in both lists, since whole lists are compared with texts().
const QString selectAllText = QStringLiteral("выделить все");

// One side of the dialog: its choices setter, checked getter, filter text and list.
struct Side {
    // Pointers to members let one test body run on either side.
    void (QFilterDialog::*setNumbers)(const QStringList &);
    QStringList (QFilterDialog::*checkedNumbers)() const;
    const char *lineEdit;
    const char *list;
};
const Side sideA{&QFilterDialog::setNumbersA, &QFilterDialog::checkedNumbersA, "lineEdit", "tableNumberA"};
const Side sideB{&QFilterDialog::setNumbersB, &QFilterDialog::checkedNumbersB, "lineEdit_4", "tableNumberB"};

QStringList texts(const QListWidget *list)
{
    QStringList result;
    for (int row = 0; row < list->count(); ++row)
        result << list->item(row)->text();
    return result;
}

// Starts at row 1 to skip the select-all item, so a number with the same text can still be found.
// Duplicates yield the first row; a number that is filtered out yields null.
QListWidgetItem *itemWithText(QListWidget *list, const QString &text)
{
    for (int row = 1; row < list->count(); ++row) {
        if (list->item(row)->text() == text)
            return list->item(row);
    }
    return nullptr;
}

// Replaces the filter text the way typing does: one textChanged per edit.
void typeFilter(QLineEdit *edit, const QString &text)
{
    // With the old text selected, one Backspace clears it in a single change; then each character
    // is a further change. Typing 20 over 3 therefore filters by an empty text, by 2 and by 20. An
    // empty new text stops after the clearing.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}
} // namespace

// Lets a Side travel through a test column. The macro specialises a Qt template, so it has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Side)

class TestQFilterDialog : public QObject
{
    Q_OBJECT

private:
    // A fresh dialog per test, shown (not modal) so that typing reaches it.
    std::unique_ptr<QFilterDialog> dialog;
    // Children of the dialog and owned by it: valid from openSide() until cleanup(). Tests that
    // skip openSide() must not use them.
    QListWidget *list = nullptr;
    QLineEdit *edit = nullptr;
    Side side{};

    // The outer parentheses are needed because a call binds tighter than .*, and unique_ptr has no
    // ->*, so it is dereferenced first.
    void setNumbers(const QStringList &numbers) { ((*dialog).*side.setNumbers)(numbers); }
    QStringList checked() const { return ((*dialog).*side.checkedNumbers)(); }
    QListWidgetItem *selectAll() const { return list->item(0); }
    // The number must be shown at the time of the call. If it is not, QVERIFY2 marks the test
    // failed and leaves this helper before the null item is used.
    void check(const QString &number, Qt::CheckState state = Qt::Checked)
    {
        QListWidgetItem *item = itemWithText(list, number);
        QVERIFY2(item, qPrintable(number));
        item->setCheckState(state);
    }

    void addSides()
    {
        QTest::addColumn<Side>("side");
        QTest::addRow("A") << sideA;
        QTest::addRow("B") << sideB;
    }

    // Needs the dialog from init() and a column named side in the test's data. QFETCH declares a
    // local of that name, which hides the member, hence this->side.
    void openSide()
    {
        QFETCH(Side, side);
        this->side = side;
        list = dialog->findChild<QListWidget *>(QLatin1String(side.list));
        edit = dialog->findChild<QLineEdit *>(QLatin1String(side.lineEdit));
        QVERIFY(list && edit);
    }

private slots:
    void init()
    {
        dialog = std::make_unique<QFilterDialog>();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }

    void cleanup() { dialog.reset(); }

    void form()
    {
        // This one is not shown, so no window manager can have changed the size compared below.
        QFilterDialog fresh;
        QVERIFY(!fresh.parentWidget());
        QCOMPARE(fresh.windowTitle(), QStringLiteral("Фильтр"));
        QVERIFY(!fresh.windowIcon().isNull());
        QCOMPARE(fresh.size(), QSize(561, 272));

        auto *tabs = fresh.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
        QVERIFY(tabs);
        const QStringList pages{"tab_data", "tab_time", "tab_numberA", "tab_numberB"};
        const QStringList titles{"Дата", "Время", "Номер А", "Номер Б"};
        QCOMPARE(tabs->count(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(tabs->widget(i)->objectName(), pages[i]);
            QCOMPARE(tabs->tabText(i), titles[i]);
        }
        QCOMPARE(tabs->currentIndex(), 3);

        const QList<QPair<QString, QString>> labels{
            {"label", "с:"}, {"label_2", "по:"}, {"label_3", "фильтр:"}, {"label_8", "фильтр:"}};
        for (const auto &label : labels) {
            auto *widget = fresh.findChild<QLabel *>(label.first);
            QVERIFY2(widget, qPrintable(label.first));
            QCOMPARE(widget->text(), label.second);
        }
        for (const char *name : {"tableNumberA", "tableNumberB"}) {
            auto *numbers = fresh.findChild<QListWidget *>(QLatin1String(name));
            QVERIFY2(numbers, name);
            QCOMPARE(numbers->editTriggers(), QAbstractItemView::NoEditTriggers);
            QCOMPARE(texts(numbers), QStringList{selectAllText});
            // Type 1 marks the select-all item; numbers have QListWidgetItem::Type, which is 0.
            QCOMPARE(numbers->item(0)->type(), 1);
            QCOMPARE(numbers->item(0)->checkState(), Qt::Unchecked);
            // An exact set: it excludes editing and also dragging, which a new QListWidgetItem
            // allows by default.
            QCOMPARE(numbers->item(0)->flags(), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        }
        for (const char *name : {"lineEdit", "lineEdit_4"}) {
            auto *filter = fresh.findChild<QLineEdit *>(QLatin1String(name));
            QVERIFY2(filter && filter->text().isEmpty(), name);
        }
        QVERIFY(fresh.findChild<QCalendarWidget *>(QStringLiteral("calendarWidget")));
        QVERIFY(fresh.findChild<QCalendarWidget *>(QStringLiteral("calendarWidget_2")));
        auto *buttons = fresh.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QVERIFY(buttons);
        QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    }

    void initialCriteria()
    {
        QCOMPARE(dialog->timeBegin(), QTime(0, 0, 0, 0));
        // The default end is the day's last millisecond, so a new dialog excludes no time of day.
        QCOMPARE(dialog->timeEnd(), QTime(23, 59, 59, 999));
        QCOMPARE(dialog->dateBegin(), QDate::currentDate());
        QCOMPARE(dialog->dateEnd(), QDate::currentDate());
        QVERIFY(!dialog->isDateBeginChosen());
        QVERIFY(dialog->checkedNumbersA().isEmpty());
        QVERIFY(dialog->checkedNumbersB().isEmpty());
    }

    // Each preset moves the first day until the user picks one; an invalid date
    // moves nothing.
    void setDateBeginUntilChosen()
    {
        dialog->setDateBegin(QDate(2018, 6, 22));
        dialog->setDateBegin(QDate(2017, 1, 5));
        QCOMPARE(dialog->dateBegin(), QDate(2017, 1, 5));
        dialog->setDateBegin(QDate());
        QCOMPARE(dialog->dateBegin(), QDate(2017, 1, 5));
        QCOMPARE(dialog->dateEnd(), QDate::currentDate());
        QVERIFY(!dialog->isDateBeginChosen());

        // Selecting a date in the calendar itself counts as the user's pick, and from then on
        // setDateBegin() changes nothing.
        dialog->findChild<QCalendarWidget *>(QStringLiteral("calendarWidget"))->setSelectedDate(QDate(2016, 3, 1));
        QVERIFY(dialog->isDateBeginChosen());
        dialog->setDateBegin(QDate(2018, 6, 22));
        QCOMPARE(dialog->dateBegin(), QDate(2016, 3, 1));
    }

    void selectAllWithoutNumbers_data() { addSides(); }
    void selectAllWithoutNumbers()
    {
        openSide();
        selectAll()->setCheckState(Qt::Checked);
        QCOMPARE(list->count(), 1);
        QVERIFY(checked().isEmpty());
    }

    void numbersInGivenOrder_data() { addSides(); }
    void numbersInGivenOrder()
    {
        openSide();
        // Duplicates and the empty number are kept, in the given order: five numbers make six
        // rows.
        setNumbers({"305", "201", "201", "", "conf"});
        QCOMPARE(texts(list), (QStringList{selectAllText, "305", "201", "201", "", "conf"}));
        for (int row = 1; row < list->count(); ++row) {
            QCOMPARE(list->item(row)->type(), int(QListWidgetItem::Type));
            QCOMPARE(list->item(row)->checkState(), Qt::Unchecked);
            QCOMPARE(list->item(row)->flags(), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        }
    }

    void selectAllChecksEveryNumberAndUnchecksThem_data() { addSides(); }
    void selectAllChecksEveryNumberAndUnchecksThem()
    {
        openSide();
        setNumbers({"201", "305"});
        // By keyboard, as the user toggles a check box.
        list->setFocus();
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(selectAll()->checkState(), Qt::Checked);
        QCOMPARE(checked(), (QStringList{"201", "305"}));
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(selectAll()->checkState(), Qt::Unchecked);
        QVERIFY(checked().isEmpty());
    }

    void selectAllChecksOnlyShownNumbers_data() { addSides(); }
    void selectAllChecksOnlyShownNumbers()
    {
        openSide();
        setNumbers({"201", "305", "2010"});
        typeFilter(edit, "20");
        QCOMPARE(texts(list), (QStringList{selectAllText, "201", "2010"}));
        // 305 is hidden at this point and must still be unchecked once the cleared filter brings
        // it back, which also leaves select-all unchecked.
        selectAll()->setCheckState(Qt::Checked);
        QCOMPARE(checked(), (QStringList{"201", "2010"}));

        typeFilter(edit, "");
        QCOMPARE(texts(list), (QStringList{selectAllText, "201", "305", "2010"}));
        QCOMPARE(checked(), (QStringList{"201", "2010"}));
        QCOMPARE(itemWithText(list, "305")->checkState(), Qt::Unchecked);
        QCOMPARE(selectAll()->checkState(), Qt::Unchecked);
    }

    void uncheckingOneNumberUnchecksSelectAll_data() { addSides(); }
    void uncheckingOneNumberUnchecksSelectAll()
    {
        openSide();
        setNumbers({"201", "305", "400"});
        selectAll()->setCheckState(Qt::Checked);
        // Select-all turns unchecked as a consequence here, and that must not spread: 201 and 400
        // keep their checks, unlike when the user unchecks select-all.
        check("305", Qt::Unchecked);
        QCOMPARE(selectAll()->checkState(), Qt::Unchecked);
        QCOMPARE(checked(), (QStringList{"201", "400"}));
    }

    void checkingAllOneByOneLeavesSelectAllUnchecked_data() { addSides(); }
    void checkingAllOneByOneLeavesSelectAllUnchecked()
    {
        openSide();
        setNumbers({"201", "305"});
        check("201");
        // The link works one way: the last missing check does not turn select-all on.
        check("305");
        QCOMPARE(checked(), (QStringList{"201", "305"}));
        QCOMPARE(selectAll()->checkState(), Qt::Unchecked);
    }

    void selectAllIsToldByTypeNotText_data() { addSides(); }
    void selectAllIsToldByTypeNotText()
    {
        openSide();
        // A number that reads like the select-all item is still just a number.
        setNumbers({selectAllText, "201"});
        // Row 1 has the same text as row 0; if text decided, checking it would check 201 too.
        list->item(1)->setCheckState(Qt::Checked);
        QCOMPARE(checked(), QStringList{selectAllText});
        QCOMPARE(list->item(2)->checkState(), Qt::Unchecked);
    }

    void duplicatesAreTwoItems_data() { addSides(); }
    void duplicatesAreTwoItems()
    {
        openSide();
        setNumbers({"201", "305", "201"});
        // By row, because check("201") would find row 1 both times.
        list->item(1)->setCheckState(Qt::Checked);
        list->item(3)->setCheckState(Qt::Checked);
        QCOMPARE(checked(), (QStringList{"201", "201"}));
    }

    void emptyNumberCanBeChecked_data() { addSides(); }
    void emptyNumberCanBeChecked()
    {
        openSide();
        setNumbers({"201", ""});
        list->item(2)->setCheckState(Qt::Checked);
        // One empty string, not an empty list; a null QString compares equal to an empty one.
        QCOMPARE(checked(), QStringList{QString()});
    }

    void filterTextNarrowsList_data()
    {
        QTest::addColumn<Side>("side");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("shown");
        const QStringList all{selectAllText, "201", "305", "", "Conf"};
        for (const Side &side : {sideA, sideB}) {
            // Compares pointers, not text; this works because copies of a Side keep the same
            // pointer.
            const char *name = side.list == sideA.list ? "A" : "B";
            QTest::addRow("%s, no text", name) << side << "" << all;
            QTest::addRow("%s, part", name) << side << "0" << QStringList{selectAllText, "201", "305"};
            // A ? needs one character, so the empty number drops out; the * below also accepts no
            // characters and keeps it.
            QTest::addRow("%s, ?", name) << side << "?" << QStringList{selectAllText, "201", "305", "Conf"};
            QTest::addRow("%s, *", name) << side << "*" << all;
            QTest::addRow("%s, case", name) << side << "CONF" << QStringList{selectAllText, "Conf"};
            // An unclosed bracket is an invalid pattern and hides the numbers; select-all stays,
            // as it is not filtered.
            QTest::addRow("%s, unclosed [", name) << side << "[" << QStringList{selectAllText};
        }
    }
    void filterTextNarrowsList()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, shown);
        openSide();
        // Numbers first, then the text: setNumbers() shows the whole list whatever the filter
        // says, so the other order would leave it unfiltered.
        setNumbers({"201", "305", "", "Conf"});
        typeFilter(edit, pattern);
        QCOMPARE(texts(list), shown);
    }

    void hiddenNumberLosesItsCheck_data() { addSides(); }
    void hiddenNumberLosesItsCheck()
    {
        openSide();
        setNumbers({"201", "305"});
        check("201");
        check("305");
        // Typing 3 hides 201 and drops its check for good: clearing the text shows 201 again,
        // unchecked, while 305 was shown throughout.
        typeFilter(edit, "3");
        QCOMPARE(checked(), QStringList{"305"});
        typeFilter(edit, "");
        QCOMPARE(texts(list), (QStringList{selectAllText, "201", "305"}));
        QCOMPARE(checked(), QStringList{"305"});
    }

    void setNumbersKeepsOnlyRemainingChecks_data() { addSides(); }
    void setNumbersKeepsOnlyRemainingChecks()
    {
        openSide();
        setNumbers({"201", "305", "400"});
        check("201");
        check("305");
        // 305 is in both lists and keeps its check; 201 and 400 are gone, and 500 starts
        // unchecked.
        setNumbers({"305", "500"});
        QCOMPARE(checked(), QStringList{"305"});
        QCOMPARE(selectAll()->checkState(), Qt::Unchecked);
        // A forgotten number comes back unchecked.
        setNumbers({"201", "305", "500"});
        QCOMPARE(checked(), QStringList{"305"});
        QCOMPARE(itemWithText(list, "201")->checkState(), Qt::Unchecked);
    }

    void setNumbersShowsAllDespiteFilterText_data() { addSides(); }
    void setNumbersShowsAllDespiteFilterText()
    {
        openSide();
        setNumbers({"201", "305"});
        typeFilter(edit, "3");
        // The text 3 stays in the edit but is not applied to the new list, so 201 is shown too.
        setNumbers({"201", "305", "306"});
        QCOMPARE(edit->text(), QStringLiteral("3"));
        QCOMPARE(texts(list), (QStringList{selectAllText, "201", "305", "306"}));
        // The next edit filters the new choices.
        QTest::keyClicks(edit, "06");
        QCOMPARE(texts(list), (QStringList{selectAllText, "306"}));
    }

    void filterUsesAllChoicesNotWhatWasShown_data() { addSides(); }
    void filterUsesAllChoicesNotWhatWasShown()
    {
        openSide();
        setNumbers({"201", "305"});
        typeFilter(edit, "2");
        // After the first text 305 is gone from the list. It can come back only if filtering
        // starts from the full set given to setNumbers().
        typeFilter(edit, "3");
        QCOMPARE(texts(list), (QStringList{selectAllText, "305"}));
    }

    void sidesAreIndependent()
    {
        dialog->setNumbersA({"201"});
        dialog->setNumbersB({"305"});
        auto *listA = dialog->findChild<QListWidget *>(QStringLiteral("tableNumberA"));
        listA->item(0)->setCheckState(Qt::Checked);
        QCOMPARE(dialog->checkedNumbersA(), QStringList{"201"});
        QVERIFY(dialog->checkedNumbersB().isEmpty());
    }

    void execResult_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("result");
        QTest::addRow("OK") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::addRow("Cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
        // NoButton stands for Escape, which has no button of its own.
        QTest::addRow("Escape") << int(QDialogButtonBox::NoButton) << int(QDialog::Rejected);
    }
    void execResult()
    {
        QFETCH(int, answer);
        QFETCH(int, result);
        // init() showed the dialog non-modal, and a change of modality takes effect only when a
        // window is shown anew, so it is hidden before exec().
        dialog->hide();
        // Queued before exec() and run by its event loop, once the dialog is open. As the timer's
        // context, the dialog also cancels the call if it is destroyed.
        QTimer::singleShot(0, dialog.get(), [this, answer] {
            if (answer == QDialogButtonBox::NoButton) {
                QTest::keyClick(dialog.get(), Qt::Key_Escape);
                return;
            }
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::StandardButton(answer))->click();
        });
        QCOMPARE(dialog->exec(), result);
    }

    void closingResetsNothing_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addRow("OK") << int(QDialogButtonBox::Ok);
        QTest::addRow("Cancel") << int(QDialogButtonBox::Cancel);
    }
    void closingResetsNothing()
    {
        QFETCH(int, answer);
        dialog->hide();
        dialog->setNumbersB({"201", "305"});
        QTimer::singleShot(0, dialog.get(), [this, answer] {
            auto *tabs = dialog->findChild<QTabWidget *>();
            tabs->setCurrentIndex(1);
            dialog->findChild<QTimeEdit *>(QStringLiteral("timeEditBegin"))->setTime(QTime(9, 30));
            dialog->findChild<QCalendarWidget *>(QStringLiteral("calendarWidget_2"))
                ->setSelectedDate(QDate(2019, 1, 2));
            auto *lineEdit4 = dialog->findChild<QLineEdit *>(QStringLiteral("lineEdit_4"));
            // Has to come before the check: with 3 as filter the list is select-all and 305, so
            // row 1 is 305; unfiltered it would be 201.
            QTest::keyClicks(lineEdit4, "3");
            dialog->findChild<QListWidget *>(QStringLiteral("tableNumberB"))->item(1)->setCheckState(Qt::Checked);
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::StandardButton(answer))->click();
        });
        dialog->exec();
        // The same values are expected after OK and after Cancel: the dialog undoes nothing, so a
        // caller must look at the result of exec() to know whether to use them.
        QCOMPARE(dialog->timeBegin(), QTime(9, 30));
        QCOMPARE(dialog->dateEnd(), QDate(2019, 1, 2));
        QCOMPARE(dialog->checkedNumbersB(), QStringList{"305"});
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("lineEdit_4"))->text(), QStringLiteral("3"));
        QCOMPARE(dialog->findChild<QTabWidget *>()->currentIndex(), 1);
    }
};

QTEST_MAIN(TestQFilterDialog)
#include "tst_qfilterdialog.moc"
