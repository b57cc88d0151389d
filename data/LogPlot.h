#pragma once

#include "gui/SaveDialog.h"

#include <QWidget>
#include <memory>
#include <vector>

class LogPlotData;
class QChart;
class QLineSeries;
class QValueAxis;
namespace Ui {
class TLogPlotForm;
}

// The log plot: one legend entry per series of the logging window's data, drawn as one
// line per run of points so that lines without a reading leave gaps. It follows the data
// when told (followData) and never changes it. Clicking a legend entry hides or shows
// that series; the axes fit the shown series.
class TLogPlotForm : public QWidget
{
    Q_OBJECT
public:
    TLogPlotForm(const LogPlotData& data, QWidget* parent = nullptr);
    ~TLogPlotForm() override;

    // Brings the chart up to date with the data: new points, runs and series, or none
    // at all after the data was cleared.
    void followData();
    void SaveImageButtonClick();
    // Hides or shows the series at `index` (in the data's order) with all its runs.
    void toggleSeries(std::size_t index);

    std::unique_ptr<Ui::TLogPlotForm> ui;
    QChart* Chart = nullptr;
    QValueAxis* AxisX = nullptr;
    QValueAxis* AxisY = nullptr;
    TSaveDialog SaveDialog1;

    // The chart's lines, per series of the data, one per run.
    const std::vector<std::vector<QLineSeries*>>& lines() const { return m_lines; }

private:
    void addLine(std::size_t index);
    void showMarkers(std::size_t index);
    void fitAxes();

    const LogPlotData& m_data;
    int m_generation = 0;
    std::vector<std::vector<QLineSeries*>> m_lines;
};
