#pragma once

#include <QAction>
#include <QChartView>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QMetaType>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QWidget>
#include <stdexcept>

// How tests and benchmarks reach a window's controls: by the object names its form gives
// them ("Button1", "Memo1", "StatusLabel", the menu items), as an assistive tool or a user
// reading the form would, never through the window's insides. Only the window's own
// controls count, not those of a window it holds (the log plot inside the logging window).
//
// A name the window does not carry, a control of another type under that name, or two
// controls under one name throw MissingControl with the window's class and the name, which
// the test reports as its failure: a typo shows up as itself, not as a null pointer
// dereferenced later.
class MissingControl : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

namespace ControlsDetail {
// The objects named `name` that belong to `window` itself (not to a window inside it).
QList<QObject*> ownNamed(const QWidget* window, const char* name);
[[noreturn]] void fail(
    const QWidget* window, const char* name, const char* type, qsizetype named, qsizetype typed);
} // namespace ControlsDetail

template <typename T> T* control(const QWidget* window, const char* name)
{
    const QList<QObject*> named = ControlsDetail::ownNamed(window, name);
    T* found = nullptr;
    qsizetype typed = 0;
    for (QObject* object : named)
        if (T* asked = dynamic_cast<T*>(object)) {
            found = asked;
            ++typed;
        }
    if (typed != 1)
        ControlsDetail::fail(window, name, QMetaType::fromType<T>().name(), named.size(), typed);
    return found;
}
