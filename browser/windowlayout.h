#pragma once

#include <QObject>

class QMainWindow;

namespace Ui {
class QTDaraDorirav;
}

// Holds the main window's controls in place whatever state it shows: a control
// whose text changes with the state is as wide as the widest text it can show, and
// what shows only at times keeps its room while hidden. Measured from the fonts,
// and again whenever they change.
class WindowLayout : public QObject
{
    Q_OBJECT

public:
    // Once the form is set up and the busy indicator and player bar are filled.
    WindowLayout(Ui::QTDaraDorirav *ui, QMainWindow *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reserveRoomWhileHidden(QWidget *widget);
    void fitButtonColumn();
    void fitPlayerBar();
    void fitLocalTree();
    void fitAll();

    Ui::QTDaraDorirav *m_ui;
    QMainWindow *m_window;
    int m_treeLeastWidth;
    bool m_fitDue = false;
};
