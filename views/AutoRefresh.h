#pragma once

#include "core/AutoRefreshControl.h"
#include "gui/FixedDialog.h"

#include <functional>
#include <memory>

class QLineEdit;
class TIniFile;
namespace Ui {
class TAutoRefreshForm;
}

// The auto refresh window: the user's choice of mode (Screen, Channels, Off) for the auto
// refresh it is given, and the refresh timer's interval. The mode and both intervals persist
// in the settings. A request for "Off" from elsewhere selects its Off choice.
class TAutoRefreshForm : public FixedDialog
{
    Q_OBJECT
    // Given by the main sequence; all outlive the window.
    TIniFile& m_settings;
    AutoRefreshControl& m_autoRefresh;
    // FillScreenArea of the main window: the channel readouts are chosen.
    std::function<void()> m_fillScreenArea;

public:
    using Mode = AutoRefreshControl::Mode;

    TAutoRefreshForm(TIniFile& settings, AutoRefreshControl& autoRefresh,
        std::function<void()> fillScreenArea, QWidget* parent = nullptr);
    ~TAutoRefreshForm() override;

    Mode mode() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::TAutoRefreshForm> ui;
    // The handlers of the window's controls, and the answer to AutoRefreshControl's request
    // for "Off"; called from this window only.
    void RadioButtonClick();
    void ScreenTimeEditKeyDown(int key);
    void ChannelTimeEditKeyDown(int key);
    // Returns false when the typed character is to be swallowed (Enter, so nothing beeps).
    bool MyKeyPress(int key);
    void CloseButtonClick();
    // Selects "Off" (what AutoRefreshControl::selectOff asks for): RefreshTimer always ends
    // stopped, and the mode is stored when it changes.
    void SelectOff();
    void FormCreate();
    void FormDestroy();
    void intervalKeyDown(QLineEdit& box, Mode boxMode, const QString& key, int virtualKey);
};
