#include "data/Log.h"

#include "commands/AnswerCheck.h"
#include "commands/Commands.h"
#include "commands/LogLine.h"
#include "commands/Login.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/LineWriter.h"
#include "core/NumberFormat.h"
#include "core/SaveFile.h"
#include "core/Settings.h"
#include "core/WholeNumber.h"
#include "data/LogPlot.h"
#include "gui/Action.h"
#include "gui/EntryBox.h"
#include "gui/MessageBox.h"
#include "gui/Placement.h"
#include "link/CredentialStore.h"
#include "link/InstrumentLink.h"
#include "link/LinkFailure.h"

#include "ui_Log.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTextBlock>
#include <cmath>
#include <limits>

namespace {
const QString& Section = Settings::LogForm;
const StoredPlace Place { Section, Settings::FormTop, Settings::FormLeft };
// The run's pace until FormCreate reads the interval box.
constexpr quint32 FirstIntervalMs = 1000;
}

TLogForm::TLogForm(InstrumentLink& link, TIniFile& settings,
    std::function<bool()> reportingLinkFailure, const SaveDialogAnswerer* saveDialogs,
    QWidget* parent)
    : FixedDialog(parent)
    , m_link(link)
    , m_settings(settings)
    , m_reportingLinkFailure(std::move(reportingLinkFailure))
    , m_saveDialogs(saveDialogs)
    , ui(std::make_unique<Ui::TLogForm>())
    , Timer1(new Timer(this, FirstIntervalMs))
    , Retry(std::chrono::milliseconds(FirstIntervalMs))
{
    setUpForm(*ui, DialogFrame::ToolOnTop);
    Timer1->setHandler([this] { Timer1Timer(); }, "Timer1Timer");
    ui->Edit1->installEventFilter(this);
    ui->Edit2->installEventFilter(this);
    onAction(ui->Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    onAction(ui->SaveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
    onAction(ui->PlotButton, &QPushButton::clicked, this, [this] { PlotButtonClick(); });
    onAction(ui->WriteFileButton, &QPushButton::clicked, this, [this] { WriteFileButtonClick(); });
    onAction(
        ui->StopWritingButton, &QPushButton::clicked, this, [this] { StopWritingButtonClick(); });
    onAction(ui->KeepGoingCheckBox, &QCheckBox::toggled, this, [this] {
        const bool on = ui->KeepGoingCheckBox->isChecked();
        // Turned off during a gap: the gap ends here and the run's own pace returns.
        if (!on)
            closeGap();
        showStatus();
        // Kept, so a restarted program does not fall back to the box that stalls a run.
        if (m_settingsRead)
            m_settings.WriteString(
                Section, Settings::KeepGoing, on ? QStringLiteral("1") : QStringLiteral("0"));
    });
    // The close button ends in reject().
    onAction(this, &QDialog::rejected, this, [this] { FormClose(); });
    runFormCreate([this] { FormCreate(); });
}

TLogForm::~TLogForm()
{
    runFormDestroy([this] { FormDestroy(); });
}

void TLogForm::FormCreate()
{
    restorePlacement(*this, m_settings, Place);
    ui->Edit1->setText(
        m_settings.ReadString(Section, Settings::Intervall, Settings::DefaultIntervall));
    ui->Edit2->setText(
        m_settings.ReadString(Section, Settings::Datapoints, Settings::DefaultDatapoints));
    ui->Memo1->clear();
    runAction([this] { Edit1KeyUp(Qt::Key_Return); });
    runAction([this] { Edit2KeyUp(Qt::Key_Return); });
    ui->KeepGoingCheckBox->setChecked(
        m_settings.ReadString(Section, Settings::KeepGoing, Settings::DefaultKeepGoing)
        == QLatin1String("1"));
    resumeKeptFile();
    m_settingsRead = true;
}

void TLogForm::resumeKeptFile()
{
    m_keptFile = m_settings.ReadString(Section, Settings::WriteFile, QString());
    ui->StopWritingButton->setEnabled(!m_keptFile.isEmpty());
    if (m_keptFile.isEmpty())
        return;
    // Appended to, never emptied: it holds the runs before this start. One that is gone is not
    // made again in its place: it was moved away, or its disk is not there.
    std::optional<QString> failed;
    auto file = std::make_unique<LineWriter>(m_keptFile, true);
    if (!QFileInfo::exists(m_keptFile))
        failed = QStringLiteral("the file is no longer there.");
    else
        failed = file->open();
    if (failed)
        m_fileTrouble = QStringLiteral("Writing \"%1\" stopped: %2").arg(m_keptFile, *failed);
    else
        m_lineFile = std::move(file);
    showStatus();
}

void TLogForm::keepFileChoice(const QString& path)
{
    m_keptFile = path;
    ui->StopWritingButton->setEnabled(!path.isEmpty());
    m_settings.WriteString(Section, Settings::WriteFile, path);
}

void TLogForm::FormDestroy() { storePlacement(*this, m_settings, Place); }

std::optional<quint32> TLogForm::intervalMs(const QString& text, QChar decimalSeparator)
{
    const std::optional<double> seconds = parseDecimal(text, decimalSeparator);
    if (!seconds)
        return std::nullopt;
    // "0.5" gives 500. An exact half goes to the even neighbour: 0.0625 s is 62.5 ms and becomes
    // 62.
    const double ms = std::nearbyint(*seconds * 1000.0); // the default rounding: half to even
    // Tested before the cast, because converting a double outside the range of quint32 is
    // undefined. The longest interval is 4294967295 ms, about 49.7 days.
    if (!std::isfinite(ms) || ms < 0 || ms > std::numeric_limits<quint32>::max())
        return std::nullopt;
    return static_cast<quint32>(ms);
}

void TLogForm::Edit1KeyUp(int key)
{
    // Silver means typed but not yet in effect, white means taken over, red means refused or not
    // stored. Only Enter goes beyond silver.
    setBoxColour(*ui->Edit1, BoxColour::Silver);
    if (!isEnterKey(key))
        return;
    const std::optional<quint32> ms = intervalMs(ui->Edit1->text(), userDecimalSeparator());
    if (!ms) {
        setBoxColour(*ui->Edit1, BoxColour::Red);
        return;
    }
    setBoxColour(*ui->Edit1, BoxColour::White);
    Retry.setInterval(std::chrono::milliseconds(*ms));
    // During a gap the back-off keeps the pace; the new interval follows the next reading.
    if (!Retry.openGap())
        Timer1->setInterval(*ms);
    // The interval is already in effect here. A failed write turns the box red but does not take
    // the interval back; it is only missing from the settings.
    try {
        m_settings.WriteString(Section, Settings::Intervall, ui->Edit1->text());
    } catch (const SettingsWriteError&) {
        setBoxColour(*ui->Edit1, BoxColour::Red);
    }
}

void TLogForm::Edit2KeyUp(int key)
{
    setBoxColour(*ui->Edit2, BoxColour::Silver);
    if (!isEnterKey(key))
        return;
    const std::optional<qint32> limit = toWholeNumber(ui->Edit2->text());
    if (!limit) {
        setBoxColour(*ui->Edit2, BoxColour::Red);
        return;
    }
    setBoxColour(*ui->Edit2, BoxColour::White);
    // Takes effect in a running log too, since the tick compares against it anew. A limit at or
    // below the points already taken ends the run at the next tick.
    DataPointLimit = *limit;
    try {
        m_settings.WriteString(Section, Settings::Datapoints, ui->Edit2->text());
    } catch (const SettingsWriteError&) {
        setBoxColour(*ui->Edit2, BoxColour::Red);
    }
}

// Enter is acted on at key release. If its press went through, the line edit would pass it on to
// the dialog, where QDialog can click a default button.
bool TLogForm::EditKeyPress(int key) { return !isEnterKey(key); }

void TLogForm::Button1Click()
{
    if (ui->Button1->text() == QLatin1String("Start")) {
        // Stopped during a gap and started again before the tick that ends it: the gap's line
        // goes to the list and the file before the list is cleared, and the back-off ends.
        closeGap();
        ui->Memo1->clear();
        PlotData.clear();
        Q_EMIT logChanged();
        ui->Button1->setText(QStringLiteral("Stop"));
        DataPointCount = 0;
        Retry.arrived();
        GapCount = 0;
        LastGapAt = {};
        m_runEnded.clear();
        Timer1->setEnabled(true);
        StartTime = Clock::current().tickCount();
        m_startedAtWallMs = Clock::current().wallMs();
        showStatus();
    } else {
        // The next tick sees the caption and ends the run.
        ui->Button1->setText(QStringLiteral("Start"));
        showStatus();
    }
}

void TLogForm::Timer1Timer()
{
    // While a link failure is being reported, a tick would only stack another box on it.
    if (m_reportingLinkFailure && m_reportingLinkFailure())
        return;
    if (DataPointCount >= DataPointLimit || ui->Button1->text() == QLatin1String("Start")) {
        Timer1->setEnabled(false);
        ui->Button1->setText(QStringLiteral("Start"));
        closeGap();
        showStatus();
        return;
    }
    ++DataPointCount;
    if (ui->KeepGoingCheckBox->isChecked()) {
        keepGoingTick();
        return;
    }
    const QByteArray folded = fetchReading(m_link).text;
    const quint32 elapsed = Clock::current().tickCount() - StartTime;
    appendLine(logLine(DataPointCount, elapsed, folded, userDecimalSeparator()));
    // The plot takes the exact seconds, not the six digits the list shows.
    PlotData.add(elapsed / 1000.0, dataFields(QString::fromLatin1(folded)));
    Q_EMIT logChanged();
}

void TLogForm::keepGoingTick()
{
    Reading reading;
    std::optional<LoginAnswer> login;
    try {
        reading = fetchReading(m_link);
        // The instrument restarted and forgot the login: the page is no reading.
        if (reading.notLoggedIn)
            login = logInAgain();
        if (login == LoginAnswer::Accepted)
            reading = fetchReading(m_link);
    } catch (const LinkFailure& failure) {
        const QString reason = linkFailureReason(failure);
        QString what = linkFailureMessage(failure.kind());
        if (!reason.isEmpty())
            what += QStringLiteral(" (") + reason + u')';
        noteFailure(Clock::current().tickCount() - StartTime, what);
        return;
    }
    if (login == LoginAnswer::Refused) {
        endAtRefusedLogin();
        return;
    }
    if (reading.notLoggedIn) {
        noteFailure(Clock::current().tickCount() - StartTime, LinkText::notLoggedIn());
        return;
    }
    // Silence or a cut answer (a connection closed before its answer) is no reading either.
    const AnswerCheck::Fault fault = AnswerCheck::httpFault(m_link.lastResponse());
    const QString where
        = QString::fromUtf8(m_link.address()) + u':' + QString::number(m_link.port());
    if (fault != AnswerCheck::Fault::None) {
        noteFailure(Clock::current().tickCount() - StartTime, AnswerCheck::faultText(fault, where));
        return;
    }
    // Nor is a server's word that it could not ask the instrument behind it.
    if (std::optional<QString> failed
        = AnswerCheck::serverFailureText(m_link.lastResponse(), where)) {
        noteFailure(Clock::current().tickCount() - StartTime, *failed);
        return;
    }
    const quint32 elapsed = Clock::current().tickCount() - StartTime;
    closeGap();
    appendLine(logLine(DataPointCount, elapsed, reading.text, userDecimalSeparator()));
    PlotData.add(elapsed / 1000.0, dataFields(QString::fromLatin1(reading.text)));
    Q_EMIT logChanged();
}

std::optional<LoginAnswer> TLogForm::logInAgain()
{
    const QString user
        = m_settings.ReadString(Settings::Ostrel, Settings::User, Settings::DefaultUser);
    const QString address = QString::fromUtf8(m_link.address());
    std::optional<QString> password = CredentialStore::lookup(address, user, m_link.port());
    if (!password)
        return std::nullopt;
    const LoginAnswer answer = logIn(m_link, user, *password);
    // Leave no copy of the password behind in this window's memory.
    password->fill(u'\0');
    return answer;
}

void TLogForm::endAtRefusedLogin()
{
    // Sending the password again would only be refused again, at every back-off step for as
    // long as the run lasts: the run ends here, and the user must log in.
    const QString refused = QStringLiteral("Login failed!\r\nUser or password might be wrong.");
    noteFailure(Clock::current().tickCount() - StartTime, refused);
    Timer1->setEnabled(false);
    ui->Button1->setText(QStringLiteral("Start"));
    closeGap();
    m_runEnded = QStringLiteral("login refused");
    showStatus();
    ShowMessage(refused);
}

void TLogForm::noteFailure(quint32 elapsedMs, const QString& what)
{
    // Asked before Retry.failed() records this failure. Only the first failure of a gap is
    // counted, timed and marked in the plot; later ones just set a new wait.
    if (!Retry.openGap()) {
        ++GapCount;
        LastGapAt = QDateTime::currentDateTime();
        // The plot's lines break here.
        PlotData.add(elapsedMs / 1000.0, {});
        Q_EMIT logChanged();
    }
    const auto wait = Retry.failed(DataPointCount, elapsedMs, what);
    Timer1->setInterval(static_cast<quint32>(wait.count()));
    showStatus();
}

void TLogForm::closeGap()
{
    const auto gap = Retry.arrived();
    if (!gap)
        return;
    appendLine(gapLine(*gap, userDecimalSeparator()));
    // The back-off is over: the run's own pace again.
    Timer1->setInterval(static_cast<quint32>(Retry.interval().count()));
    showStatus();
}

void TLogForm::appendLine(const QByteArray& latin1Line)
{
    const QString line = QString::fromLatin1(latin1Line);
    ui->Memo1->appendPlainText(line);
    if (!m_lineFile)
        return;
    m_unwritten << line;
    writeUnwritten();
}

void TLogForm::writeUnwritten()
{
    // The lines missed since writing stopped go first, in order, with this one, in one write:
    // the file then holds what the list holds, and a failed write leaves it at a whole line.
    const auto failed = m_lineFile->write(listAsText(m_unwritten));
    if (!failed) {
        m_unwritten.clear();
        if (!m_writeTrouble.isEmpty()) {
            m_writeTrouble.clear();
            showStatus();
        }
        return;
    }
    if (m_lineFile->gone()) {
        // No later line could reach it: writing ends here.
        m_fileTrouble
            = QStringLiteral("Writing \"%1\" stopped: %2").arg(m_lineFile->path(), *failed);
        m_lineFile.reset();
        m_unwritten.clear();
        m_writeTrouble.clear();
    } else {
        m_writeTrouble = *failed;
    }
    showStatus();
}

void TLogForm::showStatus()
{
    QStringList parts;
    if (ui->KeepGoingCheckBox->isChecked() || GapCount > 0) {
        parts << (GapCount == 0 ? QStringLiteral("No gaps")
                                : QStringLiteral("Gaps: %1, the last at %2")
                                      .arg(GapCount)
                                      .arg(LastGapAt.toString(QStringLiteral("HH:mm:ss"))));
        // What is true now: a Stop click ends the run at once for its user, even though the
        // tick that stops the timer comes later.
        const bool running = Timer1->enabled() && ui->Button1->text() == QLatin1String("Stop");
        if (!running)
            parts << QStringLiteral("stopped");
        else if (Retry.openGap())
            parts << QStringLiteral("trying again since %1")
                         .arg(LastGapAt.toString(QStringLiteral("HH:mm:ss")));
        else
            parts << QStringLiteral("running");
    }
    if (!m_runEnded.isEmpty())
        parts << m_runEnded;
    if (m_lineFile)
        parts << (m_writeTrouble.isEmpty()
                ? QStringLiteral("writing to %1").arg(m_lineFile->path())
                : QStringLiteral("Writing stopped: %1").arg(m_writeTrouble));
    if (!m_fileTrouble.isEmpty())
        parts << m_fileTrouble;
    ui->StatusLabel->setText(parts.join(QStringLiteral("; ")));
}

void TLogForm::WriteFileButtonClick()
{
    TSaveDialog dialog(m_saveDialogs);
    dialog.Filter = QStringLiteral("Text|*.txt");
    dialog.DefaultExt = QStringLiteral("txt");
    if (!dialog.Execute(this))
        return;
    auto file = std::make_unique<LineWriter>(dialog.FileName);
    m_fileTrouble.clear();
    // The lines so far first, in one write, so the file holds the whole list.
    const QStringList lines = listLines(*ui->Memo1);
    const auto failed = lines.isEmpty() ? file->open() : file->write(listAsText(lines));
    if (failed) {
        m_fileTrouble = QStringLiteral("Writing \"%1\" stopped: %2").arg(dialog.FileName, *failed);
        ShowMessage(QStringLiteral("Could not write \"%1\": %2").arg(dialog.FileName, *failed));
    } else {
        m_lineFile = std::move(file);
        m_unwritten.clear();
        m_writeTrouble.clear();
    }
    showStatus();
    // Whole, so the next start finds it from whatever folder it runs in.
    if (!failed)
        keepFileChoice(QFileInfo(dialog.FileName).absoluteFilePath());
}

void TLogForm::StopWritingButtonClick()
{
    const QString path = m_lineFile ? m_lineFile->path() : QString();
    const std::optional<QString> failed = m_lineFile ? m_lineFile->close() : std::nullopt;
    m_lineFile.reset();
    m_unwritten.clear();
    m_writeTrouble.clear();
    // A close that fails may have lost what was written last: that is said, not hidden.
    m_fileTrouble
        = failed ? QStringLiteral("Writing \"%1\" stopped: %2").arg(path, *failed) : QString();
    showStatus();
    keepFileChoice(QString());
}

QStringList TLogForm::listLines(const QPlainTextEdit& list)
{
    QStringList lines;
    // An empty document still has one block, which would otherwise count as one empty line.
    if (list.document()->isEmpty())
        return lines;
    for (QTextBlock block = list.document()->begin(); block.isValid(); block = block.next())
        lines << block.text().split(QChar::LineSeparator);
    return lines;
}

void TLogForm::SaveButtonClick()
{
    SaveDialog1.Filter = QStringLiteral("Text|*.txt|CSV|*.csv");
    SaveDialog1.DefaultExt = QStringLiteral("txt");
    if (!SaveDialog1.Execute(this))
        return;
    // Read after the dialog: ticks may have appended lines while it was open.
    const QStringList lines = listLines(*ui->Memo1);
    const bool csv = SaveDialog1.FilterIndex == 2;
    saveWholeFile(SaveDialog1.FileName,
        csv ? listAsCsv(lines, userDecimalSeparator(), m_startedAtWallMs) : listAsText(lines),
        QStringLiteral("the log"));
}

void TLogForm::PlotButtonClick()
{
    if (!PlotForm) {
        PlotForm = new TLogPlotForm(
            PlotData, m_settings, [this] { return m_startedAtWallMs; }, m_saveDialogs, this);
        connect(this, &TLogForm::logChanged, PlotForm, &TLogPlotForm::followData);
    }
    PlotForm->show();
    PlotForm->raise();
    PlotForm->activateWindow();
}

void TLogForm::FormClose()
{
    Q_EMIT closed();
    // Ends the run here and now, since a stopped timer brings no further tick to do it. The file
    // being written stays set for the next run.
    Timer1->setEnabled(false);
    ui->Button1->setText(QStringLiteral("Start"));
    closeGap();
}

bool TLogForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->Edit1 || watched == ui->Edit2) {
        const bool isEdit1 = watched == ui->Edit1;
        if (event->type() == QEvent::KeyPress) {
            bool passOn = true;
            runAction([&] { passOn = EditKeyPress(static_cast<QKeyEvent*>(event)->key()); });
            return !passOn;
        }
        if (event->type() == QEvent::KeyRelease) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            runAction([&] { isEdit1 ? Edit1KeyUp(key) : Edit2KeyUp(key); });
        }
    }
    return FixedDialog::eventFilter(watched, event);
}
