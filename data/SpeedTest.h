#pragma once

#include "core/AutoRefreshControl.h"
#include "gui/FixedDialog.h"

#include <QString>
#include <functional>
#include <memory>

class InstrumentLink;
class TIniFile;

namespace Ui {
class TSpeedTestForm;
}

// The figures a speed test shows.
struct SpeedFigures
{
    QString size; // "Size: <bytes>"
    QString elapsed; // "Time/Picture: <seconds per picture> s"
    QString speed; // "Speed: <kB/s> kB/s"; empty when no time passed (the label keeps its text)
};
SpeedFigures speedFigures(
    qint64 byteTotal, quint32 elapsedMs, qint32 count, QChar decimalSeparator);

// A speed test window: fetches the display picture a chosen number of times and shows
// the byte total, the time per picture and the rate. While it is shown, the main window
// is disabled and auto refresh is paused.
class TSpeedTestForm : public FixedDialog
{
    Q_OBJECT
    // Given by the main sequence; all outlive the window.
    InstrumentLink& m_link;
    TIniFile& m_settings;
    QWidget& m_mainWindow;
    AutoRefreshControl& m_autoRefresh;
    // How auto refresh was when this window paused it.
    AutoRefreshControl::Pause m_paused;

public:
    TSpeedTestForm(InstrumentLink& link, TIniFile& settings, QWidget& mainWindow,
        AutoRefreshControl& autoRefresh, QWidget* parent = nullptr);
    ~TSpeedTestForm() override;

private:
    void TestButtonClick();
    std::unique_ptr<Ui::TSpeedTestForm> ui;
    void FormCreate();
    void FormClose();
    void FormDestroy();
    void stepCount(int delta);
};
