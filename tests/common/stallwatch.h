#pragma once

#include <QElapsedTimer>
#include <QTimer>

// How late a 10 ms timer on this thread fires, at worst, while it lives: the
// longest time the thread's event loop did not answer.
class StallWatch
{
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = qMax(m_longest, m_sinceLast.restart() - intervalMs); });
        m_sinceLast.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    static constexpr qint64 intervalMs = 10;
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    qint64 m_longest = 0;
};
