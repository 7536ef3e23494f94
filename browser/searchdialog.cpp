#include "browser/searchdialog.h"
#include "ui_searchdialog.h"

#include "browser/datetyping.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {
// A date edit cannot be empty: its lowest date, shown as no text, stands for no
// bound. Calls are dated from 2000 on.
const QDate unboundDate(1999, 12, 31);

void makeClearable(QDateEdit *edit)
{
    edit->setMinimumDate(unboundDate);
    edit->setSpecialValueText(QStringLiteral(" "));
    edit->setDate(unboundDate);
}

void openOnThisMonth(QCalendarWidget *calendar)
{
    const QDate today = QDate::currentDate();
    calendar->setCurrentPage(today.year(), today.month());
}

bool isUnbound(const QDateEdit *edit)
{
    return edit->date() == edit->minimumDate();
}

QDate boundOf(const QDateEdit *edit)
{
    return isUnbound(edit) ? QDate() : edit->date();
}

void showBound(QDateEdit *edit, const QDate &date)
{
    edit->setDate(date.isValid() ? date : unboundDate);
}

// QLineEdit cuts a placeholder that does not fit; the edit is made wide enough
// for it as QLineEdit::sizeHint() frames its own width: the text, the margins
// inside the frame (QLineEdit keeps 2 pixels either side) and the style's frame.
void fitPlaceholder(QLineEdit *edit)
{
    const int lineMargins = 2 * 2;
    const QMargins margins = edit->textMargins() + edit->contentsMargins();
    const int textWidth =
        edit->fontMetrics().horizontalAdvance(edit->placeholderText()) + lineMargins + margins.left() + margins.right();
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QSize size = edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                                       QSize(textWidth, edit->sizeHint().height()), edit);
    edit->setMinimumWidth(size.width());
}

// The criteria are kept as words and ISO dates, so that a reordered list or
// another locale reads them back the same.
const char *const sideWords[] = {"either", "a", "b"};

QString sideWord(SearchCriteria::Side side)
{
    return QLatin1String(sideWords[int(side)]);
}

SearchCriteria::Side sideOfWord(const QString &word)
{
    for (int i = 0; i < 3; ++i)
        if (word == QLatin1String(sideWords[i]))
            return SearchCriteria::Side(i);
    return SearchCriteria::Side::Either;
}

void rememberCriteria(const SearchCriteria &criteria)
{
    QSettings settings;
    settings.beginGroup(SearchDialog::settingsGroup());
    settings.setValue(QStringLiteral("number"), criteria.number);
    settings.setValue(QStringLiteral("side"), sideWord(criteria.side));
    settings.setValue(QStringLiteral("from"), criteria.from.toString(Qt::ISODate));
    settings.setValue(QStringLiteral("to"), criteria.to.toString(Qt::ISODate));
    settings.setValue(QStringLiteral("minDuration"), criteria.minDurationSeconds);
}

SearchCriteria rememberedCriteria()
{
    QSettings settings;
    settings.beginGroup(SearchDialog::settingsGroup());
    SearchCriteria criteria;
    criteria.number = settings.value(QStringLiteral("number")).toString();
    criteria.side = sideOfWord(settings.value(QStringLiteral("side")).toString());
    criteria.from = QDate::fromString(settings.value(QStringLiteral("from")).toString(), Qt::ISODate);
    criteria.to = QDate::fromString(settings.value(QStringLiteral("to")).toString(), Qt::ISODate);
    criteria.minDurationSeconds = qMax(0, settings.value(QStringLiteral("minDuration")).toInt());
    return criteria;
}
} // namespace

SearchDialog::SearchDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SearchDialog)
{
    ui->setupUi(this);
    makeClearable(ui->searchFromDate);
    makeClearable(ui->searchToDate);
    for (QDateEdit *edit : {ui->searchFromDate, ui->searchToDate}) {
        watchCalendarOf(edit);
        new DateTyping(edit);
    }
    fitPlaceholder(ui->searchNumberEdit);
    showCriteria(rememberedCriteria());
}

SearchDialog::~SearchDialog()
{
    delete ui;
}

QString SearchDialog::settingsGroup()
{
    return QStringLiteral("search");
}

SearchCriteria SearchDialog::criteria() const
{
    SearchCriteria criteria;
    criteria.number = ui->searchNumberEdit->text().trimmed();
    criteria.side = SearchCriteria::Side(qBound(0, ui->searchSideBox->currentIndex(), 2));
    criteria.from = boundOf(ui->searchFromDate);
    criteria.to = boundOf(ui->searchToDate);
    criteria.minDurationSeconds = ui->searchMinDurationBox->value();
    return criteria;
}

void SearchDialog::accept()
{
    // A date still being typed counts as well.
    ui->searchFromDate->interpretText();
    ui->searchToDate->interpretText();
    rememberCriteria(criteria());
    QDialog::accept();
}

void SearchDialog::showCriteria(const SearchCriteria &criteria)
{
    ui->searchNumberEdit->setText(criteria.number);
    ui->searchSideBox->setCurrentIndex(int(criteria.side));
    showBound(ui->searchFromDate, criteria.from);
    showBound(ui->searchToDate, criteria.to);
    ui->searchMinDurationBox->setValue(criteria.minDurationSeconds);
}

// The popup opens on the edit's date; the lowest one, standing for no bound,
// would open it on December 1999.
void SearchDialog::watchCalendarOf(QDateEdit *edit)
{
    if (QCalendarWidget *calendar = edit->calendarWidget())
        calendar->installEventFilter(this);
}

bool SearchDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        for (QDateEdit *edit : {ui->searchFromDate, ui->searchToDate})
            if (watched == edit->calendarWidget() && isUnbound(edit))
                openOnThisMonth(edit->calendarWidget());
    }
    return QDialog::eventFilter(watched, event);
}

void SearchDialog::on_searchFromClearButton_clicked()
{
    ui->searchFromDate->setDate(unboundDate);
}

void SearchDialog::on_searchToClearButton_clicked()
{
    ui->searchToDate->setDate(unboundDate);
}
