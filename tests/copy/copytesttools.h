#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QVector>

#include <functional>

// Bytes that differ from file to file and from offset to offset.
inline QByteArray randomBytes(int size, quint32 seed)
{
    QVector<quint32> words((size + 3) / 4);
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), size);
}

// Answers the message boxes that come up while a dialog runs and keeps what each
// said. Question boxes get the answers in order (No when they run out); every
// other box is confirmed with OK.
class BoxAnswerer : public QObject
{
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QString context; // what contextProbe returned while the box was up
    };

    explicit BoxAnswerer(QList<QMessageBox::StandardButton> answers = {}, std::function<QString()> contextProbe = {})
        : m_answers(answers)
        , m_probe(std::move(contextProbe))
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::poll);
        m_timer.start(10);
    }

    QList<Box> boxes;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        boxes.append({box->windowTitle(), box->text(), box->icon(), m_probe ? m_probe() : QString()});
        QAbstractButton *button = box->button(QMessageBox::Ok);
        if (!button) {
            const QMessageBox::StandardButton answer = m_answers.isEmpty() ? QMessageBox::No : m_answers.takeFirst();
            button = box->button(answer);
        }
        if (button)
            button->click();
        else
            box->reject();
    }

    QList<QMessageBox::StandardButton> m_answers;
    std::function<QString()> m_probe;
    QTimer m_timer;
};

// Every entry of a folder, hidden ones included, sorted by name.
inline QStringList folderEntries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Runs the dialog modally. Returns false when it was still open after limitMs and
// had to be closed.
inline bool runsToEnd(QDialog &dialog, int limitMs = 120000)
{
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &dialog, &QWidget::close);
    limit.start(limitMs);
    dialog.exec();
    return limit.isActive();
}

// Calls `check` on every turn of the event loop while the dialog runs, for at
// most limitMs.
class EveryTurn : public QObject
{
public:
    EveryTurn(std::function<void()> check, int limitMs = 120000)
        : m_check(std::move(check))
        , m_limit(limitMs)
    {
        m_clock.start();
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_clock.elapsed() > m_limit)
                m_timer.stop();
            else
                m_check();
        });
        m_timer.start(0);
    }
    void stop() { m_timer.stop(); }

private:
    std::function<void()> m_check;
    int m_limit;
    QElapsedTimer m_clock;
    QTimer m_timer;
};
