#include "gui/AccessibleWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QSet>
#include <QString>
#include <QWidget>

namespace {

QSet<QString>& windowClasses()
{
    static QSet<QString> classes;
    return classes;
}

// Asked for each class of an object, most derived first, before Qt's own widget factory.
QAccessibleInterface* windowInterface(const QString& key, QObject* object)
{
    if (!windowClasses().contains(key))
        return nullptr;
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->isWindow())
        return nullptr;
    // Owned by Qt's accessibility cache, which drops it with the widget. A widget's window
    // name is already its title.
    return new QAccessibleWidget(widget, QAccessible::Window);
}

} // namespace

void announceAsWindow(const QMetaObject& type)
{
    if (windowClasses().isEmpty())
        QAccessible::installFactory(&windowInterface);
    windowClasses().insert(QString::fromLatin1(type.className()));
}
