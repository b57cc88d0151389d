/*
 * Hands events to Qt and reports an exception that leaves a handler, answering false for that
 * event.
 */
#include "gui/Application.h"

#include "gui/Action.h"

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
