/*
 * Passes events to Qt and hands exceptions that escape a handler to reportCurrentException, so
 * none unwinds through the event loop.
 */
#include "app/Application.h"

#include "app/Action.h"

OstrelApplication::OstrelApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{ }

bool OstrelApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportCurrentException();
        return false;
    }
}
