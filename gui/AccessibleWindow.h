#pragma once

#include <QMetaObject>

// A plain widget shown as a window of its own is a "client" to assistive tools, so a screen
// reader announces no window when it opens. After this call, widgets of class `type` that are
// windows have a window's role, named by their title as dialogs and main windows are. Call it
// before such a widget is first asked for (its constructor will do).
void announceAsWindow(const QMetaObject& type);
