/*
 * A one-second tick reads two clocks: one runs from the start and gives the seconds shown, the
 * other restarts when the record count changes.
 */
#include "browser/commandwait.h"

CommandWait::CommandWait(QObject *parent)
    : QObject(parent)
    , m_tick(this)
{
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &CommandWait::tick);
}

void CommandWait::start()
{
    m_sinceStart.start();
    m_sinceRecords.start();
    m_records = 0;
    m_tick.start();
}

void CommandWait::noteRecords(int records)
{
    // With the timer stopped, the count only begins a wait and is not stored.
    if (!m_tick.isActive()) {
        start();
        return;
    }
    if (records != m_records)
        m_sinceRecords.start();
    m_records = records;
}

void CommandWait::stop()
{
    m_tick.stop();
}

void CommandWait::tick()
{
    if (m_sinceRecords.hasExpired(quietBeforeSayingMs))
        emit waiting(tr("Сервер выполняет команду… %1 с").arg(m_sinceStart.elapsed() / 1000));
}
