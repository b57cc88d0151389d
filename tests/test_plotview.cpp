// The log plot as a user works it: zoom, pan and follow with the mouse, the legend's menu of
// axes, the time of day on the time axis and the plot exported to files and the clipboard.
#include "core/IniFile.h"
#include "data/Log.h"
#include "data/LogPlot.h"
#include "gui/SaveDialog.h"
#include "support/AppFixture.h"
#include "support/Controls.h"
#include "support/Files.h"
#include "support/ModalAnswer.h"
#include "support/WindowProbe.h"
#include "support/Windows.h"

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QGraphicsTextItem>
#include <QImage>
#include <QLegend>
#include <QLineEdit>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

namespace {

// X, Y and R near a millivolt and Phi near 45 degrees, without units, as the simulator's
// lock-in file gives them; X is below zero at every fifth reading.
QByteArray reading(int tick)
{
    // Ten ticks hold two readings below zero, at 4 and 9, and fifteen hold three; the counts of 8
    // and 12 points on the log scale rest on this. The others climb by a microvolt a tick, so tick
    // 8 gives 1.008e-3.
    const double x = tick % 5 == 4 ? -0.4e-3 : 1e-3 + tick * 1e-6;
    // Phi runs from 40 to 49 and starts over every ten ticks. Ten readings therefore span its
    // whole range, and later ones leave a fitted Phi axis as it was.
    return httpOk(QStringLiteral("X %1\r\nY %2\r\nR %3\r\nPhi %4\r\n")
                      .arg(x)
                      .arg(0.5e-3)
                      .arg(1.1e-3)
                      .arg(40 + tick % 10)
                      .toLatin1());
}

} // namespace

// Time stands still here unless logMore moves it, so the n-th reading of a run lies at exactly n
// seconds and the axis limits can be worked out by hand. The tests act through events sent to the
// widgets and then read the axes, the lines and the settings file.
class PlotView : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // A run that started at noon, local time.
        clock.wall = QDateTime(QDate(2027, 1, 2), QTime(12, 0, 0)).toMSecsSinceEpoch();
        // The wall clock is set before the program starts. A QDateTime made without a zone is in
        // local time, so the clock reads noon in whichever zone the test runs.
        startProgram();
        control<QAction>(MainForm, "LogData1")->trigger();
    }
    void TearDown() override
    {
        // The export test leaves an answer here that refers to a list on its own stack. That list
        // is gone by now, so the answer has to go before closing a window could call it.
        saveDialogs.answer = nullptr;
        // A test that did not get as far as plotRun has no plot form. The plot closes before the
        // log window it was opened from, and both before the base class ends the program.
        if (LogForm->plotForm())
            LogForm->plotForm()->close();
        LogForm->close();
        AppTest::TearDown();
    }
    // Starts a run, logs `ticks` readings a second apart and opens the plot.
    TLogPlotForm* plotRun(int ticks)
    {
        for (int tick = 0; tick < ticks; ++tick)
            fake.script({ FakeInstrument::send(reading(tick)) });
        // Room for more than the 64 readings a run takes by default.
        control<QLineEdit>(LogForm, "Edit2")->setText("1000");
        // setText by itself emits neither returnPressed nor editingFinished. The Return key enters
        // the number as a user would, and it has to come before the run starts.
        QTest::keyClick(control<QLineEdit>(LogForm, "Edit2"), Qt::Key_Return);
        QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
        // The readings are logged before the plot is opened, so the plot has to take up a run
        // already under way. The run goes on afterwards, which lets a test script more answers and
        // call logMore again.
        logMore(ticks);
        QTest::mouseClick(control<QPushButton>(LogForm, "PlotButton"), Qt::LeftButton);
        TLogPlotForm* plot = LogForm->plotForm();
        // A fixed size leaves the plot area wide enough for drags of 100 pixels and for clicks on
        // the legend.
        plot->resize(800, 500);
        // Laid out, so that the plot area has its place in the view.
        QApplication::processEvents();
        return plot;
    }
    void logMore(int ticks)
    {
        for (int tick = 0; tick < ticks; ++tick) {
            // Both clocks move before the timer's handler is called, so the first reading lies at
            // 1 second, not at 0. They move by the same step, which keeps elapsed time and time of
            // day together. Callers script one answer for each tick beforehand.
            clock.now += 1000;
            clock.wall += 1000;
            WindowProbe::Timer1Timer(*LogForm);
        }
    }
    static QChartView* view(TLogPlotForm* plot) { return control<QChartView>(plot, "ChartView"); }
    // A QGraphicsView takes mouse and wheel events through its viewport, while keys go to the view
    // itself. That is why the tests click here but send Home to view().
    static QWidget* viewport(TLogPlotForm* plot) { return view(plot)->viewport(); }
    // The plot area in the view's viewport.
    static QRectF area(TLogPlotForm* plot)
    {
        const QChart* chart = plot->chart();
        // plotArea is in the chart's own coordinates, so it goes through the scene to reach the
        // viewport's pixels. The result is in whole pixels and holds only for the present layout.
        return view(plot)->mapFromScene(chart->mapRectToScene(chart->plotArea())).boundingRect();
    }
    // The time under the pixel column `x` of the viewport.
    static double timeAt(TLogPlotForm* plot, double x)
    {
        const QRectF a = area(plot);
        // Linear between the axis limits: with 0 to 40 seconds over an area 700 pixels wide that
        // begins at 60, x = 235 gives 175 / 700 * 40 = 10 seconds. The limits are read at each
        // call, so a time to compare with later must be taken before the zoom.
        return plot->axisX()->min()
            + (x - a.left()) / a.width() * (plot->axisX()->max() - plot->axisX()->min());
    }
    static void wheel(TLogPlotForm* plot, QPoint at, int notches)
    {
        // Qt counts 120 units for one notch of a common wheel. Positive notches zoom in and
        // negative ones zoom out.
        QWheelEvent event(at, view(plot)->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport(plot), &event);
    }
    static void drag(TLogPlotForm* plot, QPoint from, QPoint to, Qt::KeyboardModifiers keys = {})
    {
        // A drag of 100 pixels moves by 50 and then by 50 more, so the plot sees movement before
        // the end point. The keys go with the press and the release only; the moves carry none.
        QTest::mousePress(viewport(plot), Qt::LeftButton, keys, from);
        QTest::mouseMove(viewport(plot), (from + to) / 2);
        QTest::mouseMove(viewport(plot), to);
        QTest::mouseRelease(viewport(plot), Qt::LeftButton, keys, to);
    }
    // The middle of the legend entry that reads `label`, in the viewport.
    static QPoint legendEntry(TLogPlotForm* plot, const QString& label)
    {
        for (QGraphicsItem* item : plot->chart()->legend()->childItems()) {
            QList<QGraphicsItem*> items = item->childItems();
            items << item;
            // The list grows while it is walked, level by level, so the loop goes by index and
            // asks for the size each time. An iterator would not survive the appending.
            for (int i = 0; i < items.size(); ++i) {
                items << items[i]->childItems();
                const auto* text = dynamic_cast<QGraphicsTextItem*>(items[i]);
                if (text && text->isVisible() && text->toPlainText() == label)
                    return view(plot)->mapFromScene(text->sceneBoundingRect().center());
            }
        }
        // The failure is recorded and the search gives the point (0, 0), so the test runs on to
        // its next check.
        ADD_FAILURE() << "no legend entry " << label.toStdString();
        return {};
    }
    // Right-clicks the legend entry and returns the menu it opened.
    static QMenu* legendMenu(TLogPlotForm* plot, const QString& label)
    {
        const QPoint at = legendEntry(plot, label);
        QTest::mouseClick(viewport(plot), Qt::RightButton, {}, at);
        // The menu has to be open when the click returns, so it cannot be one that blocks in
        // exec(). Callers close it before they ask for the next.
        QMenu* menu = plot->seriesMenu();
        if (!menu || !menu->isVisible()) {
            ADD_FAILURE() << "no menu on " << label.toStdString();
            return nullptr;
        }
        return menu;
    }
    static QAction* menuItem(QMenu* menu, const char* name)
    {
        // Items are found by object name, not by their text, so a new wording does not break the
        // lookup. A null menu counts as an item not found.
        QAction* action = menu ? menu->findChild<QAction*>(name) : nullptr;
        if (!action)
            ADD_FAILURE() << "no menu item " << name;
        return action;
    }
};

TEST_F(PlotView, TheWheelZoomsTheTimeAxisAboutTheCursorAndADragPansIt)
{
    TLogPlotForm* plot = plotRun(40);
    const double wholeLow = plot->axisX()->min();
    const double wholeHigh = plot->axisX()->max();
    EXPECT_LE(wholeLow, 1);
    EXPECT_GE(wholeHigh, 40);
    const QRectF a = area(plot);
    // The cursor stands at a quarter of the width. In the middle, a zoom about the centre of the
    // axis would pass as well.
    const QPoint at(
        static_cast<int>(a.left() + a.width() * 0.25), static_cast<int>(a.center().y()));
    const double under = timeAt(plot, at.x());

    wheel(plot, at, 2);
    const double zoomedWidth = plot->axisX()->max() - plot->axisX()->min();
    // Each notch in leaves 0.8 of the width, and 0.8 * 0.8 = 0.64: 40 seconds shrink to 25.6.
    EXPECT_NEAR(zoomedWidth, (wholeHigh - wholeLow) * 0.64, 1e-6) << "two notches in";
    EXPECT_NEAR(timeAt(plot, at.x()), under, 1e-6) << "the time under the cursor stays there";
    wheel(plot, at, -2);
    EXPECT_NEAR(plot->axisX()->max() - plot->axisX()->min(), wholeHigh - wholeLow, 1e-6);
    // Three notches leave 0.512 of the width and cut about 0.122 of the run off on the left. At
    // 700 pixels the drag needs only 0.073, so it stays within the run.
    wheel(plot, at, 3);

    // Dragged 100 pixels to the right: earlier times come into view.
    const double low = plot->axisX()->min();
    const double width = plot->axisX()->max() - low;
    drag(plot, at, at + QPoint(100, 0));
    // A pixel is worth the visible width divided by the area's width. With 20 seconds over 700
    // pixels, the drag moves the axis back by about 2.86 seconds.
    EXPECT_NEAR(plot->axisX()->min(), low - 100 / a.width() * width, 1e-6);
    EXPECT_NEAR(plot->axisX()->max() - plot->axisX()->min(), width, 1e-6);
    EXPECT_TRUE(plot->lines()[0].front()->isVisible()) << "a drag is no legend click";

    // A double click shows the whole run again, and so does Home.
    QTest::mouseDClick(viewport(plot), Qt::LeftButton, {}, at);
    // Compared exactly: the reset has to bring back the fitted limits themselves. Undoing the zoom
    // step by step could leave rounding errors.
    EXPECT_EQ(plot->axisX()->min(), wholeLow);
    EXPECT_EQ(plot->axisX()->max(), wholeHigh);
    // Zoomed in again first, as Home would otherwise have nothing to undo.
    wheel(plot, at, 4);
    QTest::keyClick(view(plot), Qt::Key_Home);
    EXPECT_EQ(plot->axisX()->min(), wholeLow);
    EXPECT_EQ(plot->axisX()->max(), wholeHigh);
}

TEST_F(PlotView, AShiftDragZoomsToTheRegionDrawnOnEveryAxis)
{
    TLogPlotForm* plot = plotRun(30);
    const QRectF a = area(plot);
    // The series are numbered in the order of the reading: X is 0, Y is 1, R is 2 and Phi is 3.
    const QCategoryAxis* phi = plot->axisY(3);
    const double phiLow = phi->min();
    const double phiHigh = phi->max();
    // The middle half of the width, the upper half of the height.
    const QPoint from(static_cast<int>(a.left() + a.width() / 4), static_cast<int>(a.top() + 1));
    const QPoint to(
        static_cast<int>(a.left() + a.width() * 3 / 4), static_cast<int>(a.center().y()));
    // Both times are taken before the drag, since timeAt would answer from the new limits
    // afterwards.
    const double early = timeAt(plot, from.x());
    const double late = timeAt(plot, to.x());
    drag(plot, from, to, Qt::ShiftModifier);
    EXPECT_NEAR(plot->axisX()->min(), early, 0.1);
    EXPECT_NEAR(plot->axisX()->max(), late, 0.1);
    // Values grow upwards while pixels grow downwards, so the upper half of the area runs from the
    // middle value to the highest. An axis from 38 to 50 would become 44 to 50, give or take 0.24.
    EXPECT_NEAR(phi->min(), (phiLow + phiHigh) / 2, (phiHigh - phiLow) * 0.02);
    EXPECT_NEAR(phi->max(), phiHigh, (phiHigh - phiLow) * 0.02);

    // New readings leave the region as it is; Home brings back the fitted axes.
    fake.script({ FakeInstrument::send(reading(30)) });
    logMore(1);
    EXPECT_NEAR(plot->axisX()->max(), late, 0.1);
    QTest::keyClick(view(plot), Qt::Key_Home);
    // The reading at tick 30 has Phi at 40, within the range already fitted, so the limits can be
    // compared exactly although the run has grown.
    EXPECT_EQ(phi->min(), phiLow);
    EXPECT_EQ(phi->max(), phiHigh);
}

TEST_F(PlotView, FollowKeepsTheLatestMinuteInViewUntilAZoomByHand)
{
    TLogPlotForm* plot = plotRun(20);
    auto* follow = control<QCheckBox>(plot, "FollowCheckBox");
    EXPECT_EQ(follow->text(), "Follow");
    EXPECT_FALSE(follow->isChecked());
    follow->click();
    // A run shorter than a minute: the minute from its first reading.
    EXPECT_DOUBLE_EQ(plot->axisX()->min(), 1);
    EXPECT_DOUBLE_EQ(plot->axisX()->max(), 61);
    for (int tick = 20; tick < 90; ++tick)
        fake.script({ FakeInstrument::send(reading(tick)) });
    logMore(70);
    // The last of the 90 readings is at 90 seconds, and the minute before it begins at 30.
    EXPECT_DOUBLE_EQ(plot->axisX()->min(), 30);
    EXPECT_DOUBLE_EQ(plot->axisX()->max(), 90);

    const QRectF a = area(plot);
    wheel(plot, a.center().toPoint(), 1);
    EXPECT_FALSE(follow->isChecked()) << "a zoom by hand ends Follow";
    const double low = plot->axisX()->min();
    fake.script({ FakeInstrument::send(reading(90)) });
    // Were Follow still on, this reading at 91 seconds would move the window to start at 31.
    logMore(1);
    EXPECT_EQ(plot->axisX()->min(), low) << "and the view stays where the user put it";

    // A new run starts with the whole of it in view.
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    // plotRun left the old run going: the click above ends it and the one below starts the next.
    // The answers for the new run are scripted in between.
    fake.script({ FakeInstrument::send(reading(0)) });
    fake.script({ FakeInstrument::send(reading(1)) });
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    logMore(2);
    EXPECT_LE(plot->axisX()->min(), 1);
    EXPECT_GE(plot->axisX()->max(), 2);
    // The new run is only 2 seconds long. Limits kept from the old run would reach far beyond 10,
    // and a window still following would end at 61.
    EXPECT_LT(plot->axisX()->max(), 10);
}

TEST_F(PlotView, TheLegendMenuMovesASeriesToAnotherAxisAndKeepsTheChoice)
{
    TLogPlotForm* plot = plotRun(10);
    // X, Y, R on one axis by their size, Phi on another.
    EXPECT_EQ(plot->axisY(0), plot->axisY(1));
    EXPECT_NE(plot->axisY(0), plot->axisY(3));

    QMenu* menu = legendMenu(plot, "X");
    EXPECT_TRUE(plot->lines()[0].front()->isVisible()) << "a right click does not hide X";
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menuItem(menu, "AxisAutomatic")->isChecked());
    EXPECT_EQ(menuItem(menu, "Axis1")->text(), "Axis 1 (left)");
    EXPECT_EQ(menuItem(menu, "Axis2")->text(), "Axis 2 (right)");
    menuItem(menu, "AxisNew")->trigger();
    menu->close();
    // Kept so that the test can look at this axis again once X has left it.
    QCategoryAxis* own = plot->axisY(0);
    EXPECT_NE(own, plot->axisY(1));
    EXPECT_NE(own, plot->axisY(3));
    EXPECT_TRUE(own->isVisible());
    EXPECT_EQ(plot->lines()[0].front()->attachedAxes().count(own), 1);
    // The key holds the series name with its letter percent-encoded: 58 is the hexadecimal code of
    // X. Axes count from 1 in the file, so the new one beside the first two is 3.
    EXPECT_TRUE(iniText().contains("[LogPlot]\r\nAxis_%58=3\r\n")) << iniText().toStdString();

    // Beside Phi; then back to its group, which leaves no key behind.
    menu = legendMenu(plot, "X");
    menuItem(menu, "Axis2")->trigger();
    menu->close();
    EXPECT_EQ(plot->axisY(0), plot->axisY(3));
    EXPECT_FALSE(own->isVisible()) << "an axis left without a series gives its room back";
    menu = legendMenu(plot, "X");
    EXPECT_TRUE(menuItem(menu, "Axis2")->isChecked());
    menuItem(menu, "AxisAutomatic")->trigger();
    menu->close();
    EXPECT_EQ(plot->axisY(0), plot->axisY(1));
    EXPECT_FALSE(iniText().contains("Axis_")) << iniText().toStdString();

    // Phi kept on the first axis for the next run.
    menu = legendMenu(plot, "Phi");
    menuItem(menu, "Axis1")->trigger();
    menu->close();
    EXPECT_EQ(plot->axisY(3), plot->axisY(0));
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    fake.script({ FakeInstrument::send(reading(0)) });
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    logMore(1);
    ASSERT_EQ(plot->lines().size(), 4u);
    // The choice counts axes from 0, so the menu's Axis 1 is index 0 here. It has to outlast the
    // change of run although the series are logged afresh.
    EXPECT_EQ(plot->axisChoice(3), (AxisChoice { AxisChoice::Kind::Axis, 0 }));
    EXPECT_EQ(plot->axisY(3), plot->axisY(0));
}

TEST_F(PlotView, ALogScaleLeavesOutReadingsOfZeroAndBelowAndTakesThemBackAfter)
{
    TLogPlotForm* plot = plotRun(10);
    const qsizetype all = plot->lines()[0].front()->count();
    ASSERT_EQ(all, 10);
    QMenu* menu = legendMenu(plot, "X");
    menuItem(menu, "AxisLog")->trigger();
    menu->close();
    QLogValueAxis* log = plot->logAxis(0);
    ASSERT_NE(log, nullptr);
    // A series is on a linear axis or on a log axis, and the getter for the other kind gives null.
    EXPECT_EQ(plot->axisY(0), nullptr);
    EXPECT_TRUE(log->isVisible());
    // This pointer is used up to the end of the test, so the line must stay the same object while
    // its scale changes and its points come and go.
    QLineSeries* x = plot->lines()[0].front();
    EXPECT_EQ(x->attachedAxes().count(log), 1);
    // The readings at ticks 4 and 9 are below zero.
    EXPECT_EQ(x->count(), 8);
    for (const QPointF& p : x->points())
        EXPECT_GT(p.y(), 0);
    EXPECT_LE(log->min(), 1e-3);
    // The largest reading above zero is 1.008e-3, from tick 8, so the axis has to reach a little
    // past the data.
    EXPECT_GE(log->max(), 1.01e-3);
    EXPECT_TRUE(iniText().contains("Axis_%58=log")) << iniText().toStdString();
    // More readings, one of them below zero, while it is on the log scale.
    for (int tick = 10; tick < 15; ++tick)
        fake.script({ FakeInstrument::send(reading(tick)) });
    logMore(5);
    // Ticks 10 to 13 add four points to the 8, and tick 14, below zero, is left out.
    EXPECT_EQ(x->count(), 12);

    menu = legendMenu(plot, "X");
    EXPECT_TRUE(menuItem(menu, "AxisLog")->isChecked());
    menuItem(menu, "AxisAutomatic")->trigger();
    menu->close();
    EXPECT_EQ(plot->logAxis(0), nullptr);
    // The log axis is hidden, not deleted, when X leaves it, so the pointer can still be asked.
    EXPECT_FALSE(log->isVisible());
    EXPECT_EQ(x->count(), 15) << "every reading drawn again";
    // The readings of -0.4e-3 are drawn again, so the shared axis has to reach below zero once
    // more.
    EXPECT_LT(plot->axisY(0)->min(), 0);
}

TEST_F(PlotView, TheTimeAxisShowsTheTimeOfDayWhenChosenAndKeepsTheChoice)
{
    TLogPlotForm* plot = plotRun(30);
    auto* box = control<QComboBox>(plot, "TimeAxisBox");
    EXPECT_EQ(box->currentText(), "Seconds");
    EXPECT_EQ(plot->axisX()->titleText(), "Seconds");
    const auto labels = [&] { return plot->axisX()->categoriesLabels(); };
    EXPECT_TRUE(labels().contains("10")) << labels().join(' ').toStdString();
    const double low = plot->axisX()->min();
    const double high = plot->axisX()->max();

    box->setCurrentIndex(1);
    EXPECT_EQ(box->currentText(), "Clock time");
    EXPECT_EQ(plot->axisX()->titleText(), "Time");
    // The run started at noon: ten seconds in is 12:00:10.
    EXPECT_TRUE(labels().contains("12:00:10")) << labels().join(' ').toStdString();
    // Only the labels change: the axis still counts seconds of the run underneath, so its limits
    // are equal to the last bit.
    EXPECT_EQ(plot->axisX()->min(), low) << "the same stretch of the run";
    EXPECT_EQ(plot->axisX()->max(), high);
    EXPECT_TRUE(iniText().contains("[LogPlot]\r\nTimeAxis=Clock\r\n")) << iniText().toStdString();

    // The next program starts with the time of day.
    plot->close();
    LogForm->close();
    endProgram();
    startProgram();
    control<QAction>(MainForm, "LogData1")->trigger();
    // The old plot went with the program that ended, so the pointer is set anew. The choice can
    // only have come from the settings file.
    plot = plotRun(3);
    EXPECT_EQ(control<QComboBox>(plot, "TimeAxisBox")->currentIndex(), 1);
    EXPECT_EQ(plot->axisX()->titleText(), "Time");
}

TEST_F(PlotView, ExportWritesPngAtAChosenScaleSvgAndPdfAndSaveImageStaysAsItWas)
{
    TLogPlotForm* plot = plotRun(10);
    QStringList filters;
    const auto saveAs = [&](const QString& name) {
        // The name is copied, because the argument may be a temporary that is gone when the dialog
        // asks. The list is held by reference and collects the filter of every dialog answered.
        saveDialogs.answer = [&filters, name](TSaveDialog& dialog) -> std::optional<QString> {
            filters << TSaveDialog::qtFilter(dialog.Filter);
            return name;
        };
    };
    const QSize chart = plot->chart()->size().toSize();
    for (int scale = 1; scale <= 4; ++scale) {
        const QString name = dir.filePath(QStringLiteral("plot%1x").arg(scale));
        saveAs(name);
        control<QAction>(plot, QStringLiteral("ExportPng%1").arg(scale).toLatin1())->trigger();
        QImage image;
        ASSERT_TRUE(image.loadFromData(readFile(name + ".png"), "PNG")) << scale;
        // A chart of 780 by 440 at scale 3 must give 2340 by 1320 pixels. The name was given
        // without an ending, so the export also has to add .png.
        EXPECT_EQ(image.size(), chart * scale);
    }
    EXPECT_EQ(filters.last(), "PNG image (*.png *.PNG)");

    saveAs(dir.filePath("plot"));
    control<QAction>(plot, "ExportSvg")->trigger();
    const QByteArray svg = readFile(dir.filePath("plot.svg"));
    EXPECT_TRUE(svg.contains("<svg")) << svg.left(200).toStdString();
    EXPECT_TRUE(svg.contains(
        QStringLiteral("viewBox=\"0 0 %1 %2\"").arg(chart.width()).arg(chart.height()).toLatin1()));
    EXPECT_TRUE(svg.contains(">Phi<")) << "drawn as text, not as a picture of it";
    control<QAction>(plot, "ExportPdf")->trigger();
    const QByteArray pdf = readFile(dir.filePath("plot.pdf"));
    EXPECT_TRUE(pdf.startsWith("%PDF-")) << pdf.left(20).toStdString();
    EXPECT_TRUE(pdf.trimmed().endsWith("%%EOF"));
    EXPECT_EQ(filters.mid(filters.size() - 2),
        QStringList({ "SVG image (*.svg *.SVG)", "PDF document (*.pdf *.PDF)" }));

    // A file that cannot be written is reported, and nothing is left in its way.
    {
        // A plain file stands where the path below needs a folder, so the export cannot create its
        // file. The block closes it, which writes its content out first.
        QFile blocker(dir.filePath("file-not-folder"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("old");
    }
    saveAs(dir.filePath("file-not-folder/plot.svg"));
    {
        // The answer has to be in place before the export, since the message opens inside
        // trigger() and would wait for a user.
        ModalAnswer answer;
        control<QAction>(plot, "ExportSvg")->trigger();
        ASSERT_EQ(answer.count(), 1);
        EXPECT_TRUE(answer.texts()[0].startsWith("Could not save the plot to "))
            << answer.texts()[0].toStdString();
    }
    EXPECT_EQ(readFile(dir.filePath("file-not-folder")), QByteArray("old"));

    // Save Image... still saves the plot as the screen shows it.
    saveAs(dir.filePath("screen"));
    QTest::mouseClick(control<QPushButton>(plot, "SaveImageButton"), Qt::LeftButton);
    EXPECT_EQ(filters.last(), "PNG image (*.png *.PNG)");
    QImage image;
    ASSERT_TRUE(image.loadFromData(readFile(dir.filePath("screen.png")), "PNG"));
    EXPECT_EQ(image.size(), view(plot)->size());
    // QImage counts pictures of different pixel formats as unequal, so the grab is brought to the
    // format the PNG was read in.
    EXPECT_EQ(image, view(plot)->grab().toImage().convertToFormat(image.format()));
}

TEST_F(PlotView, CopyPutsThePlotOnTheClipboardAsAPicture)
{
    TLogPlotForm* plot = plotRun(5);
    // Emptied first, so that a picture from before cannot pass for the copy.
    QApplication::clipboard()->clear();
    QTest::mouseClick(control<QPushButton>(plot, "CopyButton"), Qt::LeftButton);
    const QImage copied = QApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), plot->chart()->size().toSize());
    // The value 0 is a fully transparent pixel, as in a picture that was cleared but not painted.
    EXPECT_NE(copied.pixel(copied.width() / 2, copied.height() / 2), 0u);
}
