#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>

// Answers the modal boxes that an action opens: every box that appears while this object
// lives is recorded (its text) and closed with the next button of the script (OK, or the
// last scripted button once the script runs out).
class ModalAnswer
{
public:
    // `holdMs`: how long each box stays open before it is answered.
    explicit ModalAnswer(QList<QMessageBox::StandardButton> buttons = {}, int holdMs = 0);
    ~ModalAnswer();
    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;

    // Texts of the boxes seen so far, in order.
    const QStringList& texts() const { return m_texts; }
    int count() const { return static_cast<int>(m_texts.size()); }

private:
    void poll();

    QList<QMessageBox::StandardButton> m_buttons;
    int m_holdMs = 0;
    QStringList m_texts;
    QTimer m_timer;
};
