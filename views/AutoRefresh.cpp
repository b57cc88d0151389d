/*
 * Turns the user's choice of Screen, Channels or Off into the state of a shared refresh timer, and
 * keeps that choice and both intervals in the settings. Selecting a radio button leads to
 * RadioButtonClick, which sets the mode, what is refreshed, the interval and whether the timer
 * runs. Keys typed in the interval boxes pass through eventFilter first, and Enter there applies
 * and stores the number. Restoring the stored choice at start goes through the same radio button
 * handler, so the signals are connected before FormCreate runs.
 */
#include "views/AutoRefresh.h"

#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/Settings.h"
#include "core/Timer.h"
#include "core/WholeNumber.h"
#include "gui/Action.h"
#include "gui/EntryBox.h"
#include "gui/Placement.h"

#include "ui_AutoRefresh.h"

#include <QKeyEvent>

namespace {
const QString& Section = Settings::GUI;
const StoredPlace Place { Section, Settings::AutoRefTop, Settings::AutoRefLeft };
}

TAutoRefreshForm::TAutoRefreshForm(TIniFile& settings, AutoRefreshControl& autoRefresh,
    std::function<void()> fillScreenArea, QWidget* parent)
    : FixedDialog(parent)
    , m_settings(settings)
    , m_autoRefresh(autoRefresh)
    , m_fillScreenArea(std::move(fillScreenArea))
    , ui(std::make_unique<Ui::TAutoRefreshForm>())
{
    setUpForm(*ui, DialogFrame::ToolOnTop);
    for (QRadioButton* button : { ui->RadioButton1, ui->RadioButton2, ui->RadioButton3 }) {
        // Only a button that becomes selected runs the handler.
        connect(button, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                runAction([this] { RadioButtonClick(); });
        });
    }
    ui->ScreenTimeEdit->installEventFilter(this);
    ui->ChannelTimeEdit->installEventFilter(this);
    onAction(ui->Button1, &QPushButton::clicked, this, [this] { CloseButtonClick(); });
    connect(&m_autoRefresh, &AutoRefreshControl::offRequested, this, [this] { SelectOff(); });
    // Comes last: it fills the boxes and checks a button, which needs the controls built and their
    // handlers connected.
    runFormCreate([this] { FormCreate(); });
}

TAutoRefreshForm::~TAutoRefreshForm()
{
    // Runs in the destructor body, while ui and the references it uses are still alive.
    runFormDestroy([this] { FormDestroy(); });
}

void TAutoRefreshForm::FormCreate()
{
    restorePlacement(*this, m_settings, Place);
    // Both boxes are filled before a button is checked, because checking one can run
    // RadioButtonClick, which reads its interval from the box.
    ui->ScreenTimeEdit->setText(QString::number(
        m_settings.ReadInteger(Section, Settings::RefreshRate, Settings::DefaultRefreshRate)));
    ui->ChannelTimeEdit->setText(QString::number(m_settings.ReadInteger(
        Section, Settings::RefreshRateChannel, Settings::DefaultRefreshRateChannel)));
    const QString stored
        = m_settings.ReadString(Section, Settings::AutoRefresh, Settings::DefaultAutoRefresh);
    // The comparison is exact, so any text other than "Screen" or "Channels" selects Off.
    if (stored == QLatin1String("Screen"))
        ui->RadioButton1->setChecked(true);
    else if (stored == QLatin1String("Channels"))
        ui->RadioButton2->setChecked(true);
    else
        ui->RadioButton3->setChecked(true);
}

void TAutoRefreshForm::FormDestroy() { storePlacement(*this, m_settings, Place); }

TAutoRefreshForm::Mode TAutoRefreshForm::mode() const
{
    if (ui->RadioButton1->isChecked())
        return Mode::Screen;
    if (ui->RadioButton2->isChecked())
        return Mode::Channels;
    return Mode::Off;
}

void TAutoRefreshForm::RadioButtonClick()
{
    Timer& timer = m_autoRefresh.RefreshTimer;
    // A box text that does not convert turns the box red and leaves the interval alone.
    auto applyInterval = [&timer](QLineEdit& box) {
        // When the text does not convert, the callers below still enable the timer, which then
        // runs at the interval it had before.
        if (const std::optional<qint32> number = toWholeNumber(box.text()))
            timer.setInterval(static_cast<quint32>(*number));
        else
            setBoxColour(box, BoxColour::Red);
    };
    m_autoRefresh.setMode(mode());
    switch (mode()) {
    case Mode::Screen:
        m_settings.WriteString(Section, Settings::AutoRefresh, QStringLiteral("Screen"));
        m_autoRefresh.attachRefresh(Mode::Screen);
        applyInterval(*ui->ScreenTimeEdit);
        timer.setEnabled(true);
        break;
    case Mode::Channels:
        m_settings.WriteString(Section, Settings::AutoRefresh, QStringLiteral("Channels"));
        m_autoRefresh.attachRefresh(Mode::Channels);
        // Only this mode calls the main window's callback; selecting Screen or Off does not.
        m_fillScreenArea();
        applyInterval(*ui->ChannelTimeEdit);
        timer.setEnabled(true);
        break;
    case Mode::Off:
        // The timer stops before the write, since WriteString can throw SettingsWriteError and the
        // timer must not be left running then.
        timer.setEnabled(false);
        m_settings.WriteString(Section, Settings::AutoRefresh, QStringLiteral("Off"));
        break;
    }
}

void TAutoRefreshForm::SelectOff()
{
    // Checking a button that is already checked emits no toggled signal, so the handler would not
    // run and the timer is stopped directly. Otherwise setChecked runs RadioButtonClick, which
    // also stores "Off".
    if (ui->RadioButton3->isChecked())
        m_autoRefresh.RefreshTimer.setEnabled(false);
    else
        ui->RadioButton3->setChecked(true);
    // Off must stop the timer even when storing the mode was refused.
    m_autoRefresh.RefreshTimer.setEnabled(false);
    // Paints at once instead of waiting for the event loop, so the change shows even if the caller
    // goes on working.
    ui->RadioButton3->repaint();
}

// The box colour tells the state of its text: silver while it is being edited, white once Enter
// has accepted it, red when it is not a number or could not be stored.
void TAutoRefreshForm::intervalKeyDown(
    QLineEdit& box, Mode boxMode, const QString& key, int virtualKey)
{
    setBoxColour(box, BoxColour::Silver);
    if (!isEnterKey(virtualKey))
        return;
    try {
        const qint32 number = StrToInt(box.text());
        setBoxColour(box, BoxColour::White);
        // Only the box of the selected mode touches the timer. With Screen selected, 500 and Enter
        // in the channel box is just stored; RadioButtonClick reads it when Channels is chosen.
        if (mode() == boxMode)
            m_autoRefresh.RefreshTimer.setInterval(static_cast<quint32>(number));
        // The interval is applied before this write, so if the write is refused the box turns red
        // but the new interval stays in use.
        m_settings.WriteString(Section, key, box.text());
    } catch (const ConversionError&) {
        setBoxColour(box, BoxColour::Red);
    } catch (const SettingsWriteError&) {
        setBoxColour(box, BoxColour::Red);
    }
}

void TAutoRefreshForm::ScreenTimeEditKeyDown(int key)
{
    intervalKeyDown(*ui->ScreenTimeEdit, Mode::Screen, Settings::RefreshRate, key);
}

void TAutoRefreshForm::ChannelTimeEditKeyDown(int key)
{
    intervalKeyDown(*ui->ChannelTimeEdit, Mode::Channels, Settings::RefreshRateChannel, key);
}

bool TAutoRefreshForm::MyKeyPress(int key) { return !isEnterKey(key); }

// Only hides the window; the timer and the selected mode carry on unchanged.
void TAutoRefreshForm::CloseButtonClick() { hide(); }

bool TAutoRefreshForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress
        && (watched == ui->ScreenTimeEdit || watched == ui->ChannelTimeEdit)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (watched == ui->ScreenTimeEdit)
            runAction([this, key] { ScreenTimeEditKeyDown(key); });
        else
            runAction([this, key] { ChannelTimeEditKeyDown(key); });
        // Starts as true, so the key still reaches the box if the action ends before it sets a
        // result.
        bool passOn = true;
        runAction([&] { passOn = MyKeyPress(key); });
        // Returning true stops Qt from delivering the event, so Enter reaches neither the box nor
        // the dialog behind it.
        return !passOn;
    }
    return FixedDialog::eventFilter(watched, event);
}
