#pragma once

#include "commands/LogTable.h"
#include "commands/Login.h"
#include "commands/ReadingRetry.h"
#include "core/Timer.h"
#include "gui/FixedDialog.h"
#include "gui/SaveDialog.h"

#include <QDateTime>
#include <functional>
#include <memory>
#include <optional>

class InstrumentLink;
class LineWriter;
class QLineEdit;
class TIniFile;
class QPlainTextEdit;
class TLogPlotForm;
namespace Ui {
class TLogForm;
}

// The logging window: on each tick of Timer1 it fetches the lock-in data file and appends
// one line (point number, seconds since Start, folded body) to the list, until the limit.
class TLogForm : public FixedDialog
{
    Q_OBJECT
    // Given by the main sequence; both outlive the window.
    InstrumentLink& m_link;
    TIniFile& m_settings;
    // True while a link failure is being reported: a tick then waits.
    std::function<bool()> m_reportingLinkFailure;
    // Answers the save dialogs of this window and its plot; nullptr: their windows open.
    const SaveDialogAnswerer* m_saveDialogs;

public:
    TLogForm(InstrumentLink& link, TIniFile& settings, std::function<bool()> reportingLinkFailure,
        const SaveDialogAnswerer* saveDialogs, QWidget* parent = nullptr);
    ~TLogForm() override;

    // The run's tick: the main sequence stops it for good at the end; tests and benchmarks
    // read and pace it.
    Timer& tickTimer() const { return *Timer1; }
    // The points this run is to take, and has taken so far.
    qint64 pointLimit() const { return DataPointLimit; }
    qint64 pointCount() const { return DataPointCount; }
    // The plot window, nullptr before the first Plot click.
    TLogPlotForm* plotForm() const { return PlotForm; }

    // The list's lines as it shows them.
    static QStringList listLines(const QPlainTextEdit& list);

    // Interval box text -> whole milliseconds (half to even); nullopt when it does not parse.
    static std::optional<quint32> intervalMs(const QString& text, QChar decimalSeparator);

Q_SIGNALS:
    // The window was closed: the main window takes input again.
    void closed();
    // A line was appended or the list cleared at Start: PlotData changed.
    void logChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tests and benchmarks force a tick through this probe.
    friend class WindowProbe;

    std::unique_ptr<Ui::TLogForm> ui;

    // The handlers of the window's controls and its timer, called from this window only.
    void Button1Click();
    void Edit1KeyUp(int key);
    void Edit2KeyUp(int key);
    // Returns false when the typed character is to be dropped (Enter).
    bool EditKeyPress(int key);
    void Timer1Timer();
    // Saves the list as shown, or as CSV when that file type is chosen.
    void SaveButtonClick();
    // Shows the plot of this run's readings.
    void PlotButtonClick();
    // Chooses a file that gets the list's lines so far and then every line as it arrives.
    void WriteFileButtonClick();
    // Ends writing to the chosen file, and forgets the choice for the next start.
    void StopWritingButtonClick();
    Timer* Timer1 = nullptr;
    qint64 DataPointLimit = 0;
    qint64 DataPointCount = 0;
    quint32 StartTime = 0;
    // The run's start on the wall clock, for the CSV's time column; none before a run.
    std::optional<qint64> m_startedAtWallMs;
    // The readings of the current run, as the plot shows them; cleared at Start.
    LogPlotData PlotData;
    TSaveDialog SaveDialog1 { m_saveDialogs };
    // Created by the first Plot click; a child, so it goes with this window.
    TLogPlotForm* PlotForm = nullptr;
    // With "Keep going after link failures": the pace and the open gap of the run.
    ReadingRetry Retry;
    // Gaps of this run so far (counted when they open) and when the last one began.
    int GapCount = 0;
    QDateTime LastGapAt;

    // The tick with "Keep going after link failures" on: a failed reading becomes a gap.
    void keepGoingTick();
    // A refusal page: logs in again with the password held for this address and user;
    // nullopt when none is held.
    std::optional<LoginAnswer> logInAgain();
    // The login was refused: the run ends, and the user is told.
    void endAtRefusedLogin();
    void noteFailure(quint32 elapsedMs, const QString& what);
    // Ends the run's open gap with its line, if there is one.
    void closeGap();
    // Appends one line to the list and to the file being written.
    void appendLine(const QByteArray& latin1Line);
    // Writes the lines the file has not got yet; on a failure they wait for the next line.
    void writeUnwritten();
    void showStatus();
    void FormCreate();
    void FormClose();
    void FormDestroy();

    // At start-up: the file chosen before, appended to from here on; a file that is no longer
    // there or cannot be written is said in the status line.
    void resumeKeptFile();
    // The kept choice in the settings file, and Stop writing's state to match.
    void keepFileChoice(const QString& path);

    std::unique_ptr<LineWriter> m_lineFile;
    QString m_keptFile; // the file chosen, kept for the next start; empty for none
    QString m_fileTrouble; // why writing the file ended, for the status line
    // Lines of the list the file has not got (a full disk); tried again with each new line.
    QStringList m_unwritten;
    QString m_writeTrouble; // why the last write to the file failed, while lines wait
    QString m_runEnded; // why the run ended before its limit, until the next Start
    bool m_settingsRead = false; // the kept choices are in the boxes: a change is the user's
};
