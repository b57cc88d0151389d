#pragma once

#include <QDialog>
#include <functional>
#include <memory>

class QLineEdit;
class TIniFile;
class Timer;
namespace Ui {
class TAutoRefreshForm;
}

// What a refresh tick runs, and what the screen area shows once channel readouts are chosen.
struct RefreshHandlers
{
    std::function<void()> screen; // ScreenRefreshTimerEvent
    std::function<void()> channels; // ChannelRefreshTimerEvent
    std::function<void()> fillScreenArea; // FillScreenArea
};

// The auto refresh window: owns the mode (Screen, Channels, Off), attaches the refresh timer's
// tick handler and sets its interval. The mode and both intervals persist in the settings.
class TAutoRefreshForm : public QDialog
{
    Q_OBJECT
    // Given by the main sequence; all outlive the window.
    TIniFile& m_settings;
    Timer& m_refreshTimer;
    RefreshHandlers m_handlers;

public:
    enum class Mode { Screen, Channels, Off };

    TAutoRefreshForm(TIniFile& settings, Timer& refreshTimer, RefreshHandlers handlers,
        QWidget* parent = nullptr);
    ~TAutoRefreshForm() override;

    void RadioButtonClick();
    void ScreenTimeEditKeyDown(int key);
    void ChannelTimeEditKeyDown(int key);
    // Returns false when the typed character is to be swallowed (Enter, so nothing beeps).
    bool MyKeyPress(int key);
    void CloseButtonClick();
    // The one way other code switches auto refresh off: RefreshTimer always ends stopped,
    // and the mode is stored when it changes.
    void SelectOff();
    Mode mode() const;

    std::unique_ptr<Ui::TAutoRefreshForm> ui;

protected:
    // A plain window: Escape does nothing (a dialog would hide).
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void intervalKeyDown(QLineEdit& box, Mode boxMode, const QString& key, int virtualKey);
};
