#pragma once

#include <QDialog>

#include <functional>

// How a fixed window sits among the program's windows.
enum class DialogFrame {
    // A window like any other (the about box).
    Plain,
    // Stays above the other windows (the login window).
    OnTop,
    // A tool window that stays above the others (auto refresh, logging, speed test).
    ToolOnTop,
};

// The life cycle the program's small windows share. A window is laid out by its form at the
// form's size, which is then fixed, and is never modal. Its constructor runs FormCreate once the
// controls that handler uses are wired, and its destructor runs FormDestroy: each as one action,
// so a failure is reported and the window lives on. None has a cancel button, so Escape does
// nothing (a dialog would hide, and the logging window would stop its run).
class FixedDialog : public QDialog
{
    Q_OBJECT

protected:
    explicit FixedDialog(QWidget* parent);

    // Builds the form's controls on this window and fixes its size and frame.
    template <typename Form> void setUpForm(Form& form, DialogFrame frame)
    {
        form.setupUi(this);
        fixFrame(frame);
    }
    // The constructor's step, once the controls FormCreate uses are wired.
    static void runFormCreate(const std::function<void()>& formCreate) noexcept;
    // The destructor's step, while the window and all it was given still live.
    static void runFormDestroy(const std::function<void()>& formDestroy) noexcept;

    void keyPressEvent(QKeyEvent* event) override;

private:
    void fixFrame(DialogFrame frame);
};
