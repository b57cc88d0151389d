/*
 * Looks up a window's controls by object name and turns a failed lookup into an exception that
 * says what went wrong. ownNamed searches the whole object tree below the window and keeps what
 * windowOf places in that window itself. The control template then filters by type and calls fail
 * unless exactly one object is left.
 */
#include "support/Controls.h"

namespace {

// The window an object sits in: its nearest widget's for an action or a layout, and a popup
// menu's is the window that holds the menu.
const QWidget* windowOf(const QObject* object)
{
    for (; object; object = object->parent()) {
        if (!object->isWidgetType())
            continue;
        const auto* widget = static_cast<const QWidget*>(object);
        // Qt counts a popup menu as a window of its own, so the walk goes on to its parent: from
        // an action through its menu to the menu bar, whose window is the answer.
        if (widget->windowType() != Qt::Popup)
            return widget->window();
    }
    return nullptr;
}

} // namespace

QList<QObject*> ControlsDetail::ownNamed(const QWidget* window, const char* name)
{
    QList<QObject*> own;
    if (!window)
        return own;
    for (QObject* object : window->findChildren<QObject*>(QString::fromLatin1(name)))
        if (windowOf(object) == window)
            own.append(object);
    return own;
}

void ControlsDetail::fail(
    const QWidget* window, const char* name, const char* type, qsizetype named, qsizetype typed)
{
    QString what;
    // The order of the cases matters: each relies on the ones before it having been ruled out, and
    // the last is left with two or more matches.
    if (!window)
        what = QStringLiteral("no window is open to hold the control \"%1\"").arg(name);
    else if (named == 0)
        what = QStringLiteral("%1 has no control named \"%2\"")
                   .arg(window->metaObject()->className(), name);
    else if (typed == 0)
        what = QStringLiteral("%1's control \"%2\" is not a %3")
                   .arg(window->metaObject()->className(), name, type);
    else
        what = QStringLiteral("%1 has %2 controls named \"%3\"")
                   .arg(window->metaObject()->className())
                   .arg(typed)
                   .arg(name);
    throw MissingControl(what.toStdString());
}
