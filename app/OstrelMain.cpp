#include "app/OstrelMain.h"

#include "app/About.h"
#include "app/Auth.h"
#include "app/PanelKeys.h"
#include "app/Pictures.h"
#include "app/QuickSave.h"
#include "app/ScreenRecording.h"
#include "commands/Commands.h"
#include "commands/KeyCodes.h"
#include "commands/Login.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/Settings.h"
#include "data/Download.h"
#include "data/Log.h"
#include "data/SpeedTest.h"
#include "gui/Action.h"
#include "gui/EntryBox.h"
#include "gui/MessageBox.h"
#include "gui/Placement.h"
#include "gui/WaitCursor.h"
#include "link/HttpText.h"
#include "views/AutoRefresh.h"
#include "views/FullScreenView.h"
#include "views/JpegPicture.h"
#include "views/ScreenView.h"

#include "ui_OstrelMain.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <cstdlib>
#include <optional>

namespace {

const char* const CodeProperty = "ostrelKeyCode";

// The key code that each front-panel control sends.
struct KeyBinding
{
    QToolButton* Ui::TMainForm::*button;
    char code;
    const char* picture;
};

const KeyBinding keyBindings[] = {
    { &Ui::TMainForm::OstrelSpeedButton, KeyCode::Lia, "key_ostrel" },
    { &Ui::TMainForm::SpectraSpeedButton, KeyCode::Spec, "key_spectra" },
    { &Ui::TMainForm::ScopeSpeedButton, KeyCode::Scope, "key_scope" },
    { &Ui::TMainForm::MeasureSpeedButton, KeyCode::Meas, "key_measure" },
    { &Ui::TMainForm::SetupSpeedButton, KeyCode::Setup, "key_setup" },
    { &Ui::TMainForm::SpeedButton1, KeyCode::Soft1, "key_soft1" },
    { &Ui::TMainForm::SpeedButton2, KeyCode::Soft2, "key_soft2" },
    { &Ui::TMainForm::SpeedButton3, KeyCode::Soft3, "key_soft3" },
    { &Ui::TMainForm::SpeedButton4, KeyCode::Soft4, "key_soft4" },
    { &Ui::TMainForm::SpeedButton5, KeyCode::Soft5, "key_soft5" },
    { &Ui::TMainForm::BackSpeedButton, KeyCode::Back, "key_back" },
    { &Ui::TMainForm::UpSpeedButton, KeyCode::Up, "key_up" },
    { &Ui::TMainForm::LeftSpeedButton, KeyCode::Left, "key_left" },
    { &Ui::TMainForm::RightSpeedButton, KeyCode::Right, "key_right" },
    { &Ui::TMainForm::DownSpeedButton, KeyCode::Down, "key_down" },
    { &Ui::TMainForm::KnobSpeedButton, KeyCode::KnobPlus, "knob" },
};

// The character a key press types, for the value box's filter; nullopt for an editing key or
// a shortcut, which the box handles as any entry box does. A typed character outside
// printable ASCII comes back as DEL, which the filter swallows.
std::optional<char> typedCharacter(const QKeyEvent& event)
{
    const QString text = event.text();
    if (text.isEmpty()
        || (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return std::nullopt;
    for (const QChar c : text)
        if (!c.isPrint())
            return std::nullopt; // Tab, Delete, Escape and control characters
    if (text.size() == 1 && text.at(0).unicode() >= 0x20 && text.at(0).unicode() < 0x7f)
        return text.at(0).toLatin1();
    return '\x7f';
}

} // namespace

TMainForm::TMainForm(InstrumentLink& link, TIniFile& settings, AutoRefreshControl& autoRefresh,
    const SaveDialogAnswerer* saveDialogs, QWidget* parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TMainForm>())
    , Link(link)
    , RefreshTimer(&autoRefresh.RefreshTimer)
    , SaveDialog1(saveDialogs)
    , m_settings(settings)
    , m_autoRefresh(autoRefresh)
    , RecordDialog(saveDialogs)
{
    ui->setupUi(this);
    m_screenView = std::make_unique<ScreenView>(Link, *RefreshTimer,
        ScreenView::Controls { ui->centralWidget,
            { ui->ChannelLabel1, ui->ChannelLabel2, ui->ChannelLabel3, ui->ChannelLabel4 },
            ui->RefreshTimeLabel },
        [this] { ui->Screeenjpg1->setEnabled(true); });
    Link.setReporter(this);
    bindControls();
    runAction([this] { FormCreate(); });
}

TMainForm::~TMainForm()
{
    // Any way the program ends: a recording still running gets its index and reaches the disk.
    runAction([this] { stopRecording(); });
    runAction([this] { FormDestroy(); });
    // The windows the main window owns go after its own destroy handler, newest first.
    while (!SpeedTestForms.empty())
        SpeedTestForms.pop_back();
    setLinkFailureHandler(nullptr);
    Link.setReporter(nullptr);
}

void TMainForm::bindControls()
{
    // The client area below the menu bar is what has one size; the window's height follows
    // the menu bar the style draws.
    ui->centralWidget->setFixedSize(ClientSize);
    setWindowIcon(pictureIcon("icon"));
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    layout()->activate();
    setLinkFailureHandler([this](LinkKind kind) { ClientSocketError(kind); });
    ui->centralWidget->installEventFilter(this);
    ui->ValueEdit->installEventFilter(this);
    // The key filter sees typed characters only; the validator keeps pasted text to the same
    // digits and one point, since the text goes into the request line as it stands.
    ui->ValueEdit->setValidator(new QRegularExpressionValidator(valuePattern(), ui->ValueEdit));

    for (const KeyBinding& binding : keyBindings) {
        QToolButton* button = (*ui).*binding.button;
        button->setProperty(CodeProperty, QChar::fromLatin1(binding.code));
        button->setIcon(pictureIcon(binding.picture));
        button->setFocusPolicy(Qt::NoFocus);
        onAction(button, &QToolButton::clicked, this, [this, button] { SpeedButtonClick(button); });
    }

    KnobPopupMenu = new QMenu(this);
    N1 = KnobPopupMenu->addAction(QStringLiteral("Plus"));
    N2 = KnobPopupMenu->addAction(QStringLiteral("Minus"));
    // Named as the form's other controls are, so a tool or a test finds them by name.
    N1->setObjectName(QStringLiteral("N1"));
    N2->setObjectName(QStringLiteral("N2"));
    for (QAction* item : { N1, N2 }) {
        item->setCheckable(true);
        onAction(item, &QAction::triggered, this, [this, item] { KnobPopupClick(item); });
    }
    N1->setChecked(true);
    ui->KnobSpeedButton->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->KnobSpeedButton, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& at) { KnobPopupMenu->popup(ui->KnobSpeedButton->mapToGlobal(at)); });

    onAction(ui->SendButton, &QPushButton::clicked, this, [this] { SendButtonClick(); });
    onAction(ui->Screeenjpg1, &QAction::triggered, this, [this] { Screeenjpg1Click(); });
    onAction(ui->Specrtaasdat1, &QAction::triggered, this, [this] { Specrtaasdat1Click(); });
    onAction(ui->Oszasdat1, &QAction::triggered, this, [this] { Oszasdat1Click(); });
    onAction(ui->Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
    onAction(ui->Authenticate, &QAction::triggered, this, [this] { AuthenticateClick(); });
    onAction(ui->estSpeed1, &QAction::triggered, this, [this] { TestSpeedClick(); });
    onAction(ui->LogData1, &QAction::triggered, this, [this] { LogData1Click(); });
    onAction(ui->RefreshScreen, &QAction::triggered, this, [this] { RefreshScreenClick(); });
    onAction(ui->RefreshChannels, &QAction::triggered, this, [this] { RefreshChannelsClick(); });
    onAction(ui->AutoRefresh, &QAction::triggered, this, [this] { AutoRefreshClick(); });
    onAction(ui->RefreshTime1, &QAction::triggered, this, [this] { RefreshTime1Click(); });
    onAction(ui->SendCommand1, &QAction::triggered, this, [this] { SendCommand1Click(); });
    onAction(ui->About1, &QAction::triggered, this, [this] { About1Click(); });
    bindPanelKeyboard();
    bindPictureExtras();
    bindRecording();
}

void TMainForm::bindPanelKeyboard()
{
    for (const PanelKeyName& key : panelKeyNames()) {
        auto* button = findChild<QToolButton*>(QLatin1String(key.control));
        button->setAccessibleName(QLatin1String(key.accessibleName));
        button->setToolTip(panelKeyToolTip(key));
    }
    ui->KnobSpeedButton->installEventFilter(this);
}

void TMainForm::keyPressEvent(QKeyEvent* event)
{
    // Reaches here when no child took the key. Typing in the value box is never a key press
    // on the panel, whatever the box leaves unused. A held key sends one press, as a click
    // does: repeats would pile up behind the blocking exchanges and run on after release.
    const std::optional<PanelKeyPress> press
        = panelKeyForKeyPress(event->key(), event->modifiers());
    if (!press || (focusWidget() == ui->ValueEdit && ui->ValueEdit->isVisible())) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    event->accept();
    if (event->isAutoRepeat())
        return;
    if (press->control) {
        QToolButton* button = findChild<QToolButton*>(QLatin1String(press->control));
        runAction([this, button] { SpeedButtonClick(button); });
    } else {
        runAction([this, step = press->knobStep] { turnKnob(step); });
    }
}

bool TMainForm::panelWheel(QWheelEvent* event)
{
    event->accept();
    const int steps = takeKnobWheelSteps(&m_knobWheelRemainder, event->angleDelta().y());
    if (steps != 0) {
        // One action: a link failure ends the whole turn with one report.
        runAction([this, steps] {
            for (int i = 0; i < std::abs(steps); ++i)
                turnKnob(steps > 0 ? KeyCode::KnobPlus : KeyCode::KnobMinus);
        });
    }
    return true;
}

void TMainForm::turnKnob(char step)
{
    recordKey(QStringLiteral("%1 (%2)").arg(
        ui->KnobSpeedButton->accessibleName(), QString(QLatin1Char(step))));
    SendKey(step);
}

void TMainForm::FormCreate()
{
    // Qt paints widgets through a back buffer already: nothing to switch on for that.
    restorePlacement(*this, m_settings, Settings::MainForm, Settings::FormTop, Settings::FormLeft);
    const QString address
        = m_settings.ReadString(Settings::Ostrel, Settings::IP, Settings::DefaultIP);
    // An instrument that ostrel logged in to on another port; there is no control for it. A
    // value that is no port leaves the link with none, so every exchange fails before
    // anything is sent: not even the login goes to port 80 in its place.
    const SavedPort saved = savedPort(m_settings);
    const bool refused = !saved.refusal.isEmpty();
    Link.setTarget(
        address.toUtf8(), refused ? TClientSocket::NoPort : saved.port.value_or(Link.port()));
    if (refused)
        ShowMessage(saved.refusal);
    BarBitmap = sharpPicture("bar");
    BackBitmap = sharpPicture("back");
    ScreenImage = std::make_unique<JpegPicture>();
    ScreenStream = std::make_unique<QByteArray>();
    for (QLabel* label :
        { ui->ChannelLabel1, ui->ChannelLabel2, ui->ChannelLabel3, ui->ChannelLabel4 })
        label->setText(QString());
    ui->RefreshTimeLabel->hide();
    ui->ValueEdit->hide();
    ui->SendButton->hide();
}

void TMainForm::FormDestroy()
{
    ScreenStream.reset();
    ScreenImage.reset();
    storePlacement(*this, m_settings, Settings::MainForm, Settings::FormTop, Settings::FormLeft);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // While the logging or speed test window is open the main window is disabled, and a
    // disabled window cannot be closed (the logged list would be lost with it).
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    // Otherwise closing it ends the program, whatever other windows are open.
    event->accept();
    runAction([this] { stopRecording(); });
    QApplication::quit();
}

void TMainForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The panel has one size: a maximised window keeps it (not every window system honours
    // the fixed size when maximising).
    if (event->type() == QEvent::WindowStateChange && isMaximized())
        setWindowState(windowState() & ~Qt::WindowMaximized);
}

void TMainForm::Exit1Click()
{
    // A recording that cannot be finished is reported, and the program still ends.
    runAction([this] { stopRecording(); });
    QCoreApplication::processEvents();
    QApplication::quit();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->centralWidget && event->type() == QEvent::ScreenChangeInternal) {
        // Moved to a screen of another pixel density: the picture is decoded for it.
        if (ScreenImage && m_screenView->fitPictureToScreen(*ScreenImage))
            ui->centralWidget->update(ScreenState::Area);
        return false;
    }
    if (watched == ui->centralWidget && event->type() == QEvent::Paint) {
        // A pixel density that changed without a screen change of its own is met here.
        if (ScreenImage)
            m_screenView->fitPictureToScreen(*ScreenImage);
        // The white fill lasts until the next paint of the area: then the empty frame and
        // the labels come back, as after any paint.
        m_screenView->beforePaint(static_cast<QPaintEvent*>(event)->region());
        FormPaint();
        return false; // the central widget has nothing else to paint
    }
    if (watched == ui->ValueEdit && event->type() == QEvent::KeyPress) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        char key = 0;
        if (isEnterKey(keyEvent->key()))
            key = '\r';
        else if (keyEvent->key() == Qt::Key_Backspace)
            key = '\b';
        else if (const std::optional<char> typed = typedCharacter(*keyEvent))
            key = *typed;
        else
            return false; // Delete, Tab, arrows, Home, copy and paste...: the box's own keys

        char result = 0;
        runAction([&] { result = ValueEditKeyPress(key); });
        if (result == 0 || result == '\r')
            return true;
        if (result == '\b')
            return false;
        if (result != key) {
            ui->ValueEdit->insert(QString(QLatin1Char(result)));
            return true;
        }
        return false;
    }
    if (watched == ui->KnobSpeedButton && event->type() == QEvent::Wheel)
        return panelWheel(static_cast<QWheelEvent*>(event));
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::FormPaint()
{
    QPainter painter(ui->centralWidget);
    painter.drawPixmap(BackPosition, BackBitmap);
    painter.drawPixmap(BarPosition, BarBitmap);
    m_screenView->paint(painter);
}

void TMainForm::FillScreenArea() { m_screenView->fillWhite(); }

// ---------------------------------------------------------------- link

void TMainForm::switchAutoRefreshOff() { m_autoRefresh.switchOffAfterFailure(); }

void TMainForm::ClientSocketError(LinkKind kind)
{
    switchAutoRefreshOff();
    if (m_reportingLinkFailure)
        return; // one box at a time: a tick inside the open box has nothing new to say
    m_reportingLinkFailure = true;
    const auto reset = qScopeGuard([this] { m_reportingLinkFailure = false; });
    ShowMessage(linkFailureMessage(kind));
}

// ---------------------------------------------------------------- keys

bool TMainForm::SendKey(char code) { return Link.SendKey(code); }

void TMainForm::notLoggedIn() { ShowMessage(LinkText::notLoggedIn()); }

void TMainForm::stayedBusy()
{
    // Otherwise the next screen tick starts another 30 s of polls and this box again, for ever.
    m_autoRefresh.switchOffAfterStayedBusy();
    ShowMessage(LinkText::stayedBusy());
}

void TMainForm::SpeedButtonClick(QToolButton* sender)
{
    const char code = sender == ui->KnobSpeedButton
        ? m_knobCode
        : sender->property(CodeProperty).toChar().toLatin1();
    recordKey(QStringLiteral("%1 (%2)").arg(sender->accessibleName(), QString(QLatin1Char(code))));
    SendKey(code);
}

void TMainForm::KnobPopupClick(QAction* item)
{
    // Radio items: marking one clears the other; clicking the marked one clears its mark.
    if (item == N1 && N1->isChecked())
        N2->setChecked(false);
    else if (item == N2 && N2->isChecked())
        N1->setChecked(false);
    if (N1->isChecked()) {
        ui->KnobSpeedButton->setIcon(QIcon(sharpPicture("knop_plus")));
        m_knobCode = KeyCode::KnobPlus;
    } else if (N2->isChecked()) {
        ui->KnobSpeedButton->setIcon(QIcon(sharpPicture("knop_minus")));
        m_knobCode = KeyCode::KnobMinus;
    }
}

char TMainForm::ValueEditKeyPress(char key)
{
    if (key == ',')
        key = '.';
    const bool allowed = key == '\b' || key == '\r' || key == '.' || (key >= '0' && key <= '9');
    if (!allowed)
        key = 0;
    if (key == '.' && ui->ValueEdit->text().contains(QLatin1Char('.')))
        key = 0;
    if (key == '\r')
        SendButtonClick();
    else
        setBoxColour(*ui->ValueEdit, BoxColour::Silver);
    return key;
}

void TMainForm::SendButtonClick()
{
    if (ui->ValueEdit->text().isEmpty()) {
        setBoxColour(*ui->ValueEdit, BoxColour::Silver);
        return;
    }
    setBoxColour(*ui->ValueEdit, BoxColour::White);
    recordKey(QStringLiteral("Value %1").arg(ui->ValueEdit->text()));
    Link.SendValue(ui->ValueEdit->text().toLatin1());
}

void TMainForm::SendCommand1Click()
{
    // The action's own check state is already toggled by Qt when it triggers.
    const bool shown = ui->SendCommand1->isChecked();
    ui->ValueEdit->setVisible(shown);
    ui->SendButton->setVisible(shown);
}

// ---------------------------------------------------------------- views

void TMainForm::ScreenRefreshTimerEvent()
{
    if (!ScreenImage || !ScreenStream)
        return; // released at program end
    if (m_screenView->refreshScreen(*ScreenImage, *ScreenStream))
        feedFullScreenView();
}

void TMainForm::RefreshScreenClick()
{
    m_autoRefresh.selectOff();
    ScreenRefreshTimerEvent();
}

void TMainForm::Screeenjpg1Click()
{
    if (!ScreenImage)
        return; // released at program end
    SaveDialog1.Filter = QStringLiteral("Picture (*.jpg)|*.JPG");
    SaveDialog1.DefaultExt = QStringLiteral("jpg");
    if (!SaveDialog1.Execute(this))
        return;
    ScreenImage->SaveToFile(SaveDialog1.FileName);
    m_lastPictureFolder = QFileInfo(SaveDialog1.FileName).absolutePath();
    QCoreApplication::processEvents();
    ScreenImage->setScale(m_screenView->pictureScale());
    m_screenView->showPicture(ScreenImage->image());
    update();
}

void TMainForm::RefreshTime1Click()
{
    ui->RefreshTimeLabel->setVisible(ui->RefreshTime1->isChecked());
}

void TMainForm::ChannelRefreshTimerEvent() { m_screenView->refreshChannels(); }

void TMainForm::RefreshChannelsClick()
{
    RefreshTimer->setEnabled(false);
    ChannelRefreshTimerEvent();
    m_autoRefresh.selectOff();
}

void TMainForm::AutoRefreshClick() { Q_EMIT autoRefreshWindowWanted(); }

// ---------------------------------------------------------------- data

void TMainForm::Specrtaasdat1Click() { downloadSpectra(Link, SaveDialog1, this); }

void TMainForm::Oszasdat1Click() { downloadOscilloscopeData(Link, SaveDialog1, this); }

void TMainForm::LogData1Click()
{
    setEnabled(false);
    m_autoRefresh.selectOff();
    Q_EMIT loggingWindowWanted();
}

void TMainForm::TestSpeedClick()
{
    SpeedTestForms.push_back(
        std::make_unique<TSpeedTestForm>(Link, m_settings, *this, m_autoRefresh));
}

// ---------------------------------------------------------------- shell

void TMainForm::AuthenticateClick() { Q_EMIT loginWindowWanted(); }

void TMainForm::About1Click() { Q_EMIT aboutBoxWanted(); }

// ---------------------------------------------------------------- picture in one key, full size

namespace {

// The quick save's status line: in the free room above the screen area, beside the refresh
// time, two lines high.
constexpr QRect QuickSaveLabelGeometry { 10, 28, 400, 44 };
// A failure is written in dark red and stays up longer: it asks for something to be done.
constexpr QColor QuickSaveFailureColour { 176, 0, 0 };
constexpr int QuickSaveShownMs = 8000;
constexpr int QuickSaveFailureShownMs = 20000;

} // namespace

void TMainForm::bindPictureExtras()
{
    // Both need a picture, as "  Screen" does: they follow its state.
    for (QAction* item : { ui->CopyScreen1, ui->QuickSaveScreen1 }) {
        item->setEnabled(ui->Screeenjpg1->isEnabled());
        connect(ui->Screeenjpg1, &QAction::enabledChanged, item, &QAction::setEnabled);
    }
    onAction(ui->CopyScreen1, &QAction::triggered, this, [this] { CopyScreen1Click(); });
    onAction(ui->QuickSaveScreen1, &QAction::triggered, this, [this] { QuickSaveScreen1Click(); });
    onAction(ui->FullSizeScreen1, &QAction::triggered, this, [this] { FullSizeScreen1Click(); });

    QuickSaveLabel = new QLabel(ui->centralWidget);
    QuickSaveLabel->setObjectName(QStringLiteral("QuickSaveLabel"));
    QuickSaveLabel->setGeometry(QuickSaveLabelGeometry);
    QuickSaveLabel->setWordWrap(true);
    QuickSaveLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QuickSaveLabel->setTextFormat(Qt::PlainText);
    QuickSaveLabel->hide();
    m_quickSaveLabelTimer = new QTimer(this);
    m_quickSaveLabelTimer->setSingleShot(true);
    connect(m_quickSaveLabelTimer, &QTimer::timeout, QuickSaveLabel, &QWidget::hide);
}

void TMainForm::CopyScreen1Click()
{
    // Decoded apart from the mirror's picture, whose image at the area's scale stays cached.
    JpegPicture full;
    full.LoadFromStream(ScreenImage->data());
    auto data = std::make_unique<QMimeData>();
    data->setImageData(full.image());
    data->setData(QStringLiteral("image/jpeg"), ScreenImage->data());
    QGuiApplication::clipboard()->setMimeData(data.release());
}

void TMainForm::QuickSaveScreen1Click()
{
    try {
        const QString path = quickSavePicture(quickSaveFolder(m_lastPictureFolder),
            QDateTime::currentDateTime(), ScreenImage->data());
        showQuickSaveStatus(
            QStringLiteral("Saved to %1").arg(QDir::toNativeSeparators(path)), false);
    } catch (const FileError& error) {
        showQuickSaveStatus(error.text(), true);
    }
}

void TMainForm::showQuickSaveStatus(const QString& text, bool failed)
{
    QuickSaveLabel->setText(text);
    QuickSaveLabel->setToolTip(text);
    QPalette palette = ui->centralWidget->palette();
    if (failed)
        palette.setColor(QPalette::WindowText, QuickSaveFailureColour);
    QuickSaveLabel->setPalette(palette);
    QuickSaveLabel->show();
    m_quickSaveLabelTimer->start(failed ? QuickSaveFailureShownMs : QuickSaveShownMs);
}

void TMainForm::FullSizeScreen1Click()
{
    if (!m_fullScreenView)
        m_fullScreenView = std::make_unique<FullScreenView>();
    m_fullScreenView->setWindowIcon(windowIcon());
    m_fullScreenView->show();
    m_fullScreenView->raise();
    m_fullScreenView->activateWindow();
    if (ui->Screeenjpg1->isEnabled())
        feedFullScreenView();
}

void TMainForm::feedFullScreenView()
{
    if (m_fullScreenView && m_fullScreenView->isVisible())
        m_fullScreenView->showPicture(ScreenImage->data());
}

// ---------------------------------------------------------------- the recording

namespace {

// The recording's status line: in the free room above the screen area, on the refresh
// time's row to its right (the quick save's two lines are below it).
constexpr QRect RecordingLabelGeometry { 110, 6, 270, 18 };
const QString RecordText = QStringLiteral("Record Screen...");
const QString StopText = QStringLiteral("Stop Recording");

QString counted(qint64 n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// What a recording holds so far: the channel readout's its readings, the mirror's its pictures.
QString recordedCounts(const ScreenRecording& recording)
{
    QStringList parts;
    if (recording.pictures() > 0 || recording.readings() == 0)
        parts << counted(recording.pictures(), "picture", "pictures");
    if (recording.readings() > 0)
        parts << counted(recording.readings(), "reading", "readings");
    return parts.join(QStringLiteral(", "));
}

} // namespace

void TMainForm::bindRecording()
{
    ui->RecordScreen1->setText(RecordText);
    onAction(ui->RecordScreen1, &QAction::triggered, this, [this] { RecordScreen1Click(); });
    RecordingLabel = new QLabel(ui->centralWidget);
    RecordingLabel->setObjectName(QStringLiteral("RecordingLabel"));
    RecordingLabel->setGeometry(RecordingLabelGeometry);
    RecordingLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    RecordingLabel->setTextFormat(Qt::PlainText);
    RecordingLabel->hide();
    m_screenView->setArrivals({
        [this](const QByteArray& jpeg, quint32 tick) {
            record([&](ScreenRecording& r) { r.picture(jpeg, tick); });
        },
        [this](const std::array<QByteArray, 4>& labels, quint32 tick) {
            record([&](ScreenRecording& r) { r.channels(labels, tick); });
        },
    });
}

void TMainForm::RecordScreen1Click()
{
    if (!m_recording) {
        startRecording();
        return;
    }
    const QString path = QDir::toNativeSeparators(m_recording->path());
    const QString counts = recordedCounts(*m_recording);
    const bool nothing = m_recording->events() == 0;
    try {
        stopRecording();
    } catch (const RecordError& error) {
        showRecordingFailure(path, error.text());
        return;
    }
    // The file is made at the first event: without one there is none.
    showQuickSaveStatus(nothing ? QStringLiteral("Nothing was recorded into %1.").arg(path)
                                : QStringLiteral("Recorded %1 to %2").arg(counts, path),
        false);
}

void TMainForm::startRecording()
{
    RecordDialog.Filter = QStringLiteral("Recording (*.mkv)|*.MKV");
    RecordDialog.DefaultExt = QStringLiteral("mkv");
    if (!RecordDialog.Execute(this))
        return;
    // The dialog asked before replacing a file. A place that cannot be written is refused
    // here, in the default error box, before anything is recorded.
    m_recording = std::make_unique<ScreenRecording>(RecordDialog.FileName,
        QString::fromLatin1(Link.address()), std::chrono::milliseconds(RefreshTimer->interval()));
    ui->RecordScreen1->setText(StopText);
    RecordingLabel->setPalette(ui->centralWidget->palette());
    if (!m_recordingFailure.isEmpty() && QuickSaveLabel->text() == m_recordingFailure)
        QuickSaveLabel->hide();
    m_recordingFailure.clear();
    showRecordingStatus();
    RecordingLabel->show();
}

void TMainForm::stopRecording()
{
    if (!m_recording)
        return;
    const std::unique_ptr<ScreenRecording> recording = std::move(m_recording);
    ui->RecordScreen1->setText(RecordText);
    RecordingLabel->hide();
    WaitCursor wait;
    recording->close();
}

template <typename Event> void TMainForm::record(Event&& event)
{
    if (!m_recording)
        return;
    try {
        event(*m_recording);
        showRecordingStatus();
    } catch (const RecordError& error) {
        // Nothing more can go in: the recording ends here, as far as it got.
        const std::unique_ptr<ScreenRecording> failed = std::move(m_recording);
        ui->RecordScreen1->setText(RecordText);
        try {
            failed->close();
        } catch (const RecordError&) {
            // The same failure again.
        }
        showRecordingFailure(failed->path(), error.text());
    }
}

void TMainForm::recordKey(const QString& text)
{
    record([&](ScreenRecording& r) { r.key(text, Clock::current().tickCount()); });
}

void TMainForm::showRecordingStatus()
{
    const QString counts = recordedCounts(*m_recording);
    const QString name = QFileInfo(m_recording->path()).fileName();
    const QString text = QStringLiteral("Recording to %1 \u2014 %2");
    // A long name gives way in its middle: the counts stay readable.
    const QFontMetrics metrics = RecordingLabel->fontMetrics();
    const int room
        = RecordingLabel->width() - metrics.horizontalAdvance(text.arg(QString(), counts));
    const QString shown = text.arg(metrics.elidedText(name, Qt::ElideMiddle, room), counts);
    RecordingLabel->setText(shown);
    RecordingLabel->setToolTip(text.arg(QDir::toNativeSeparators(m_recording->path()), counts));
    RecordingLabel->setAccessibleName(text.arg(name, counts));
}

void TMainForm::showRecordingFailure(const QString& path, const QString& text)
{
    // Both stay up until the next recording: a night's run may end this way unseen. The
    // status line below has the room for the reason.
    const QString name = QFileInfo(path).fileName();
    const QString why = text + QStringLiteral(" Recording stopped.");
    const QString shown = QStringLiteral("Recording stopped: %1");
    const QFontMetrics metrics = RecordingLabel->fontMetrics();
    const int room = RecordingLabel->width() - metrics.horizontalAdvance(shown.arg(QString()));
    RecordingLabel->setText(shown.arg(metrics.elidedText(name, Qt::ElideMiddle, room)));
    RecordingLabel->setToolTip(why);
    RecordingLabel->setAccessibleName(why);
    QPalette palette = ui->centralWidget->palette();
    palette.setColor(QPalette::WindowText, QuickSaveFailureColour);
    RecordingLabel->setPalette(palette);
    RecordingLabel->show();
    showQuickSaveStatus(why, true);
    m_quickSaveLabelTimer->stop();
    m_recordingFailure = why;
}
