#pragma once

#include <QObject>
#include <QString>

class QStatusBar;
class QTimer;

// What the window's status line says, by kind, so that one message never wipes
// another for good. In order of precedence:
//   progress  a long operation says how far it got, until it ends;
//   passing   an outcome shown for a few seconds;
//   playing   the recording that plays, while anything plays;
//   lasting   the last thing said: the table's summary, the selected call, a failure.
// While something plays, what is said passes like an outcome and the playing line
// comes back.
class StatusLine : public QObject
{
    Q_OBJECT

public:
    explicit StatusLine(QStatusBar *bar, QObject *parent = nullptr);

    static constexpr int passingMs = 8000;

    void say(const QString &text);
    void sayPassing(const QString &text);
    // Empty when nothing plays.
    void setPlaying(const QString &text);
    // Empty when nothing is in progress.
    void setProgress(const QString &text);

    // Everything but the progress, at once.
    void clear();

    // The selected call's description; empty when none or several are selected,
    // which clears the line where it described a call.
    void describeSelection(const QString &text);

private:
    void show();

    QStatusBar *m_bar;
    QTimer *m_passingTimer;
    QString m_lasting;
    QString m_passing;
    QString m_playing;
    QString m_progress;
    // The lasting line describes the selected call.
    bool m_describes = false;
};
