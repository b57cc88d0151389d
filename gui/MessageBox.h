#pragma once

#include <QMessageBox>
#include <QString>

// Modal message boxes with the application title as caption. Each runs its own event
// loop, so timer ticks run while it is open.

// A plain box with an OK button.
void ShowMessage(const QString& text);
// An information box with an OK button.
void InformationBox(const QString& text);
// An information box with Yes, No and Cancel; Yes is the default, and Escape and the
// close button give Cancel.
QMessageBox::StandardButton AskYesNoCancel(const QString& text);
