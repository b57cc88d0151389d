#include "app/About.h"

#include "app/Pictures.h"
#include "gui/Action.h"

#include "ui_About.h"

#include <QGuiApplication>
#include <QScreen>

TAboutBox::TAboutBox(QWidget* parent)
    : FixedDialog(parent)
    , ui(std::make_unique<Ui::TAboutBox>())
{
    setUpForm(*ui, DialogFrame::Plain);
    // The layout holds the plain picture; with more pixels per point the sharp one
    // replaces it (and only then: the plain one is not decoded twice).
    if (qApp->devicePixelRatio() > 1.0)
        ui->Image1->setPixmap(sharpPicture("about"));
    onAction(ui->OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::ShowBox()
{
    if (!m_placed) {
        m_placed = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->geometry().center());
            move(frame.topLeft());
        }
    }
    show();
    raise();
    activateWindow();
}

void TAboutBox::OKButtonClick() { hide(); }
