#pragma once

#include <QDialog>
#include <memory>

class QLineEdit;
namespace Ui {
class TAutoRefreshForm;
}

// The auto refresh window: owns the mode (Screen, Channels, Off), attaches RefreshTimer's
// tick handler and sets its interval. The mode and both intervals persist in the settings.
class TAutoRefreshForm : public QDialog
{
    Q_OBJECT
public:
    enum class Mode { Screen, Channels, Off };

    explicit TAutoRefreshForm(QWidget* parent = nullptr);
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
