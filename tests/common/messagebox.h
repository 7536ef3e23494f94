#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

// The message box with this object name that the window has opened, waited for
// (it opens asynchronously) until timeoutMs; null when none came.
inline QMessageBox *waitForMessageBox(QWidget *window, const char *objectName, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        for (QMessageBox *box : window->findChildren<QMessageBox *>(QLatin1String(objectName)))
            if (box->isVisible())
                return box;
        if (deadline.hasExpired())
            return nullptr;
        QTest::qWait(10);
    }
}

// Clicks the button of the message box with this object name, as the user would;
// false when no such box came or it has no such button.
inline bool answerMessageBox(QWidget *window, const char *objectName, QMessageBox::StandardButton answer,
                             int timeoutMs = 5000)
{
    QMessageBox *box = waitForMessageBox(window, objectName, timeoutMs);
    QAbstractButton *button = box ? box->button(answer) : nullptr;
    if (!button)
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}
