#pragma once

#include "data/PlotAxes.h"
#include "gui/SaveDialog.h"

#include <QColor>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class LogPlotData;
class QAbstractAxis;
class QCategoryAxis;
class QChart;
class QLineSeries;
class QLogValueAxis;
class QMenu;
class QPainter;
class QRubberBand;
class QValueAxis;
class TIniFile;
namespace Ui {
class TLogPlotForm;
}

// The log plot: one legend entry per series of the logging window's data, drawn as one
// line per run of points so that lines without a reading leave gaps. It follows the data
// when told (followData) and never changes it. Clicking a legend entry hides or shows
// that series; the axes fit the shown series. Each unit has a value axis of its own (the
// first on the left, the second on the right), so millivolts beside degrees are not drawn
// flat; readings with a prefixed unit are drawn in its base unit ("mV" in volts).
//
// The mouse: the wheel zooms the time axis about the cursor, a drag pans it, a drag with
// Shift zooms to the region drawn, a double click (or Home) shows the whole run again; a
// right click on a legend entry opens its menu of axes. "Follow" keeps the latest minute in
// view; a zoom or pan by hand ends it. While the time axis shows part of the run, the value
// axes fit what is in view.
class TLogPlotForm : public QWidget
{
    Q_OBJECT
public:
    // `saveDialogs` answers the picture's save dialog (nullptr: its window opens); it, `data`
    // and `settings` outlive the window. `runStart` tells when the run started on the wall
    // clock (ms since the epoch), nullopt before the first run.
    TLogPlotForm(const LogPlotData& data, TIniFile& settings,
        std::function<std::optional<qint64>()> runStart, const SaveDialogAnswerer* saveDialogs,
        QWidget* parent = nullptr);
    ~TLogPlotForm() override;

    // Brings the chart up to date with the data: new points, runs and series, or none
    // at all after the data was cleared.
    void followData();
    // Hides or shows the series at `index` (in the data's order) with all its runs.
    void toggleSeries(std::size_t index);
    // Draws the series at `index` and every other of its field name on the chosen axis and
    // keeps the choice in the settings file (what its legend menu does).
    void chooseAxis(std::size_t index, const AxisChoice& choice);
    AxisChoice axisChoice(std::size_t index) const;

    // The chart as drawn and its time axis, for a look at what it shows.
    const QChart* chart() const { return Chart; }
    QCategoryAxis* axisX() const { return AxisX; }

    // The chart's lines, per series of the data, one per run.
    const std::vector<std::vector<QLineSeries*>>& lines() const { return m_lines; }
    // The value axis of the series at `index`; null before it has a line or while it is on
    // a log scale (logAxis).
    QCategoryAxis* axisY(std::size_t index) const;
    // The log axis of the series at `index` while it is on one, else null.
    QLogValueAxis* logAxis(std::size_t index) const;
    // The colour of the series at `index` (in the data's order), the same for all its runs
    // and its legend entry.
    static QColor seriesColour(std::size_t index);

    // The value axes made so far, by unit in the order the units appeared; an axis without a
    // shown series is hidden.
    const std::vector<QCategoryAxis*>& axesY() const { return m_axesY; }

    // The legend menu last opened, for a look at its choices; null before the first.
    QMenu* seriesMenu() const { return m_seriesMenu; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Format { Png, Svg, Pdf };
    enum class TimeView {
        Whole, // the whole run, fitted
        Chosen, // a span zoomed or panned to by hand
        Follow, // the latest minute
    };

    TSaveDialog SaveDialog1;
    std::unique_ptr<Ui::TLogPlotForm> ui;
    QChart* Chart = nullptr;
    QCategoryAxis* AxisX = nullptr;
    void SaveImageButtonClick();
    void exportPlot(Format format, int scale);
    QByteArray rendered(Format format, int scale) const;
    QImage renderedImage(int scale) const;
    void paintChart(QPainter& painter, const QRectF& target) const;
    void CopyButtonClick();
    void addLine(std::size_t index);
    void showMarkers(std::size_t index);
    void placeSeries(std::size_t index);
    void appendPoints(std::size_t index);
    void fitAxes();
    void fitAxisY(std::size_t axis);
    void fitLogAxis(std::size_t index);
    QCategoryAxis* makeAxisY();
    int axisCount() const;

    // The mouse on the chart.
    bool mouseOnChart(QEvent* event);
    void openSeriesMenu(std::size_t index, const QPoint& globalPos);
    void showSpan(TimeSpan span);
    void showWholeRun();
    void zoomToBand(const QRect& band);
    // The plot area in the view's coordinates.
    QRectF plotArea() const;
    TimeSpan shownSpan() const;

    const LogPlotData& m_data;
    TIniFile& m_settings;
    std::function<std::optional<qint64>()> m_runStart;
    int m_generation = 0;
    std::vector<std::vector<QLineSeries*>> m_lines;
    // Per line: how many points of its run it has taken (a log axis leaves some out).
    std::vector<std::vector<qsizetype>> m_taken;
    // Kept across a cleared run: axis n always stands on the same side.
    std::vector<QCategoryAxis*> m_axesY;
    // Per series of the data: its axis (-1: its log axis), the factor of its unit to the
    // axis' unit, the user's choice, its log axis if it has one, and whether its lines hold
    // the points of a log scale.
    std::vector<int> m_seriesAxis;
    std::vector<double> m_seriesFactor;
    std::vector<AxisChoice> m_choices;
    std::vector<QLogValueAxis*> m_logAxes;
    std::vector<bool> m_linesLog;
    std::vector<PlotUnit> m_axisUnits; // per axis: its unit, for the tick labels

    TimeView m_timeView = TimeView::Whole;
    TimeSpan m_chosenSpan;
    // Value axes zoomed to a region drawn by hand, until the whole run is shown again.
    std::map<const QAbstractAxis*, TimeSpan> m_valueZoom;
    bool m_clockTime = false;

    std::optional<QPoint> m_panFrom;
    TimeSpan m_panSpan;
    std::optional<QPoint> m_bandFrom;
    QRubberBand* m_band = nullptr;
    // The series whose legend entry is under the mouse.
    std::optional<std::size_t> m_hoveredSeries;
    QMenu* m_seriesMenu = nullptr;
};
