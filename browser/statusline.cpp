/*
 * Keeps a separate text for each kind of message and works out anew in show() which one the bar
 * displays. Setters store their text first and then call show(), so a hidden text returns once
 * those above it are gone. The timer's running state, not the passing text, decides whether that
 * text counts.
 */
#include "browser/statusline.h"

#include <QStatusBar>
#include <QTimer>

StatusLine::StatusLine(QStatusBar *bar, QObject *parent)
    : QObject(parent)
    , m_bar(bar)
    , m_passingTimer(new QTimer(this))
{
    m_passingTimer->setSingleShot(true);
    m_passingTimer->setInterval(passingMs);
    // A single-shot timer is already inactive when it times out, so show() moves on to the next
    // text.
    connect(m_passingTimer, &QTimer::timeout, this, [this] {
        m_passing.clear();
        show();
    });
}

void StatusLine::say(const QString &text)
{
    m_describes = false;
    m_lasting = text;
    if (!m_playing.isEmpty() && !text.isEmpty())
        sayPassing(text);
    else
        show();
}

void StatusLine::sayPassing(const QString &text)
{
    m_passing = text;
    m_passingTimer->start();
    show();
}

void StatusLine::setPlaying(const QString &text)
{
    m_playing = text;
    show();
}

void StatusLine::setProgress(const QString &text)
{
    m_progress = text;
    show();
}

void StatusLine::clear()
{
    m_describes = false;
    m_lasting.clear();
    m_playing.clear();
    m_passing.clear();
    m_passingTimer->stop();
    show();
}

void StatusLine::describeSelection(const QString &text)
{
    // A selection's end clears only a description, never what was said since.
    if (text.isEmpty()) {
        if (m_describes)
            say(QString());
        return;
    }
    say(text);
    // Set after say(), which resets it.
    m_describes = true;
}

void StatusLine::show()
{
    QString text = m_lasting;
    if (!m_progress.isEmpty())
        text = m_progress;
    else if (m_passingTimer->isActive())
        text = m_passing;
    else if (!m_playing.isEmpty())
        text = m_playing;
    if (m_bar->currentMessage() != text)
        m_bar->showMessage(text);
}
