#include "support/ModalAnswer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>

ModalAnswer::ModalAnswer(QList<QMessageBox::StandardButton> buttons, int holdMs)
    : m_buttons(std::move(buttons))
    , m_holdMs(holdMs)
{
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    m_timer.start();
}

ModalAnswer::~ModalAnswer() { m_timer.stop(); }

void ModalAnswer::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    // A box seen once is recorded once, and answered once its hold time is over.
    if (box->property("ostrel_answered").toBool())
        return;
    if (!box->property("ostrel_seen").isValid()) {
        box->setProperty("ostrel_seen", QDateTime::currentMSecsSinceEpoch());
        m_texts << box->text();
    }
    if (QDateTime::currentMSecsSinceEpoch() - box->property("ostrel_seen").toLongLong() < m_holdMs)
        return;
    box->setProperty("ostrel_answered", true);
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    if (!m_buttons.isEmpty())
        answer = m_buttons.size() > 1 ? m_buttons.takeFirst() : m_buttons.first();
    if (QAbstractButton* button = box->button(answer))
        button->click();
    else
        box->reject();
}
