/*
 * Filters key presses before the date edit sees them: a digit may first move the edit to its day
 * section, and a dot may be swallowed.
 */
#include "browser/datetyping.h"

#include <QDateEdit>
#include <QKeyEvent>
#include <QLineEdit>

DateTyping::DateTyping(QDateEdit *edit)
    : QObject(edit)
    , m_edit(edit)
{
    edit->installEventFilter(this);
}

bool DateTyping::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_edit || event->type() != QEvent::KeyPress)
        return false;
    const QString text = static_cast<QKeyEvent *>(event)->text();
    const bool digit = !text.isEmpty() && text.at(0).isDigit();
    const bool dot = text == QLatin1String(".");
    // Saved before the flag is overwritten, since a dot is judged by the key before it.
    const bool afterDigit = m_afterDigit;
    m_afterDigit = digit;
    if (digit)
        startInDay();
    // True swallows the dot: after "31" has filled the day and the month is selected, passing it
    // on would skip the month.
    return dot && afterDigit && movedOnByItself();
}

void DateTyping::startInDay()
{
    const auto *line = m_edit->findChild<QLineEdit *>();
    const bool wholeSelected = line && line->hasSelectedText() && line->selectedText() == line->text();
    if (m_edit->date() == m_edit->minimumDate())
        m_edit->setDate(QDate::currentDate());
    else if (!wholeSelected)
        return;
    // Set before the digit reaches the edit, so that it lands in the day.
    m_edit->setSelectedSection(QDateTimeEdit::DaySection);
}

// After a full section the next one is selected whole, the cursor not inside it.
bool DateTyping::movedOnByItself() const
{
    const auto *line = m_edit->findChild<QLineEdit *>();
    return line && line->hasSelectedText() && line->selectedText() == m_edit->sectionText(m_edit->currentSection());
}
