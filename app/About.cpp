#include "app/About.h"

#include "gui/Action.h"

#include "ui_About.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TAboutBox>())
{
    ui->setupUi(this);
    setFixedSize(size());
    setModal(false);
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

void TAboutBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}
