#pragma once

#include <QApplication>

// The application object: keeps exceptions from leaving event delivery.
class QTalvApp : public QApplication
{
public:
    QTalvApp(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};
