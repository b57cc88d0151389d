#include "app/Auth.h"

#include "commands/Login.h"
#include "core/IniFile.h"
#include "core/Settings.h"
#include "gui/Action.h"
#include "gui/MessageBox.h"
#include "gui/WaitCursor.h"
#include "link/CredentialStore.h"
#include "link/InstrumentLink.h"
#include "link/LinkFailure.h"

#include "ui_Auth.h"

#include <QLabel>
#include <QRect>

namespace {
// The note that the password is kept for this run only sits right of the start-up login box,
// in a quiet colour.
constexpr QRect KeyringNoteGeometry { 152, 112, 134, 17 };
const QString KeyringNoteStyle = QStringLiteral("color: palette(mid);");
// The window's frame goes this far left of and above the main window's centre.
constexpr int LeftOfMainCentre = 285;
constexpr int AboveMainCentre = 70;
}

TAuthForm::TAuthForm(
    InstrumentLink& link, TIniFile& settings, const QWidget& mainWindow, QWidget* parent)
    : FixedDialog(parent)
    , m_link(link)
    , m_settings(settings)
    , m_mainWindow(mainWindow)
    , ui(std::make_unique<Ui::TAuthForm>())
{
    setUpForm(*ui, DialogFrame::OnTop);
    KeyringNote = new QLabel(this);
    KeyringNote->setObjectName(QStringLiteral("KeyringNote"));
    KeyringNote->setGeometry(KeyringNoteGeometry);
    KeyringNote->setStyleSheet(KeyringNoteStyle);
    KeyringNote->hide();
    onAction(ui->ConnectButton, &QPushButton::clicked, this, [this] { ConnectButtonClick(); });
    runFormCreate([this] { FormCreate(); });
    // Any change of address or user, typed or set, decides anew whether the stored password
    // may stay in the box.
    connect(ui->UserEdit, &QLineEdit::textChanged, this, [this] { matchStoredPassword(); });
    connect(ui->IPEdit, &QLineEdit::textChanged, this, [this] { matchStoredPassword(); });
    connect(ui->PwdEdit, &QLineEdit::textChanged, this, [this] {
        if (!m_fillingPwd)
            m_pwdFromStore = false;
    });
}

TAuthForm::~TAuthForm() = default;

void TAuthForm::FormCreate()
{
    const QString user
        = m_settings.ReadString(Settings::Ostrel, Settings::User, Settings::DefaultUser);
    const QString address
        = m_settings.ReadString(Settings::Ostrel, Settings::IP, Settings::DefaultIP);
    ui->UserEdit->setText(user);
    m_storedLogins.clear();
    // A password left in the settings file by older versions was saved with the address and
    // user of that same file, for the port this program speaks to.
    const QString filePassword
        = m_settings.ReadString(Settings::Ostrel, Settings::Password, QString());
    if (!filePassword.isEmpty())
        m_storedLogins.push_back({ address, user, filePassword, m_link.port() });
    ui->IPEdit->setText(address);
    ui->AutoLoginCheckBox->setChecked(
        m_settings.ReadBool(Settings::GUI, Settings::AutoLogin, Settings::DefaultAutoLogin));
    matchStoredPassword();
}

void TAuthForm::FillStoredPassword()
{
    // The keyring's entries come before a password of the settings file.
    std::vector<CredentialStore::StoredLogin> stored = CredentialStore::storedLogins();
    m_storedLogins.insert(m_storedLogins.begin(), std::make_move_iterator(stored.begin()),
        std::make_move_iterator(stored.end()));
    if (!CredentialStore::keyringAvailable())
        noteMemoryOnly();
    matchStoredPassword();
}

const CredentialStore::StoredLogin* TAuthForm::storedLoginForBoxes() const
{
    for (const CredentialStore::StoredLogin& login : m_storedLogins)
        if (login.isFor(ui->IPEdit->text(), ui->UserEdit->text(), m_link.port()))
            return &login;
    return nullptr;
}

void TAuthForm::matchStoredPassword()
{
    // Typed text stops here. An empty box goes on, so changing the user away from a stored login
    // empties the box, and changing it back fills it again.
    if (!m_pwdFromStore && !ui->PwdEdit->text().isEmpty())
        return;
    const CredentialStore::StoredLogin* login = storedLoginForBoxes();
    // setText runs the PwdEdit handler at once; the flag marks this change as the form's own, not
    // the user's.
    m_fillingPwd = true;
    ui->PwdEdit->setText(login ? login->password : QString());
    m_fillingPwd = false;
    m_pwdFromStore = login != nullptr;
}

QPoint TAuthForm::placeNextTo(int mainLeft, int mainTop, int mainWidth, int mainHeight)
{
    // Integer halves, truncated toward zero.
    return { mainLeft + mainWidth / 2 - LeftOfMainCentre,
        mainTop + mainHeight / 2 - AboveMainCentre };
}

void TAuthForm::showEvent(QShowEvent* event)
{
    FixedDialog::showEvent(event);
    runAction([this] { FormShow(); });
}

void TAuthForm::FormShow()
{
    const QRect frame = m_mainWindow.frameGeometry();
    move(placeNextTo(frame.left(), frame.top(), frame.width(), frame.height()));
}

void TAuthForm::noteMemoryOnly()
{
    if (m_noted)
        return;
    m_noted = true;
    KeyringNote->setText(QStringLiteral("No keyring: not saved"));
    KeyringNote->setToolTip(QStringLiteral(
        "No keyring (Secret Service) answered, so the password will not be remembered."));
    KeyringNote->show();
}

void TAuthForm::ConnectButtonClick()
{
    if (ui->ConnectButton->text() != QLatin1String("Connect")) {
        ui->ConnectButton->setText(QStringLiteral("Connect"));
        Q_EMIT captionChanged(QStringLiteral("Ostrel Remote"));
        return;
    }
    m_link.setTarget(ui->IPEdit->text().toUtf8(), m_link.port());
    // The box matches the address and user whenever it holds a stored password; checked
    // again here, where the password leaves.
    const bool storedElsewhere = m_pwdFromStore && !storedLoginForBoxes();
    const QString password = storedElsewhere ? QString() : ui->PwdEdit->text();
    LoginAnswer answer = LoginAnswer::Refused;
    {
        WaitCursor waitCursor;
        QCoreApplication::processEvents();
        try {
            answer = logIn(m_link, ui->UserEdit->text(), password);
        } catch (const LinkFailure&) {
            waitCursor.restore();
            ShowMessage(LinkText::noServer());
            return;
        }
    }
    if (answer == LoginAnswer::Refused) {
        ShowMessage(QStringLiteral("Login failed!\r\nUser or password might be wrong."));
        return;
    }
    Q_EMIT loggedIn();
    ui->ConnectButton->setText(QStringLiteral("Stop"));
    const CredentialStore::StoredLogin login { ui->IPEdit->text(), ui->UserEdit->text(), password,
        m_link.port() };
    const CredentialStore::Backend backend = rememberLogin(m_settings, login);
    // This login replaces only its own entry; the others stay on offer.
    std::erase_if(m_storedLogins, [&login](const CredentialStore::StoredLogin& earlier) {
        return earlier.isFor(login.address, login.user, login.port);
    });
    m_storedLogins.push_back(login);
    if (backend == CredentialStore::Backend::MemoryOnly)
        noteMemoryOnly();
    m_settings.WriteBool(Settings::GUI, Settings::AutoLogin, ui->AutoLoginCheckBox->isChecked());
    Q_EMIT captionChanged(QStringLiteral("Ostrel remote control for ") + ui->UserEdit->text()
        + QLatin1Char('@') + ui->IPEdit->text());
    hide();
}
