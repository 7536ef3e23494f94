#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Says how long the host has been running a listing that sends nothing, so that a
// command that takes its time is told from a link that is gone: the session's
// keep-alive keeps the first alive, and ends the second within its time-out.
class CommandWait : public QObject
{
    Q_OBJECT

public:
    static constexpr int quietBeforeSayingMs = 2000;

    explicit CommandWait(QObject *parent = nullptr);

    // The command has been started.
    void start();
    // Records have come: it is not waited for.
    void noteRecords(int records);
    void stop();

signals:
    // «Сервер выполняет команду… N с», once a second while nothing comes.
    void waiting(const QString &text);

private:
    void tick();

    QTimer m_tick;
    QElapsedTimer m_sinceStart;
    QElapsedTimer m_sinceRecords;
    int m_records = -1;
};
