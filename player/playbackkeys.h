#pragma once

#include <QObject>

class QWidget;

// The player's keys on the widgets it watches: Space pauses and resumes, Left and
// Right move back and forth, Enter plays the selected rows. They take precedence
// over what those keys do in the widget itself (a button's Space, a table's
// arrows); with a modifier held the widget keeps them.
class PlaybackKeys : public QObject
{
    Q_OBJECT

public:
    static constexpr int stepSeconds = 5;

    explicit PlaybackKeys(QObject *parent = nullptr);
    void watch(QWidget *widget);

signals:
    void pauseToggled();
    void moveRequested(int seconds);
    void playRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
