/*
 * Watches for modal windows from a timer, since the code that opens one blocks in its own event
 * loop, where timers still fire. Each tick of poll() looks at the active modal window, records it
 * the first time and closes it once the hold time is over. Progress is kept as properties on the
 * window itself, so it goes away with the window.
 */
#include "support/ModalAnswer.h"

#include "app/OstrelMain.h"
#include "support/WindowProbe.h"
#include "support/Windows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <gtest/gtest.h>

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
    QWidget* window = QApplication::activeModalWidget();
    if (!window || !window->isVisible())
        return;
    // A window seen once is recorded once, and answered once its hold time is over.
    if (window->property("ostrel_answered").toBool())
        return;
    auto* box = qobject_cast<QMessageBox*>(window);
    if (!window->property("ostrel_seen").isValid()) {
        window->setProperty("ostrel_seen", QDateTime::currentMSecsSinceEpoch());
        Meeting meeting;
        meeting.kind = QString::fromLatin1(window->metaObject()->className());
        meeting.text = box ? box->text() : window->windowTitle();
        if (auto* fileDialog = qobject_cast<QFileDialog*>(window))
            meeting.nameFilters = fileDialog->nameFilters();
        // Null when no override cursor is set.
        const QCursor* pointer = QApplication::overrideCursor();
        meeting.waitCursor = pointer && pointer->shape() == Qt::WaitCursor;
        // Boxes open while the program object is still being made, so the link is the one
        // the main window holds.
        meeting.busy = MainForm && WindowProbe::link(*MainForm).busy();
        m_meetings.push_back(meeting);
        if (box)
            m_texts << box->text();
        else if (!m_dialogsExpected)
            ADD_FAILURE() << "an unexpected modal window: " << meeting.kind.toStdString() << " \""
                          << meeting.text.toStdString() << '"';
    }
    // With a hold time of 0 the window is recorded and answered in the same tick.
    if (QDateTime::currentMSecsSinceEpoch() - window->property("ostrel_seen").toLongLong()
        < m_holdMs)
        return;
    // Marked before it is closed, so a window still visible at a later tick is not answered twice.
    window->setProperty("ostrel_answered", true);
    if (!box) {
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->reject();
        else
            window->close();
        return;
    }
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    // The last button stays in the list: with Yes, No the first box gets Yes and every later one
    // No.
    if (!m_buttons.isEmpty())
        answer = m_buttons.size() > 1 ? m_buttons.takeFirst() : m_buttons.first();
    // A box without the scripted button is rejected, so it does not stay open.
    if (QAbstractButton* button = box->button(answer))
        button->click();
    else
        box->reject();
}
