/*
 * Logs in to the instrument with the user, password and address typed in a small window. The boxes
 * are filled once at construction, and each showing places the window relative to the main one. A
 * click sends the request through MainForm and judges the answer by the shared
 * TGlobalVar::Response; only when login is not refused does it start the refresh timer, save the
 * entries and hide the window. The button's caption is also the state that decides what the next
 * click does.
 */
#include "link/Auth.h"

#include "app/Action.h"
#include "app/GlobalVar.h"
#include "app/Globals.h"
#include "app/IniFile.h"
#include "app/MessageBox.h"
#include "app/OstrelMain.h"
#include "app/WaitCursor.h"
#include "link/CredentialStore.h"
#include "link/HttpText.h"
#include "link/PercentEncode.h"

#include "ui_Auth.h"

#include <QKeyEvent>
#include <QLabel>

namespace {
const QString Section = QStringLiteral("Ostrel");
}

TAuthForm::TAuthForm(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TAuthForm>())
{
    ui->setupUi(this);
    setFixedSize(size());
    setModal(false);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    KeyringNote = new QLabel(this);
    KeyringNote->setGeometry(152, 112, 134, 17);
    KeyringNote->setStyleSheet(QStringLiteral("color: palette(mid);"));
    KeyringNote->hide();
    connect(ui->ConnectButton, &QPushButton::clicked, this,
        [this] { runAction([this] { ConnectButtonClick(); }); });
    runAction([this] { FormCreate(); });
}

TAuthForm::~TAuthForm() = default;

void TAuthForm::FormCreate()
{
    ui->UserEdit->setText(
        IniFile->ReadString(Section, QStringLiteral("User"), QStringLiteral("User")));
    // The credential store comes first; the settings file's password is read only when the store
    // returns none.
    if (const std::optional<QString> stored = CredentialStore::lookup())
        ui->PwdEdit->setText(*stored);
    else
        ui->PwdEdit->setText(IniFile->ReadString(Section, QStringLiteral("Password"), QString()));
    if (!CredentialStore::keyringAvailable())
        noteMemoryOnly();
    ui->IPEdit->setText(
        IniFile->ReadString(Section, QStringLiteral("IP"), QStringLiteral("127.0.0.1")));
    ui->AutoLoginCheckBox->setChecked(
        IniFile->ReadBool(QStringLiteral("GUI"), QStringLiteral("AutoLogin"), false));
}

// A main window at (100, 50) sized 800 x 600 gives left 100 + 400 - 285 = 215 and top 50 + 300 -
// 70 = 280.
QPoint TAuthForm::placeNextTo(int mainLeft, int mainTop, int mainWidth, int mainHeight)
{
    // Integer halves, truncated toward zero.
    return { mainLeft + mainWidth / 2 - 285, mainTop + mainHeight / 2 - 70 };
}

void TAuthForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    runAction([this] { FormShow(); });
}

void TAuthForm::FormShow()
{
    if (!MainForm)
        return;
    const QRect frame = MainForm->frameGeometry();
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
        MainForm->setWindowTitle(QStringLiteral("Ostrel Remote"));
        return;
    }
    MainForm->ClientSocket.Address = ui->IPEdit->text().toUtf8();
    // Encoding keeps an "&" or "=" typed in either box from being taken for a separator of the
    // query.
    const QByteArray target = QByteArrayLiteral("/cgi-bin/login.cgi?username=")
        + percentEncode(ui->UserEdit->text()) + QByteArrayLiteral("&password=")
        + percentEncode(ui->PwdEdit->text());
    {
        WaitCursor waitCursor;
        // Lets waiting events, repaints among them, run before the exchange starts.
        QCoreApplication::processEvents();
        try {
            MainForm->HandleConnection(target);
        } catch (const LinkFailure&) {
            // The message box runs inside this scope, so without this the hourglass would stay
            // until it is closed. The destructor's second restore does nothing.
            waitCursor.restore();
            ShowMessage(QStringLiteral("No Server found at this IP Adresse!"));
            return;
        }
    }
    // A refused login returns before anything is saved, and the caption still reads "Connect" for
    // another try.
    if (TGlobalVar::Response.contains(Marker::NoAuthentication)) {
        ShowMessage(QStringLiteral("Login failed!\r\nUser or password might be wrong."));
        return;
    }
    MainForm->RefreshTimer->setEnabled(true);
    ui->ConnectButton->setText(QStringLiteral("Stop"));
    IniFile->WriteString(Section, QStringLiteral("User"), ui->UserEdit->text());
    if (CredentialStore::store(ui->PwdEdit->text()) == CredentialStore::Backend::MemoryOnly)
        noteMemoryOnly();
    // Done whichever backend took the password, so this key does not outlast a login.
    IniFile->DeleteKey(Section, QStringLiteral("Password"));
    IniFile->WriteString(Section, QStringLiteral("IP"), ui->IPEdit->text());
    IniFile->WriteBool(
        QStringLiteral("GUI"), QStringLiteral("AutoLogin"), ui->AutoLoginCheckBox->isChecked());
    MainForm->setWindowTitle(QStringLiteral("Ostrel remote control for ") + ui->UserEdit->text()
        + QLatin1Char('@') + ui->IPEdit->text());
    // Hiding keeps the object and its entries; the next show runs FormShow again.
    hide();
}

void TAuthForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}
