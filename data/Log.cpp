#include "data/Log.h"

#include "commands/Commands.h"
#include "commands/LogLine.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/NumberFormat.h"
#include "core/SaveFile.h"
#include "core/Settings.h"
#include "core/WholeNumber.h"
#include "data/LogPlot.h"
#include "gui/Action.h"
#include "gui/EntryBox.h"
#include "gui/Placement.h"
#include "link/InstrumentLink.h"

#include "ui_Log.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <cmath>
#include <limits>

namespace {
const QString& Section = Settings::LogForm;
}

TLogForm::TLogForm(InstrumentLink& link, TIniFile& settings,
    std::function<bool()> reportingLinkFailure, QWidget* parent)
    : QDialog(parent)
    , m_link(link)
    , m_settings(settings)
    , m_reportingLinkFailure(std::move(reportingLinkFailure))
    , ui(std::make_unique<Ui::TLogForm>())
    , Timer1(new Timer(this, 1000))
{
    ui->setupUi(this);
    setFixedSize(size());
    setModal(false);
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    Timer1->setHandler([this] { Timer1Timer(); }, "Timer1Timer");
    ui->Edit1->installEventFilter(this);
    ui->Edit2->installEventFilter(this);
    onAction(ui->Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    onAction(ui->SaveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
    onAction(ui->PlotButton, &QPushButton::clicked, this, [this] { PlotButtonClick(); });
    // The close button ends in reject().
    onAction(this, &QDialog::rejected, this, [this] { FormClose(); });
    runAction([this] { FormCreate(); });
}

TLogForm::~TLogForm()
{
    runAction([this] { FormDestroy(); });
}

void TLogForm::FormCreate()
{
    restorePlacement(*this, m_settings, Section, Settings::FormTop, Settings::FormLeft);
    ui->Edit1->setText(
        m_settings.ReadString(Section, Settings::Intervall, Settings::DefaultIntervall));
    ui->Edit2->setText(
        m_settings.ReadString(Section, Settings::Datapoints, Settings::DefaultDatapoints));
    ui->Memo1->clear();
    runAction([this] { Edit1KeyUp(Qt::Key_Return); });
    runAction([this] { Edit2KeyUp(Qt::Key_Return); });
}

void TLogForm::FormDestroy()
{
    storePlacement(*this, m_settings, Section, Settings::FormTop, Settings::FormLeft);
}

std::optional<quint32> TLogForm::intervalMs(const QString& text, QChar decimalSeparator)
{
    const std::optional<double> seconds = parseDecimal(text, decimalSeparator);
    if (!seconds)
        return std::nullopt;
    const double ms = std::nearbyint(*seconds * 1000.0); // the default rounding: half to even
    if (!std::isfinite(ms) || ms < 0 || ms > std::numeric_limits<quint32>::max())
        return std::nullopt;
    return static_cast<quint32>(ms);
}

void TLogForm::Edit1KeyUp(int key)
{
    setBoxColour(*ui->Edit1, BoxColour::Silver);
    if (!isEnterKey(key))
        return;
    const std::optional<quint32> ms = intervalMs(ui->Edit1->text(), userDecimalSeparator());
    if (!ms) {
        setBoxColour(*ui->Edit1, BoxColour::Red);
        return;
    }
    setBoxColour(*ui->Edit1, BoxColour::White);
    Timer1->setInterval(*ms);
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
    DataPointLimit = *limit;
    try {
        m_settings.WriteString(Section, Settings::Datapoints, ui->Edit2->text());
    } catch (const SettingsWriteError&) {
        setBoxColour(*ui->Edit2, BoxColour::Red);
    }
}

bool TLogForm::EditKeyPress(int key) { return !isEnterKey(key); }

void TLogForm::Button1Click()
{
    if (ui->Button1->text() == QLatin1String("Start")) {
        ui->Memo1->clear();
        PlotData.clear();
        Q_EMIT logChanged();
        ui->Button1->setText(QStringLiteral("Stop"));
        DataPointCount = 0;
        Timer1->setEnabled(true);
        StartTime = Clock::current().tickCount();
    } else {
        // The next tick sees the caption and ends the run.
        ui->Button1->setText(QStringLiteral("Start"));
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
        return;
    }
    ++DataPointCount;
    const QByteArray folded = fetchReading(m_link).text;
    const quint32 elapsed = Clock::current().tickCount() - StartTime;
    ui->Memo1->appendPlainText(
        QString::fromLatin1(logLine(DataPointCount, elapsed, folded, userDecimalSeparator())));
    // The plot takes the exact seconds, not the six digits the list shows.
    PlotData.add(elapsed / 1000.0, dataFields(QString::fromLatin1(folded)));
    Q_EMIT logChanged();
}

QStringList TLogForm::listLines(const QPlainTextEdit& list)
{
    QStringList lines;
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
        csv ? listAsCsv(lines, userDecimalSeparator()) : listAsText(lines),
        QStringLiteral("the log"));
}

void TLogForm::PlotButtonClick()
{
    if (!PlotForm) {
        PlotForm = new TLogPlotForm(PlotData, this);
        connect(this, &TLogForm::logChanged, PlotForm, &TLogPlotForm::followData);
    }
    PlotForm->show();
    PlotForm->raise();
    PlotForm->activateWindow();
}

void TLogForm::FormClose()
{
    Q_EMIT closed();
    Timer1->setEnabled(false);
    ui->Button1->setText(QStringLiteral("Start"));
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
    return QDialog::eventFilter(watched, event);
}

void TLogForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}
