#pragma once

#include "data/PlotAxes.h"
#include "gui/SaveDialog.h"

#include <QColor>
#include <QWidget>
#include <memory>
#include <vector>

class LogPlotData;
class QCategoryAxis;
class QChart;
class QLineSeries;
class QValueAxis;
namespace Ui {
class TLogPlotForm;
}

// The log plot: one legend entry per series of the logging window's data, drawn as one
// line per run of points so that lines without a reading leave gaps. It follows the data
// when told (followData) and never changes it. Clicking a legend entry hides or shows
// that series; the axes fit the shown series. Each unit has a value axis of its own (the
// first on the left, the second on the right), so millivolts beside degrees are not drawn
// flat; readings with a prefixed unit are drawn in its base unit ("mV" in volts).
class TLogPlotForm : public QWidget
{
    Q_OBJECT
public:
    // `saveDialogs` answers the picture's save dialog (nullptr: its window opens); both it
    // and `data` outlive the window.
    TLogPlotForm(
        const LogPlotData& data, const SaveDialogAnswerer* saveDialogs, QWidget* parent = nullptr);
    ~TLogPlotForm() override;

    // Brings the chart up to date with the data: new points, runs and series, or none
    // at all after the data was cleared.
    void followData();
    // Hides or shows the series at `index` (in the data's order) with all its runs.
    void toggleSeries(std::size_t index);

    // The chart as drawn and its time axis, for a look at what it shows.
    const QChart* chart() const { return Chart; }
    const QValueAxis* axisX() const { return AxisX; }

    // The chart's lines, per series of the data, one per run.
    const std::vector<std::vector<QLineSeries*>>& lines() const { return m_lines; }
    // The value axis of the series at `index`; null before it has a line.
    QCategoryAxis* axisY(std::size_t index) const;
    // The colour of the series at `index` (in the data's order), the same for all its runs
    // and its legend entry.
    static QColor seriesColour(std::size_t index);

    // The value axes made so far, by unit in the order the units appeared; an axis without a
    // shown series is hidden.
    const std::vector<QCategoryAxis*>& axesY() const { return m_axesY; }

private:
    TSaveDialog SaveDialog1;
    std::unique_ptr<Ui::TLogPlotForm> ui;
    QChart* Chart = nullptr;
    QValueAxis* AxisX = nullptr;
    void SaveImageButtonClick();
    void addLine(std::size_t index);
    void showMarkers(std::size_t index);
    void fitAxes();
    void fitAxisY(std::size_t axis);
    QCategoryAxis* makeAxisY();

    const LogPlotData& m_data;
    int m_generation = 0;
    std::vector<std::vector<QLineSeries*>> m_lines;
    // Kept across a cleared run: axis n always stands on the same side.
    std::vector<QCategoryAxis*> m_axesY;
    // Per series of the data: its axis and the factor of its unit to the axis' unit.
    std::vector<int> m_seriesAxis;
    std::vector<double> m_seriesFactor;
    std::vector<PlotUnit> m_axisUnits; // per axis: its unit, for the tick labels
};
