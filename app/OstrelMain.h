#pragma once

#include "commands/KeyCodes.h"
#include "core/AutoRefreshControl.h"
#include "core/Timer.h"
#include "gui/SaveDialog.h"
#include "link/ClientSocket.h"
#include "link/InstrumentLink.h"
#include "link/LinkFailure.h"
#include "views/ScreenState.h"

#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <memory>
#include <vector>

class FullScreenView;
class JpegPicture;
class ScreenRecording;
class QAction;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;
class QWheelEvent;
class ScreenView;
class TIniFile;
class TSpeedTestForm;
namespace Ui {
class TMainForm;
}

// The main window: the drawn front panel, the menus, the link to the instrument and the
// screen area it hosts (ScreenView: the display picture and the channel readout).
class TMainForm : public QMainWindow, private LinkReporter
{
    Q_OBJECT
public:
    // All four outlive the window; `saveDialogs` answers its save dialogs (nullptr: their
    // windows open).
    TMainForm(InstrumentLink& link, TIniFile& settings, AutoRefreshControl& autoRefresh,
        const SaveDialogAnswerer* saveDialogs, QWidget* parent = nullptr);
    ~TMainForm() override;

    // What the main sequence wires: the two refreshes auto refresh runs, the white fill the
    // auto refresh window asks for, and whether a link failure's box is open (a logging tick
    // then waits).
    void ScreenRefreshTimerEvent();
    void ChannelRefreshTimerEvent();
    // Fills the screen area white (channel mode), hiding the labels until the area's next paint.
    void FillScreenArea();
    // True while ClientSocketError's message box is open.
    bool reportingLinkFailure() const { return m_reportingLinkFailure; }

Q_SIGNALS:
    // The menu asks for another window; the main sequence, which owns them, opens it.
    void autoRefreshWindowWanted();
    void loggingWindowWanted();
    void loginWindowWanted();
    void aboutBoxWanted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Tests and benchmarks look at what no control shows through this probe.
    friend class WindowProbe;

    std::unique_ptr<Ui::TMainForm> ui;

    // The client area below the menu bar, and the drawn panel's pictures in it.
    static constexpr QSize ClientSize { 692, 374 };
    static constexpr QPoint BackPosition { 382, 314 };
    static constexpr QPoint BarPosition { 420, 0 };

    // The handlers of the panel, the menus and the link, called from this window only.
    // --- link ---
    void ClientSocketError(LinkKind kind);

    // --- keys ---
    bool SendKey(char code);
    void SpeedButtonClick(QToolButton* sender);
    void KnobPopupClick(QAction* item);
    // Filters one typed character: returns the character to let through, or '\0' to swallow.
    char ValueEditKeyPress(char key);
    void SendButtonClick();
    // View > Send Command: shows or hides the value box and its Send button.
    void SendCommand1Click();

    // --- views ---
    void RefreshScreenClick();
    // File > Screen: saves the last display picture through the save dialog.
    void Screeenjpg1Click();
    // View > Refresh Time: shows or hides the time the last refresh took.
    void RefreshTime1Click();
    void RefreshChannelsClick();
    void AutoRefreshClick();

    // --- data ---
    // File > Spectra: downloads the spectra data file, saved through the save dialog.
    void Specrtaasdat1Click();
    // File > Oszi: downloads the oscilloscope data file and saves it through the save dialog.
    void Oszasdat1Click();
    // Ostrel > Log Data: switches auto refresh off and opens the logging window.
    void LogData1Click();
    // Ostrel > TestSpeed (the action estSpeed1): opens another speed test window.
    void TestSpeedClick();

    // --- shell ---
    void AuthenticateClick();
    void About1Click();
    void Exit1Click();

    // --- the picture in one key, and the full-size mirror ---
    // The last picture onto the clipboard, at full size (and as the JPEG bytes received).
    void CopyScreen1Click();
    // The last picture's bytes into a new file without a dialog; says where in the window.
    void QuickSaveScreen1Click();
    // Opens the full-size mirror, showing the last picture at once.
    void FullSizeScreen1Click();
    // File > Record Screen... asks for a file and records into it; the same item, then
    // "Stop Recording", ends the recording.
    void RecordScreen1Click();

    // What the link asks the main window to show: a box each, while the link is still busy.
    void notLoggedIn() override;
    void stayedBusy() override;
    // Auto refresh off before a failure's box opens.
    void switchAutoRefreshOff();

    // The link, and the auto refresh timer under the name the main window's code uses.
    InstrumentLink& Link;
    Timer* RefreshTimer = nullptr;
    TSaveDialog SaveDialog1;
    QMenu* KnobPopupMenu = nullptr;
    // The knob's popup menu items: N1 "Plus" and N2 "Minus", the direction a click turns.
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;
    // Every speed test window made during the run, oldest first; destroyed newest first
    // after the main window's own destroy handler.
    std::vector<std::unique_ptr<TSpeedTestForm>> SpeedTestForms;
    QPixmap BarBitmap;
    QPixmap BackBitmap;
    // The last loaded display picture and the body it came from; released by FormDestroy.
    std::unique_ptr<JpegPicture> ScreenImage;
    std::unique_ptr<QByteArray> ScreenStream;
    // Tells where the last quick save went, or why it failed; hides itself after a while.
    QLabel* QuickSaveLabel = nullptr;
    TIniFile& m_settings;
    AutoRefreshControl& m_autoRefresh;

    void FormCreate();
    void FormDestroy();
    void FormPaint();
    void bindControls();
    // The panel from the keyboard and the wheel, and its names for assistive tools.
    void bindPanelKeyboard();
    bool panelWheel(QWheelEvent* event);
    // One knob step in `step`'s direction ('+' or '-'), whatever direction the knob shows.
    void turnKnob(char step);

    // The screen mirror and the channel readout, on this window's controls; made with them.
    std::unique_ptr<ScreenView> m_screenView;
    char m_knobCode = KeyCode::KnobPlus;
    bool m_reportingLinkFailure = false;
    int m_knobWheelRemainder = 0;

    void bindPictureExtras();
    void showQuickSaveStatus(const QString& text, bool failed);
    // Hands the last picture to the full-size mirror when it is open.
    void feedFullScreenView();
    QTimer* m_quickSaveLabelTimer = nullptr;

    // --- the recording of what the window gets ---
    void bindRecording();
    void startRecording();
    // Ends the recording (under the wait cursor: it waits for the disk); throws RecordError
    // when it lost something. Nothing when none runs.
    void stopRecording();
    // Each event the window gets goes into the recording; a failed write ends it and says so.
    template <typename Event> void record(Event&& event);
    void recordKey(const QString& text);
    void showRecordingStatus();
    void showRecordingFailure(const QString& path, const QString& text);
    std::unique_ptr<ScreenRecording> m_recording;
    // Its own dialog: the name offered next by the picture and data file saves stays theirs.
    TSaveDialog RecordDialog;
    // "Recording to NAME - N pictures" while it records; why it stopped after a failure.
    QLabel* RecordingLabel = nullptr;
    // Why the last recording stopped early, while the status line still says so.
    QString m_recordingFailure;
    // Where the last picture saved through the dialog went: the quick save's folder.
    QString m_lastPictureFolder;
    std::unique_ptr<FullScreenView> m_fullScreenView;
};
