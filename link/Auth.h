#pragma once

#include <QDialog>
#include <memory>

class QLabel;
namespace Ui {
class TAuthForm;
}

// The login window: user name, password (kept in the keyring, never in the settings
// file), instrument address and the start-up login flag. Connect logs in; after a
// successful login the button reads "Stop", and a click on it only resets the captions.
class TAuthForm : public QDialog
{
    Q_OBJECT
public:
    explicit TAuthForm(QWidget* parent = nullptr);
    ~TAuthForm() override;

    void ConnectButtonClick();

    // The frame position the window takes next to a main window at (left, top) with an
    // outer size of width x height.
    static QPoint placeNextTo(int mainLeft, int mainTop, int mainWidth, int mainHeight);

    std::unique_ptr<Ui::TAuthForm> ui;
    // Says once, quietly, that the password is kept for this run only.
    QLabel* KeyringNote = nullptr;

protected:
    // A plain window: Escape does nothing (a dialog would hide).
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void noteMemoryOnly();
    bool m_noted = false;
};
