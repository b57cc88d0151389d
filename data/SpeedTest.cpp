/*
 * Times the fetching of pictures over the instrument link and shows size, time per picture and
 * transfer speed in a small dialog. While the dialog is open the main window is disabled and auto
 * refresh is paused; rejecting the dialog undoes both. A test run reads the count, sends a key,
 * fetches the pictures and hands bytes and milliseconds to speedFigures, which only builds texts
 * and touches no widget. The window position is restored on creation and stored on destruction.
 */
#include "data/SpeedTest.h"

#include "commands/Commands.h"
#include "core/Clock.h"
#include "core/IniFile.h"
#include "core/NumberFormat.h"
#include "core/Settings.h"
#include "core/WholeNumber.h"
#include "gui/Action.h"
#include "gui/MessageBox.h"
#include "gui/Placement.h"
#include "gui/WaitCursor.h"
#include "link/InstrumentLink.h"
#include "link/LinkFailure.h"

#include "ui_SpeedTest.h"

#include <QScopeGuard>

namespace {
const StoredPlace Place { Settings::GUI, Settings::SpeedTestTop, Settings::SpeedTestLeft };
// The up-down arrows' range and where they start when the box holds no number.
constexpr qint32 FewestPictures = 1;
constexpr qint32 MostPictures = 30;
constexpr qint32 ArrowsStartAt = 10;
}

// Worked example: 50000 bytes in 2000 ms for 4 pictures give 0.5 s per picture and 25 kB/s.
SpeedFigures speedFigures(qint64 byteTotal, quint32 elapsedMs, qint32 count, QChar decimalSeparator)
{
    SpeedFigures figures;
    figures.size = QStringLiteral("Size: ") + QString::number(byteTotal);
    // No picture was asked for: no time per picture either, and nothing divided by zero.
    const double perPicture = count > 0 ? elapsedMs / static_cast<double>(count) / 1000.0 : 0.0;
    figures.elapsed = QStringLiteral("Time/Picture: ")
        + formatGeneral(perPicture, 4, decimalSeparator) + QStringLiteral(" s");
    // Bytes per millisecond equal kB/s with 1000 bytes to the kB, so no factor is needed. With no
    // elapsed time the speed stays empty, which the caller tests for.
    if (elapsedMs > 0)
        figures.speed = QStringLiteral("Speed: ")
            + formatGeneral(static_cast<double>(byteTotal) / elapsedMs, 6, decimalSeparator)
            + QStringLiteral(" kB/s");
    return figures;
}

TSpeedTestForm::TSpeedTestForm(InstrumentLink& link, TIniFile& settings, QWidget& mainWindow,
    AutoRefreshControl& autoRefresh, QWidget* parent)
    : FixedDialog(parent)
    , m_link(link)
    , m_settings(settings)
    , m_mainWindow(mainWindow)
    , m_autoRefresh(autoRefresh)
    , ui(std::make_unique<Ui::TSpeedTestForm>())
{
    setUpForm(*ui, DialogFrame::ToolOnTop);
    onAction(ui->TestButton, &QPushButton::clicked, this, [this] { TestButtonClick(); });
    connect(ui->UpButton, &QToolButton::clicked, this, [this] { stepCount(+1); });
    connect(ui->DownButton, &QToolButton::clicked, this, [this] { stepCount(-1); });
    onAction(this, &QDialog::rejected, this, [this] { FormClose(); });
    runFormCreate([this] { FormCreate(); });
}

TSpeedTestForm::~TSpeedTestForm()
{
    // Runs in the destructor's body, while the members and the widget still exist, so the position
    // can be read.
    runFormDestroy([this] { FormDestroy(); });
}

void TSpeedTestForm::FormCreate()
{
    restorePlacement(*this, m_settings, Place);
    m_mainWindow.setEnabled(false);
    show();
    // Kept so that FormClose can hand it back to resume.
    m_paused = m_autoRefresh.pause();
}

void TSpeedTestForm::FormClose()
{
    m_autoRefresh.resume(m_paused);
    m_mainWindow.setEnabled(true);
}

void TSpeedTestForm::FormDestroy() { storePlacement(*this, m_settings, Place); }

void TSpeedTestForm::stepCount(int delta)
{
    // The arrows keep to their range without wrapping; a typed count is used as typed.
    const std::optional<qint32> current = toWholeNumber(ui->NumEdit->text());
    // An empty box gives 11 or 9; a typed 50 becomes 30 with either arrow.
    const qint32 next
        = std::clamp(current.value_or(ArrowsStartAt) + delta, FewestPictures, MostPictures);
    ui->NumEdit->setText(QString::number(next));
}

void TSpeedTestForm::TestButtonClick()
{
    // On every road out, early ends included, the window and its button come back and the
    // pointer is restored.
    const auto enableAgain = qScopeGuard([this] {
        setEnabled(true);
        ui->TestButton->setEnabled(true);
    });
    setEnabled(false);
    ui->TestButton->setEnabled(false);
    WaitCursor waitCursor;

    Clock& clock = Clock::current();
    // Taken before the key is sent, so the key's own time counts too.
    const quint32 start = clock.tickCount();
    const qint32 count = StrToInt(ui->NumEdit->text());
    if (!m_link.SendKey('S'))
        return;
    const PictureRun run = fetchPictures(m_link, count);
    if (run.notLoggedIn)
        ShowMessage(LinkText::notLoggedIn());
    // Unsigned subtraction stays right when the tick counter wraps once: from 4294967290 to 10 is
    // 16 ms.
    const quint32 elapsed = clock.tickCount() - start;
    const SpeedFigures figures = speedFigures(run.bytes, elapsed, count, userDecimalSeparator());
    ui->SizeLabel->setText(figures.size);
    ui->SizeLabel->adjustSize();
    ui->ElapsedLabel->setText(figures.elapsed);
    ui->ElapsedLabel->adjustSize();
    // Without a speed the label keeps its earlier text.
    if (!figures.speed.isEmpty()) {
        ui->SpeedLabel->setText(figures.speed);
        ui->SpeedLabel->adjustSize();
    }
}
