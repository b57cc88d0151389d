#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <vector>

// Answers the modal windows that an action opens. Every message box that appears while this
// object lives is recorded and closed with the next button of the script (OK, or the last
// scripted button once the script runs out). Any other modal window (a file dialog, say) is
// recorded and closed too, so that it cannot hang a test; unless the test said it expects
// one, meeting it fails the test at once.
class ModalAnswer
{
public:
    // One modal window met, and the program's state at that moment.
    struct Meeting
    {
        QString kind; // class name: "QMessageBox", "QFileDialog"...
        QString text; // a box's text; another window's title
        QStringList nameFilters; // a file dialog's filters, as it got them
        bool waitCursor = false; // the hourglass was showing over it
        bool busy = false; // the main window's Busy was set
    };

    // `holdMs`: how long each window stays open before it is answered.
    explicit ModalAnswer(QList<QMessageBox::StandardButton> buttons = {}, int holdMs = 0);
    ~ModalAnswer();
    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;

    // Other modal windows than message boxes are part of the test: recorded and cancelled.
    void expectDialogs() { m_dialogsExpected = true; }

    // Texts of the message boxes seen so far, in order.
    const QStringList& texts() const { return m_texts; }
    int count() const { return static_cast<int>(m_texts.size()); }
    // Every modal window seen so far, message boxes and others, in order.
    const std::vector<Meeting>& meetings() const { return m_meetings; }

private:
    void poll();

    QList<QMessageBox::StandardButton> m_buttons;
    int m_holdMs = 0;
    bool m_dialogsExpected = false;
    QStringList m_texts;
    std::vector<Meeting> m_meetings;
    QTimer m_timer;
};
