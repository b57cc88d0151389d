/*
 * Builds the program's modal message boxes through one helper, so they differ only in icon,
 * buttons and default answers. Each call returns once the user has answered.
 */
#include "gui/MessageBox.h"

#include <QApplication>

namespace {

QMessageBox::StandardButton run(QMessageBox::Icon icon, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
    QMessageBox::StandardButton escapeButton)
{
    QMessageBox box(
        icon, QApplication::applicationName(), text, buttons, QApplication::activeWindow());
    box.setDefaultButton(defaultButton);
    box.setEscapeButton(escapeButton);
    // Otherwise Qt guesses the format, and a message that happens to contain markup would be shown
    // as rich text.
    box.setTextFormat(Qt::PlainText);
    const int result = box.exec();
    // The close button gives the escape button's result.
    return static_cast<QMessageBox::StandardButton>(result);
}

} // namespace

void ShowMessage(const QString& text)
{
    run(QMessageBox::NoIcon, text, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok);
}

void InformationBox(const QString& text)
{
    run(QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok);
}

QMessageBox::StandardButton AskYesNoCancel(const QString& text)
{
    return run(QMessageBox::Information, text,
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes,
        QMessageBox::Cancel);
}
