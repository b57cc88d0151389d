#include "support/ModalAnswer.h"

#include <QAbstractButton>
#include <QApplication>

ModalAnswer::ModalAnswer(QList<QMessageBox::StandardButton> buttons)
    : m_buttons(std::move(buttons))
{
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    m_timer.start();
}

ModalAnswer::~ModalAnswer()
{
    m_timer.stop();
}

void ModalAnswer::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    // A box seen once is being closed already.
    if (box->property("ostrel_answered").toBool())
        return;
    box->setProperty("ostrel_answered", true);
    m_texts << box->text();
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    if (!m_buttons.isEmpty())
        answer = m_buttons.size() > 1 ? m_buttons.takeFirst() : m_buttons.first();
    if (QAbstractButton* button = box->button(answer))
        button->click();
    else
        box->reject();
}
