/*
 * An exception thrown while an event is handled is dropped and the event reported as handled.
 */
#include "app/qtalvapp.h"

#include <exception>

QTalvApp::QTalvApp(int &argc, char **argv)
    : QApplication(argc, argv)
{}

bool QTalvApp::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &) {
    } catch (...) {
    }
    return true;
}
