// The window layouts as the user sees them: every control at its place and size, with its
// caption, the menus with their commands, and the pictures the panel is drawn from.
#include "app/OstrelMain.h"
#include "app/Pictures.h"
#include "core/AutoRefreshControl.h"
#include "core/IniFile.h"
#include "link/InstrumentLink.h"
#include "support/Controls.h"

#include "ui_About.h"
#include "ui_Auth.h"
#include "ui_AutoRefresh.h"
#include "ui_Log.h"
#include "ui_OstrelMain.h"
#include "ui_SpeedTest.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDirIterator>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Makes a bare window of type Base and lets the layout class Ui fill it, with none of the
// program's own window code running. The caller owns the window and gets it as a plain QWidget, so
// a test that needs the menu bar or central widget casts it back to the Base it named.
template <class Ui, class Base> std::unique_ptr<QWidget> build()
{
    auto window = std::make_unique<Base>();
    // The Ui object may die at the end of this function because the controls belong to the window,
    // not to it. Tests therefore reach controls by object name and not through Ui members.
    Ui ui;
    ui.setupUi(window.get());
    return window;
}

using Builder = std::function<std::unique_ptr<QWidget>()>;

// One dialog of the table: how to build it and what a freshly built one must look like.
struct Form
{
    const char* name;
    // Each call makes a new window, so changes a test makes to one never reach another.
    Builder make;
    const char* title;
    // Serves as the expected size, minimum size and maximum size at once, which is what makes the
    // window fixed.
    QSize client;
    // True when the dialog sets an icon of its own; an icon inherited from elsewhere does not
    // count.
    bool hasIcon;
};

// Looks after one shared table, filled on the first call. The rows hold functions and not windows,
// so filling it creates no widget.
const std::vector<Form>& forms()
{
    static const std::vector<Form> table = {
        { "TAuthForm", build<Ui::TAuthForm, QDialog>, "Authentication", { 290, 133 }, true },
        { "TAutoRefreshForm", build<Ui::TAutoRefreshForm, QDialog>, "Auto Refresh Settings",
            { 168, 256 }, false },
        { "TLogForm", build<Ui::TLogForm, QDialog>, "Logging Data", { 583, 267 }, true },
        { "TSpeedTestForm", build<Ui::TSpeedTestForm, QDialog>, "Speed Test", { 232, 100 }, false },
        { "TAboutBox", build<Ui::TAboutBox, QDialog>, "About", { 341, 222 }, false },
    };
    return table;
}

// Any window by its class name; the main window's client size lives in its central widget,
// so it stands outside the table of dialogs.
std::unique_ptr<QWidget> makeForm(const char* name)
{
    // Names are plain C strings, so they are compared by content; comparing the pointers would
    // depend on how the literals are stored.
    if (qstrcmp(name, "TMainForm") == 0)
        return build<Ui::TMainForm, QMainWindow>();
    for (const Form& f : forms())
        if (qstrcmp(f.name, name) == 0)
            return f.make();
    // Records the failure but does not stop the caller, who still gets a valid, empty window. A
    // lookup in it then finds no control, and the caller's own null check ends the test.
    ADD_FAILURE() << "no layout named " << name;
    return std::make_unique<QWidget>();
}

// The text a control shows, whatever its kind.
QString captionOf(QWidget* w)
{
    // The order of the casts does not matter, since no control is of two of these kinds. A label
    // that holds a picture, such as Image1, has no text and gives an empty string.
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    // The common base covers push buttons, tool buttons, check boxes and radio buttons in one
    // step.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    // Kinds without a single caption, such as Memo1 and UpDown, end here. The null string equals
    // the empty caption in their table rows, so those rows check place and size but say nothing of
    // the text.
    return {};
}

// One expected control, found by form name and object name. The table of labels reuses it, but
// there only the top left corner of the geometry counts and the zero sizes are never compared.
struct Placed
{
    const char* form;
    const char* control;
    QRect geometry; // relative to the control's parent, as in the layout tables
    const char* caption;
};

// Places inside a group box count from that box. RadioButton1 at (16, 24) lies in GroupBox1 at (8,
// 16), so in the dialog it appears at (24, 40). The channel labels really start with width 0, and
// that zero is compared, unlike the zeros in the table of labels.
const Placed placedControls[] = {
    { "TMainForm", "ChannelLabel1", { 75, 96, 0, 28 }, "" },
    { "TMainForm", "ChannelLabel2", { 75, 152, 0, 28 }, "" },
    { "TMainForm", "ChannelLabel3", { 75, 208, 0, 28 }, "" },
    { "TMainForm", "ChannelLabel4", { 75, 264, 0, 28 }, "" },
    { "TMainForm", "ValueEdit", { 52, 334, 111, 21 }, "" },
    { "TMainForm", "SendButton", { 192, 336, 73, 25 }, "Send" },
    { "TAuthForm", "UserEdit", { 72, 16, 129, 21 }, "" },
    { "TAuthForm", "PwdEdit", { 72, 48, 129, 21 }, "" },
    { "TAuthForm", "IPEdit", { 72, 80, 129, 21 }, "" },
    { "TAuthForm", "ConnectButton", { 216, 16, 73, 25 }, "Connect" },
    { "TAuthForm", "AutoLoginCheckBox", { 16, 112, 130, 17 }, "Log in on start-up" },
    { "TAutoRefreshForm", "GroupBox1", { 8, 16, 153, 177 }, "Auto Refresh" },
    { "TAutoRefreshForm", "RadioButton1", { 16, 24, 113, 17 }, "Screen" },
    { "TAutoRefreshForm", "ScreenTimeEdit", { 56, 41, 49, 21 }, "" },
    { "TAutoRefreshForm", "RadioButton2", { 16, 80, 113, 17 }, "Channels" },
    { "TAutoRefreshForm", "ChannelTimeEdit", { 56, 97, 49, 21 }, "" },
    { "TAutoRefreshForm", "RadioButton3", { 16, 144, 113, 17 }, "Off" },
    { "TAutoRefreshForm", "Button1", { 48, 216, 75, 25 }, "Close" },
    { "TLogForm", "Button1", { 40, 24, 75, 25 }, "Start" },
    { "TLogForm", "Edit1", { 272, 24, 57, 21 }, "" },
    { "TLogForm", "Edit2", { 272, 48, 73, 21 }, "" },
    { "TLogForm", "Memo1", { 16, 80, 553, 177 }, "" },
    { "TLogForm", "SaveButton", { 408, 24, 75, 25 }, "Save..." },
    { "TLogForm", "PlotButton", { 494, 24, 75, 25 }, "Plot" },
    { "TSpeedTestForm", "NumEdit", { 66, 24, 25, 21 }, "10" },
    { "TSpeedTestForm", "UpDown", { 91, 24, 15, 21 }, "" },
    { "TSpeedTestForm", "TestButton", { 152, 24, 65, 25 }, "Test" },
    { "TAboutBox", "Image1", { 8, 8, 329, 155 }, "" },
    { "TAboutBox", "OKButton", { 255, 188, 75, 25 }, "OK" },
};

// Labels size themselves to their text, so only their place is fixed.
const Placed placedLabels[] = {
    { "TMainForm", "RefreshTimeLabel", { 10, 8, 0, 0 }, "RefreshTime" },
    { "TAuthForm", "UserLabel", { 16, 20, 0, 0 }, "Username" },
    { "TAuthForm", "PwdLabel", { 16, 52, 0, 0 }, "Password" },
    { "TAuthForm", "IPLabel", { 16, 84, 0, 0 }, "IP-Address" },
    { "TAutoRefreshForm", "Label3", { 16, 44, 0, 0 }, "every " },
    { "TAutoRefreshForm", "Label4", { 122, 44, 0, 0 }, "ms" },
    { "TAutoRefreshForm", "Label5", { 16, 100, 0, 0 }, "every " },
    { "TAutoRefreshForm", "Label6", { 114, 100, 0, 0 }, "ms" },
    { "TLogForm", "Label1", { 200, 29, 0, 0 }, "Intervall" },
    { "TLogForm", "Label3", { 334, 26, 0, 0 }, "s" },
    { "TLogForm", "Label2", { 200, 51, 0, 0 }, "DataPoints" },
    { "TSpeedTestForm", "Label1", { 8, 28, 0, 0 }, "Get picture" },
    { "TSpeedTestForm", "Label2", { 112, 28, 0, 0 }, "times" },
    { "TSpeedTestForm", "SizeLabel", { 8, 56, 0, 0 }, "" },
    { "TSpeedTestForm", "SpeedLabel", { 112, 56, 0, 0 }, "" },
    { "TSpeedTestForm", "ElapsedLabel", { 8, 80, 0, 0 }, "" },
    { "TAboutBox", "Label1", { 8, 168, 0, 0 }, "Ostrel Remote Control" },
    { "TAboutBox", "Label2", { 8, 184, 0, 0 }, "Version: 1.0a" },
    { "TAboutBox", "Label3", { 8, 200, 0, 0 }, "Remote front panel for the lock-in amplifier" },
};

// One square key of the front panel. Button and picture sizes are kept apart because the button is
// larger than its picture: 36 against 35 for the ordinary keys and 113 against 108 for the knob.
struct Key
{
    const char* name;
    // Counts from the central widget's corner, not from the main window's, so the menu bar's
    // height plays no part.
    QPoint place;
    int size;
    int pictureSize;
};

const Key keys[] = {
    { "OstrelSpeedButton", { 432, 24 }, 36, 35 },
    { "SpectraSpeedButton", { 480, 24 }, 36, 35 },
    { "ScopeSpeedButton", { 528, 24 }, 36, 35 },
    { "MeasureSpeedButton", { 576, 24 }, 36, 35 },
    { "SetupSpeedButton", { 624, 24 }, 36, 35 },
    { "SpeedButton1", { 392, 80 }, 36, 35 },
    { "SpeedButton2", { 392, 128 }, 36, 35 },
    { "SpeedButton3", { 392, 176 }, 36, 35 },
    { "SpeedButton4", { 392, 224 }, 36, 35 },
    { "SpeedButton5", { 392, 272 }, 36, 35 },
    { "BackSpeedButton", { 392, 320 }, 36, 35 },
    { "UpSpeedButton", { 536, 200 }, 36, 35 },
    { "LeftSpeedButton", { 496, 240 }, 36, 35 },
    { "RightSpeedButton", { 576, 240 }, 36, 35 },
    { "DownSpeedButton", { 536, 280 }, 36, 35 },
    { "KnobSpeedButton", { 496, 72 }, 113, 108 },
};

} // namespace

// Checks the first table row by row. A missing control ends the whole test, since the later checks
// would use a null pointer, while a wrong place or caption is noted and the loop goes on.
TEST(Layouts, EveryControlSitsAtItsPlaceWithItsSizeAndCaption)
{
    for (const Placed& p : placedControls) {
        // The rows share the same checks, so a failure could not be told apart without the form
        // and control name attached here.
        SCOPED_TRACE(std::string(p.form) + "." + p.control);
        // A new window for each row costs little and keeps the rows independent of one another.
        auto form = makeForm(p.form);
        // The search goes down through all levels, which is how controls inside GroupBox1 are
        // found from the dialog.
        auto* w = form->findChild<QWidget*>(QLatin1String(p.control));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), p.geometry);
        EXPECT_EQ(captionOf(w), QLatin1String(p.caption));
    }
}

TEST(Layouts, EveryLabelStartsAtItsPlaceWithItsText)
{
    for (const Placed& p : placedLabels) {
        SCOPED_TRACE(std::string(p.form) + "." + p.control);
        auto form = makeForm(p.form);
        auto* l = form->findChild<QLabel*>(QLatin1String(p.control));
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->pos(), p.geometry.topLeft());
        EXPECT_EQ(l->text(), QLatin1String(p.caption));
        // Instrument text and captions are shown as written, never read as markup.
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
        // One line of text must fit even where the label starts out empty, as SizeLabel does, so
        // that text set later is not cut off in height.
        EXPECT_GE(l->height(), l->fontMetrics().height());
    }
}

// Keeps buttons and boxes in the logging window from covering one another or running over its
// edge. For example, PlotButton starts at 494 and is 75 wide, so it ends before 569 in a window
// 583 wide.
TEST(Layouts, LoggingWindowsNewButtonsLieInFreeRoom)
{
    auto form = makeForm("TLogForm");
    for (const char* name : { "SaveButton", "PlotButton", "WriteFileButton", "StopWritingButton",
             "KeepGoingCheckBox", "StatusLabel" }) {
        SCOPED_TRACE(name);
        auto* added = form->findChild<QWidget*>(QLatin1String(name));
        ASSERT_NE(added, nullptr);
        EXPECT_TRUE(form->rect().contains(added->geometry()));
        if (auto* button = qobject_cast<QPushButton*>(added)) {
            // Push buttons in a dialog are auto-default unless told otherwise, so each of these
            // has to switch it off itself.
            EXPECT_FALSE(button->autoDefault()) << "Enter in a box must not press it";
        }
        // Only direct children are compared because their rectangles count from the same corner. A
        // deeper child's rectangle counts from its own parent and could seem to overlap by chance.
        for (QWidget* other : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == added)
                continue;
            // Rectangles that merely touch do not intersect, so neighbours may stand edge to edge.
            EXPECT_FALSE(added->geometry().intersects(other->geometry()))
                << other->objectName().toStdString();
        }
    }
}

TEST(Layouts, EveryChoiceShowsItsWholeCaption)
{
    const struct
    {
        const char* form;
        const char* control;
    } choices[] = {
        { "TAuthForm", "AutoLoginCheckBox" },
        { "TAutoRefreshForm", "RadioButton1" },
        { "TAutoRefreshForm", "RadioButton2" },
        { "TAutoRefreshForm", "RadioButton3" },
        { "TLogForm", "KeepGoingCheckBox" },
        { "TLogForm", "WriteFileButton" },
        { "TLogForm", "StopWritingButton" },
    };
    for (const auto& c : choices) {
        SCOPED_TRACE(std::string(c.form) + "." + c.control);
        auto form = makeForm(c.form);
        auto* b = form->findChild<QAbstractButton*>(QLatin1String(c.control));
        ASSERT_NE(b, nullptr);
        // The size hint is the width the current style and font need for the indicator or frame
        // plus the text. AutoLoginCheckBox is 130 wide, for instance, so a hint of 131 would mean
        // a clipped caption and fails.
        EXPECT_LE(b->sizeHint().width(), b->width());
    }
}

// Goes through the table of dialogs only; the main window can be resized and has a test of its
// own.
TEST(Layouts, EveryWindowHasItsTitleAndFixedClientSize)
{
    for (const Form& f : forms()) {
        SCOPED_TRACE(f.name);
        auto w = f.make();
        EXPECT_EQ(w->objectName(), QLatin1String(f.name));
        EXPECT_EQ(w->windowTitle(), QLatin1String(f.title));
        EXPECT_EQ(w->size(), f.client);
        // With minimum and maximum both equal to the client size, the user cannot resize the
        // dialog.
        EXPECT_EQ(w->minimumSize(), f.client);
        EXPECT_EQ(w->maximumSize(), f.client);
        // A window without an icon reports the application's, so a non-null icon alone proves
        // nothing. The attribute tells whether the icon was set on this window itself.
        EXPECT_EQ(!w->windowIcon().isNull() && w->testAttribute(Qt::WA_SetWindowIcon), f.hasIcon);
        // A font given in pixels would report -1 here, so this also requires the size to be set in
        // points.
        EXPECT_EQ(w->font().pointSize(), 8);
    }
}

// The program's own main window, with the pictures the program gives the layout's keys.
struct ProgramMainWindow
{
    // The order of these members matters, since they are built from top to bottom and destroyed in
    // reverse. The directory must exist before the settings take their path from it, and the
    // settings file then stays apart from the user's own.
    QTemporaryDir dir;
    TIniFile settings { dir.filePath(QStringLiteral("Ostrel.ini")) };
    InstrumentLink link;
    AutoRefreshControl autoRefresh;
    // Stands last because it is given the link, the settings and the refresh control. They are
    // ready before it is built and still exist while it is destroyed.
    TMainForm window { link, settings, autoRefresh, nullptr };
};

// Uses two windows: the bare layout for title and size, and the program's own for the icon, which
// the program sets and not the layout.
TEST(Layouts, MainWindowClientAreaKeepsItsSizeWhateverTheWindowSize)
{
    auto window = build<Ui::TMainForm, QMainWindow>();
    auto* main = static_cast<QMainWindow*>(window.get());
    EXPECT_EQ(main->windowTitle(), QLatin1String("OstrelRemote"));
    ProgramMainWindow program;
    EXPECT_TRUE(program.window.testAttribute(Qt::WA_SetWindowIcon));
    // An icon without a picture would give a null pixmap of size 0 by 0, so the size shows that
    // there is something to draw.
    EXPECT_EQ(program.window.windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    ASSERT_NE(main->centralWidget(), nullptr);
    EXPECT_EQ(main->centralWidget()->objectName(), QLatin1String("centralWidget"));
    main->show();
    // Layouts take full effect only once a window is shown, so measuring the central widget
    // earlier could give a size the user never sees.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    // One size is larger than 692 by 374 in both directions and the other smaller in both, so the
    // client area is tried against being stretched and being squeezed.
    for (const QSize& asked : { QSize(900, 600), QSize(300, 200) }) {
        main->resize(asked);
        // The new layout may still be waiting in the event queue after the resize; without this
        // the check could read the old size.
        QCoreApplication::processEvents();
        EXPECT_EQ(main->centralWidget()->size(), QSize(692, 374));
    }
    main->close();
}

// Place, size and focus come from the bare layout and the pictures from the program's window, so
// each key is looked up twice under the same name.
TEST(Layouts, FrontPanelKeysShowTheirPicturesAndNeverTakeTheFocus)
{
    auto window = build<Ui::TMainForm, QMainWindow>();
    QWidget* central = static_cast<QMainWindow*>(window.get())->centralWidget();
    ProgramMainWindow program;
    for (const Key& k : keys) {
        SCOPED_TRACE(k.name);
        auto* b = central->findChild<QToolButton*>(QLatin1String(k.name));
        auto* shown = program.window.findChild<QToolButton*>(QLatin1String(k.name));
        ASSERT_NE(shown, nullptr);
        ASSERT_NE(b, nullptr);
        // The expected places count from the central widget, so the geometry check below means
        // something only if that is the direct parent.
        EXPECT_EQ(b->parentWidget(), central);
        EXPECT_EQ(b->geometry(), QRect(k.place, QSize(k.size, k.size)));
        // A click on a key leaves the keyboard focus where it was, for example in ValueEdit, and
        // Tab passes the key by.
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
        // An auto-raise button shows its frame only under the mouse; these keys must look like
        // keys at all times.
        EXPECT_FALSE(b->autoRaise());
        EXPECT_EQ(b->iconSize(), QSize(k.pictureSize, k.pictureSize));
        // A missing picture leaves an icon without pixels.
        const QPixmap pixmap = shown->icon().pixmap(shown->iconSize());
        EXPECT_EQ(pixmap.size(), QSize(k.pictureSize, k.pictureSize));
    }
}

// The keys' icons read their pictures only when drawn; drawn, they must be what an icon
// loaded from the same files shows: plain and sharp, enabled and disabled.
TEST(Layouts, KeyPicturesDrawAsIconsLoadedFromTheirFiles)
{
    for (const char* name : { "key_ostrel", "key_up", "key_soft3", "knob", "icon" }) {
        // Both files, as an icon loaded on a screen with two pixels per point has them.
        QIcon fromFile;
        for (const char* suffix : { "", "@2x" })
            fromFile.addFile(QStringLiteral(":/resources/pictures/%1%2.png")
                                 .arg(QLatin1String(name), QLatin1String(suffix)));
        const QIcon ours = pictureIcon(name);
        // The 200 by 200 request is larger than any picture named here, and an icon loaded from
        // files is not scaled up, so this yields the picture's own size, such as 108 by 108 for
        // the knob.
        const QSize size = fromFile.actualSize(QSize(200, 200));
        // If the files could not be loaded, the comparisons below would measure against nothing,
        // so the test stops here.
        ASSERT_FALSE(size.isEmpty()) << name;
        EXPECT_EQ(ours.actualSize(size), fromFile.actualSize(size)) << name;
        // At ratio 2 the same size needs twice the pixels each way, so a 35 by 35 key is drawn
        // from 70 by 70 pixels. This is where a blurred, scaled-up picture would differ from the
        // sharp file.
        for (const qreal ratio : { 1.0, 2.0 })
            for (const QIcon::Mode mode : { QIcon::Normal, QIcon::Disabled }) {
                SCOPED_TRACE(testing::Message() << name << " at " << ratio << " mode " << mode);
                const QPixmap expected = fromFile.pixmap(size, ratio, mode);
                const QPixmap drawn = ours.pixmap(size, ratio, mode);
                EXPECT_EQ(drawn.devicePixelRatio(), expected.devicePixelRatio());
                // Both sides are brought to one pixel format first, because images in different
                // formats compare as unequal even when they look the same.
                EXPECT_EQ(drawn.toImage().convertToFormat(QImage::Format_ARGB32),
                    expected.toImage().convertToFormat(QImage::Format_ARGB32));
            }
    }
}

TEST(Layouts, ChannelLabelsShowLargeFixedPitchTextOverTheirOwnBackground)
{
    auto window = build<Ui::TMainForm, QMainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (const char* name :
        { "ChannelLabel1", "ChannelLabel2", "ChannelLabel3", "ChannelLabel4" }) {
        SCOPED_TRACE(name);
        auto* l = window->findChild<QLabel*>(QLatin1String(name));
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->parentWidget()->objectName(), QLatin1String("centralWidget"));
        // The tags are there on purpose. Read as markup they would vanish and leave a narrower
        // label; shown as written they count in the width compared below.
        l->setText(QStringLiteral("<b>R</b>: 123.4567uV"));
        // The label starts with width 0 and does not grow by itself here, so it must be fitted to
        // the text before it is measured.
        l->adjustSize();
        EXPECT_EQ(l->font().pixelSize(), 24);
        EXPECT_TRUE(l->font().bold());
        // QFontInfo describes the font actually found on this machine, while the label's QFont
        // holds only what was asked for.
        EXPECT_TRUE(QFontInfo(l->font()).fixedPitch());
        // The width must be exactly that of the text, so no margin or indent may be added around
        // it.
        EXPECT_EQ(l->width(), l->fontMetrics().horizontalAdvance(l->text()));
        EXPECT_TRUE(l->autoFillBackground());
        // The corner of the label is empty space: it must show the window colour, not the
        // white of the screen area below it.
        const QImage shot = l->grab().toImage();
        EXPECT_EQ(shot.pixelColor(0, 0), l->palette().color(QPalette::Window));
    }
    window->close();
}

namespace {

// One menu entry and the state it must have in a newly built main window.
struct Command
{
    const char* menu; // object name of its menu, empty for a command on the menu bar itself
    const char* action;
    const char* caption;
    // Portable text such as "Ctrl+J"; an empty string makes an empty key sequence, which equals
    // that of an action without a shortcut.
    const char* shortcut;
    bool enabled;
    bool checkable;
};

// The order of rows within one menu is itself checked, so a new row must go where the entry stands
// in the menu. Leading spaces in captions are part of the expected text.
const Command commands[] = {
    { "File1", "Save1", "Save as ...", "", false, false },
    { "File1", "Screeenjpg1", "  Screen", "Ctrl+J", false, false },
    { "File1", "Specrtaasdat1", "  Spectra", "Ctrl+S", true, false },
    { "File1", "Oszasdat1", "  Oszi", "Ctrl+O", true, false },
    { "File1", "N3", "", "", true, false },
    { "File1", "Exit1", "Exit", "Ctrl+F4", true, false },
    { "Ostrel", "Authenticate", "Authenticate", "", true, false },
    { "Ostrel", "estSpeed1", "TestSpeed", "", true, false },
    { "Ostrel", "LogData1", "Log Data", "", true, false },
    { "Options", "RefreshScreen", "Screen", "", true, false },
    { "Options", "RefreshChannels", "Channels", "", true, false },
    { "Options", "AutoRefresh", "Auto...", "", true, false },
    { "View1", "RefreshTime1", "Refresh Time", "", true, true },
    { "View1", "SendCommand1", "Send Command", "", true, true },
    { "", "About1", "About", "", true, false },
};

} // namespace

// Works in two passes: the first checks each command by itself and gathers the names by menu, the
// second compares those names with the order in the real menus.
TEST(Layouts, MenuBarOffersEveryCommandInOrderWithCaptionShortcutAndState)
{
    auto window = build<Ui::TMainForm, QMainWindow>();
    auto* main = static_cast<QMainWindow*>(window.get());
    QMenuBar* bar = main->menuBar();
    ASSERT_EQ(bar->objectName(), QLatin1String("MainMenu"));

    QStringList titles;
    for (QAction* a : bar->actions())
        titles << a->text();
    EXPECT_EQ(titles, QStringList({ "File", "Ostrel", "Refresh", "View", "About" }));

    // Each menu's object name leads to its expected action names in table order. The empty key
    // stands for the bar itself and collects only About1.
    QMap<QString, QStringList> order;
    for (const Command& c : commands) {
        SCOPED_TRACE(c.action);
        auto* a = main->findChild<QAction*>(QLatin1String(c.action));
        ASSERT_NE(a, nullptr);
        order[QLatin1String(c.menu)] << QLatin1String(c.action);
        // N3 must be the one separator among these rows; it has a name, so it takes part in the
        // order check like any command.
        EXPECT_EQ(a->isSeparator(), qstrcmp(c.action, "N3") == 0);
        EXPECT_EQ(a->text(), QLatin1String(c.caption));
        EXPECT_EQ(a->shortcut(), QKeySequence(QLatin1String(c.shortcut)));
        EXPECT_EQ(a->isEnabled(), c.enabled);
        EXPECT_EQ(a->isCheckable(), c.checkable);
        // Holds for the two checkable entries as well: both start switched off.
        EXPECT_FALSE(a->isChecked());
    }
    for (auto it = order.cbegin(); it != order.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        QStringList names;
        // For the empty key only the bar's last entry is taken, since the others are the menus.
        // For File1 the menu has ten entries but the table names six, so only the first six are
        // compared.
        const QList<QAction*> items = it.key().isEmpty()
            ? QList<QAction*> { bar->actions().last() }
            : main->findChild<QMenu*>(it.key())->actions();
        for (QAction* a : items)
            names << a->objectName();
        // Added items may follow the documented ones, never come between them.
        EXPECT_EQ(names.mid(0, it.value().size()), it.value());
    }
    EXPECT_EQ(bar->actions().last()->menu(), nullptr) << "About is a command, not a menu";
}

// Unlike the order check above, this one compares the whole of File1 and View1, so an entry added,
// removed or moved in either must be entered here too.
TEST(Layouts, AddedMenuItemsComeAfterTheDocumentedOnes)
{
    auto window = build<Ui::TMainForm, QMainWindow>();
    // Separators become a dash, so their positions are checked without relying on their object
    // names.
    const auto namesIn = [&](const char* menu) {
        QStringList names;
        for (QAction* a : window->findChild<QMenu*>(QLatin1String(menu))->actions())
            names << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
        return names;
    };
    EXPECT_EQ(namesIn("File1"),
        QStringList({ "Save1", "Screeenjpg1", "Specrtaasdat1", "Oszasdat1", "-", "Exit1", "-",
            "CopyScreen1", "QuickSaveScreen1", "RecordScreen1" }));
    EXPECT_EQ(namesIn("View1"), QStringList({ "RefreshTime1", "SendCommand1", "FullSizeScreen1" }));
    // Three is the number of rows this menu and Options each have in the commands table, so
    // neither may gain an entry unnoticed.
    EXPECT_EQ(namesIn("Ostrel").size(), 3);
    EXPECT_EQ(namesIn("Options").size(), 3);

    const struct
    {
        const char* action;
        const char* caption;
        const char* shortcut;
        bool enabled;
    } added[] = {
        { "CopyScreen1", "Copy Screen", "Ctrl+Shift+C", false },
        { "QuickSaveScreen1", "Quick Save Screen", "Ctrl+Shift+J", false },
        { "RecordScreen1", "Record Screen...", "", true },
        { "FullSizeScreen1", "Full Size Screen", "", true },
    };
    for (const auto& c : added) {
        SCOPED_TRACE(c.action);
        auto* a = window->findChild<QAction*>(QLatin1String(c.action));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), QLatin1String(c.caption));
        EXPECT_EQ(a->shortcut(), QKeySequence(QLatin1String(c.shortcut)));
        EXPECT_EQ(a->isEnabled(), c.enabled);
        EXPECT_FALSE(a->isCheckable());
    }
}

// Follows the window's focus chain instead of sending Tab keys, so the result does not depend on
// which window the desktop has made active.
TEST(Layouts, TabKeyVisitsTheLoginBoxesInTheirOrder)
{
    auto form = build<Ui::TAuthForm, QDialog>();
    form->show();
    // The walk below skips widgets that are not visible, so in a window not yet shown it would
    // skip everything.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QStringList visited;
    QWidget* w = form->findChild<QWidget*>(QStringLiteral("UserEdit"));
    for (int i = 0; i < 5; ++i) {
        visited << w->objectName();
        // Steps at least once, then passes over labels and anything else that Tab does not stop
        // at. The chain is a ring, so after the last box it would lead back to the first.
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisible());
    }
    EXPECT_EQ(visited,
        QStringList({ "UserEdit", "PwdEdit", "IPEdit", "ConnectButton", "AutoLoginCheckBox" }));
    EXPECT_EQ(
        form->findChild<QLineEdit*>(QStringLiteral("PwdEdit"))->echoMode(), QLineEdit::Password);
    form->close();
}

// Checks two separate settings: the default button is the one Enter presses, while an auto-default
// button can take over that role, for instance when it has the focus.
TEST(Layouts, EnterPressesOnlyTheDefaultButtonOfEachWindow)
{
    struct Button
    {
        const char* form;
        const char* name;
        bool isDefault;
        bool autoDefault;
    };
    // The two rows with both flags off are dialogs whose button must not react to Enter typed in
    // an edit box. SendButton is in a main window, where buttons are not auto-default by
    // themselves.
    const Button buttons[] = {
        { "TAuthForm", "ConnectButton", true, true },
        { "TSpeedTestForm", "TestButton", true, true },
        { "TAboutBox", "OKButton", true, true },
        { "TAutoRefreshForm", "Button1", false, false },
        { "TLogForm", "Button1", false, false },
        { "TMainForm", "SendButton", true, false },
    };
    for (const Button& b : buttons) {
        SCOPED_TRACE(std::string(b.form) + "." + b.name);
        auto form = makeForm(b.form);
        auto* p = form->findChild<QPushButton*>(QLatin1String(b.name));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->isDefault(), b.isDefault);
        EXPECT_EQ(p->autoDefault(), b.autoDefault);
    }
}

TEST(Layouts, AutoRefreshChoicesStartUnselectedAndExcludeEachOther)
{
    auto form = build<Ui::TAutoRefreshForm, QDialog>();
    auto* group = form->findChild<QGroupBox*>(QStringLiteral("GroupBox1"));
    ASSERT_NE(group, nullptr);
    QList<QRadioButton*> radios;
    for (const char* name : { "RadioButton1", "RadioButton2", "RadioButton3" }) {
        auto* r = form->findChild<QRadioButton*>(QLatin1String(name));
        ASSERT_NE(r, nullptr);
        // Radio buttons exclude each other among those with the same parent, so one placed outside
        // the group would keep its own state.
        EXPECT_EQ(r->parentWidget(), group);
        EXPECT_FALSE(r->isChecked());
        radios << r;
    }
    for (const char* name :
        { "Label3", "ScreenTimeEdit", "Label4", "Label5", "ChannelTimeEdit", "Label6" })
        EXPECT_EQ(form->findChild<QWidget*>(QLatin1String(name))->parentWidget(), group) << name;
    // Choosing the first and then the third shows the exclusion at work: the second call must
    // clear the first choice without any code in the test doing so.
    radios[0]->setChecked(true);
    radios[2]->setChecked(true);
    EXPECT_FALSE(radios[0]->isChecked());
    EXPECT_FALSE(radios[1]->isChecked());
    EXPECT_TRUE(radios[2]->isChecked());
}

TEST(Layouts, LogListWrapsLongLinesWithoutScrollBarsAndStaysEditable)
{
    auto form = build<Ui::TLogForm, QDialog>();
    auto* memo = form->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // With both scroll bars off, wrapping at the widget's width is what keeps the end of a long
    // line in view.
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(memo->isReadOnly());
}

TEST(Layouts, SpeedTestCountHasSmallUpAndDownArrowsBesideIt)
{
    auto form = build<Ui::TSpeedTestForm, QDialog>();
    auto* upDown = form->findChild<QWidget*>(QStringLiteral("UpDown"));
    ASSERT_NE(upDown, nullptr);
    const struct
    {
        const char* name;
        Qt::ArrowType arrow;
    } arrows[] = { { "UpButton", Qt::UpArrow }, { "DownButton", Qt::DownArrow } };
    // Adds up the heights of both arrows, which must come to the full height of UpDown, 21 in the
    // table of controls, so that the pair leaves no strip unused.
    int covered = 0;
    for (const auto& a : arrows) {
        SCOPED_TRACE(a.name);
        auto* b = upDown->findChild<QToolButton*>(QLatin1String(a.name));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->arrowType(), a.arrow);
        // Clicking an arrow must leave the focus in the number box or wherever else it was.
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
        EXPECT_TRUE(upDown->rect().contains(b->geometry()));
        covered += b->height();
    }
    EXPECT_EQ(covered, upDown->height());
}

TEST(Layouts, AboutBoxShowsTheWholeAboutPictureShrunkToFit)
{
    auto form = build<Ui::TAboutBox, QDialog>();
    auto* image = form->findChild<QLabel*>(QStringLiteral("Image1"));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->hasScaledContents());
    // The label holds the picture at full size and shrinks it only while drawing. Into its 329 by
    // 155 area that is a factor of about 3.4 both ways, so the proportions stay nearly true.
    EXPECT_EQ(image->pixmap().size(), QSize(1133, 528));
}

TEST(Layouts, EveryPictureHasItsSizeAndColourDepth)
{
    const struct
    {
        const char* file;
        QSize size;
        // True for pictures with a colour table of at most 16 entries, false for those that store
        // full colour in each pixel.
        bool sixteenColours;
    } pictures[] = {
        { "key_ostrel.png", { 35, 35 }, false },
        { "key_spectra.png", { 35, 35 }, false },
        { "key_scope.png", { 35, 35 }, false },
        { "key_measure.png", { 35, 35 }, false },
        { "key_setup.png", { 35, 35 }, false },
        { "key_soft1.png", { 35, 35 }, false },
        { "key_soft2.png", { 35, 35 }, false },
        { "key_soft3.png", { 35, 35 }, false },
        { "key_soft4.png", { 35, 35 }, false },
        { "key_soft5.png", { 35, 35 }, false },
        { "key_back.png", { 35, 35 }, false },
        { "key_up.png", { 35, 35 }, false },
        { "key_left.png", { 35, 35 }, false },
        { "key_right.png", { 35, 35 }, false },
        { "key_down.png", { 35, 35 }, false },
        { "knob.png", { 108, 108 }, false },
        { "knop_plus.png", { 108, 108 }, true },
        { "knop_minus.png", { 108, 108 }, true },
        { "bar.png", { 253, 68 }, true },
        { "back.png", { 102, 49 }, true },
        { "icon.png", { 32, 32 }, true },
        { "about.png", { 1133, 528 }, false },
    };
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.file);
        // The pictures are read from the resources built into the program, so the test does not
        // depend on the working directory.
        const QImage image(QStringLiteral(":/resources/pictures/") + QLatin1String(p.file));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), p.size);
        EXPECT_FALSE(image.hasAlphaChannel());
        if (p.sixteenColours) {
            // Qt has no 4-bit image format and loads such a picture with 8-bit indexes, so the
            // limit of 16 is checked on the colour table.
            EXPECT_EQ(image.format(), QImage::Format_Indexed8);
            EXPECT_LE(image.colorCount(), 16);
        } else {
            EXPECT_EQ(image.format(), QImage::Format_RGB32);
        }
    }
}

TEST(Layouts, EveryPanelPictureHasASharpCopyAtTwiceItsSize)
{
    QStringList plain;
    QDirIterator it(QStringLiteral(":/resources/pictures"));
    while (it.hasNext()) {
        const QString path = it.next();
        // Leaves out the sharp copies, which have @2x in their names, so that no copy is asked to
        // have a copy of its own.
        if (path.endsWith(QLatin1String(".png")) && !path.contains(QLatin1Char('@')))
            plain << path;
    }
    // The picture table of the previous test has 22 rows. Without this bound an empty listing
    // would let the loop below pass without checking anything.
    ASSERT_GE(plain.size(), 22);
    for (const QString& path : plain) {
        SCOPED_TRACE(path.toStdString());
        // The about picture is only ever shown shrunk well below its own size.
        if (path.endsWith(QLatin1String("/about.png")))
            continue;
        const QImage image(path);
        const QImage sharp(path.chopped(4) + QStringLiteral("@2x.png"));
        ASSERT_FALSE(sharp.isNull());
        EXPECT_EQ(sharp.size(), image.size() * 2);
        EXPECT_EQ(sharp.format(), image.format());
        // Qt takes this ratio from the @2x in the file name. The size compared above counts
        // pixels, so it is doubled all the same.
        EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    }
}

// The driver the tests reach controls through: a window's own controls by the names its form
// gives them, and a loud failure naming window and name for anything else, never a null.
TEST(ControlDriver, FindsAWindowsOwnControlsByNameAndRefusesEveryOtherName)
{
    auto form = build<Ui::TLogForm, QDialog>();
    QPushButton* start = control<QPushButton>(form.get(), "Button1");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), "Start");
    EXPECT_EQ(control<QAbstractButton>(form.get(), "Button1"), start) << "a base type finds it";

    // A window inside this one (as the log plot is) keeps its controls to itself.
    auto* inner = new QDialog(form.get());
    auto* innerButton = new QPushButton(inner);
    innerButton->setObjectName(QStringLiteral("InnerButton"));

    // One lookup that must fail, with the exact message expected from it.
    struct Refused
    {
        const QWidget* window;
        const char* name;
        const char* says;
    };
    // One row for each way to fail: a misspelt name, a control of another type, a control that
    // belongs to a nested window, and no window at all.
    const Refused refused[] = {
        { form.get(), "Buton1", "QDialog has no control named \"Buton1\"" },
        { form.get(), "Memo1", "QDialog's control \"Memo1\" is not a QPushButton" },
        { form.get(), "InnerButton", "QDialog has no control named \"InnerButton\"" },
        { nullptr, "Button1", "no window is open to hold the control \"Button1\"" },
    };
    for (const Refused& r : refused) {
        try {
            control<QPushButton>(r.window, r.name);
            // Reached only if the lookup did not throw, so a control returned by mistake is
            // reported and the remaining rows still run.
            ADD_FAILURE() << r.name << " was found";
        } catch (const MissingControl& e) {
            EXPECT_STREQ(e.what(), r.says);
        }
    }
    // The name refused through the outer window is found when its own window is asked, so the
    // refusal was about ownership and not about the name.
    EXPECT_EQ(control<QPushButton>(inner, "InnerButton"), innerButton);

    // A second control of the same name makes Button1 ambiguous. The lookup must then throw,
    // though the same call succeeded at the start of this test, instead of picking one of the two.
    auto* twin = new QPushButton(form.get());
    twin->setObjectName(QStringLiteral("Button1"));
    EXPECT_THROW(control<QPushButton>(form.get(), "Button1"), MissingControl);
}
