#pragma once

#include <QObject>

class QDateEdit;

// Lets a date be typed into a QDateEdit as it is written, "31.12.2018", dots
// included. QDateEdit takes typed digits section by section, and so drops them
// over a blank (its lowest date shown as no text, which has no sections) or
// over the whole text selected; and as it moves on by itself after a full
// section, the dot typed next would skip the section after it. Typing starts in
// the day of the date shown, or of today over a blank, and such a dot is passed
// over.
class DateTyping : public QObject
{
    Q_OBJECT

public:
    // Watches the edit's keys; goes with the edit.
    explicit DateTyping(QDateEdit *edit);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startInDay();
    bool movedOnByItself() const;

    QDateEdit *const m_edit;
    // The key before was a digit typed into the edit.
    bool m_afterDigit = false;
};
