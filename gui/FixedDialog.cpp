/*
 * Gives small windows their fixed frame and sends their create and destroy handlers through
 * runAction, so an exception there never leaves a constructor or destructor.
 */
#include "gui/FixedDialog.h"

#include "gui/Action.h"

#include <QKeyEvent>

FixedDialog::FixedDialog(QWidget* parent)
    : QDialog(parent)
{ }

void FixedDialog::fixFrame(DialogFrame frame)
{
    // Freezes the size the window has now, so setupUi must have run before.
    setFixedSize(size());
    setModal(false);
    switch (frame) {
    case DialogFrame::Plain:
        break;
    case DialogFrame::OnTop:
        setWindowFlag(Qt::WindowStaysOnTopHint);
        break;
    case DialogFrame::ToolOnTop:
        // Replaces the whole flag set, window type included, whereas setWindowFlag above adds one
        // hint to it.
        setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
        break;
    }
}

void FixedDialog::runFormCreate(const std::function<void()>& formCreate) noexcept
{
    runAction(formCreate);
}

void FixedDialog::runFormDestroy(const std::function<void()>& formDestroy) noexcept
{
    runAction(formDestroy);
}

void FixedDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}
