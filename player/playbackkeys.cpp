/*
 * An event filter turns plain key presses on the watched widgets into signals; returning true
 * keeps a handled press from the widget, returning false lets it through.
 */
#include "player/playbackkeys.h"

#include <QKeyEvent>
#include <QWidget>

PlaybackKeys::PlaybackKeys(QObject *parent)
    : QObject(parent)
{}

void PlaybackKeys::watch(QWidget *widget)
{
    widget->installEventFilter(this);
}

bool PlaybackKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    // The keypad flag is masked out, since keypad keys such as its Enter carry it and would
    // otherwise count as modified.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    switch (key->key()) {
    case Qt::Key_Space:
        // Held down, it would pause and resume in turn.
        if (!key->isAutoRepeat())
            emit pauseToggled();
        return true;
    case Qt::Key_Left:
        emit moveRequested(-stepSeconds);
        return true;
    case Qt::Key_Right:
        emit moveRequested(stepSeconds);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A held Enter is swallowed without asking to play again.
        if (!key->isAutoRepeat())
            emit playRequested();
        return true;
    default:
        return false;
    }
}
