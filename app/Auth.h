#pragma once

#include "gui/FixedDialog.h"
#include "link/CredentialStore.h"

#include <QByteArray>
#include <memory>
#include <vector>

class InstrumentLink;
class QLabel;
class TIniFile;

namespace Ui {
class TAuthForm;
}

// The login window: user name, password (kept in the keyring, never in the settings
// file), instrument address and the start-up login flag. Connect logs in; after a
// successful login the button reads "Stop", and a click on it only resets the captions.
// A stored password fills the password box only while the address and user boxes name
// exactly the address and user it was saved for, so it never goes anywhere else.
class TAuthForm : public FixedDialog
{
    Q_OBJECT
    // Given by the main sequence; all outlive the window.
    InstrumentLink& m_link;
    TIniFile& m_settings;
    // The window this one opens beside.
    const QWidget& m_mainWindow;

public:
    TAuthForm(InstrumentLink& link, TIniFile& settings, const QWidget& mainWindow,
        QWidget* parent = nullptr);
    ~TAuthForm() override;

    void ConnectButtonClick();
    // Asks the keyring for the stored login and fills the password box when it matches the
    // boxes. The keyring may take a D-Bus round trip or more, so the main sequence calls this
    // once the window has been shown rather than while creating it.
    void FillStoredPassword();

    // The frame position the window takes next to a main window at (left, top) with an
    // outer size of width x height.
    static QPoint placeNextTo(int mainLeft, int mainTop, int mainWidth, int mainHeight);

Q_SIGNALS:
    // The login succeeded: refreshing may start.
    void loggedIn();
    // The main window's caption changes: after a login, and when Stop resets it.
    void captionChanged(const QString& caption);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TAuthForm> ui;
    // Says once, quietly, that the password is kept for this run only.
    QLabel* KeyringNote = nullptr;
    void FormCreate();
    void FormShow();
    void noteMemoryOnly();
    // Puts the stored password for the boxes' address and user into the password box, or
    // takes a stored password out again once they name another address or user. A password
    // the user typed is left alone.
    void matchStoredPassword();
    const CredentialStore::StoredLogin* storedLoginForBoxes() const;
    bool m_noted = false;
    // The stored passwords this window may offer, each with its address and user: the
    // keyring's entry, then a Password value of the settings file (bound to the address and
    // user of that same file).
    std::vector<CredentialStore::StoredLogin> m_storedLogins;
    // Whether the password box holds a stored password that the user has not changed.
    bool m_pwdFromStore = false;
    bool m_fillingPwd = false;
};
