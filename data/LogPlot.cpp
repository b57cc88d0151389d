#include "data/LogPlot.h"

#include "commands/LogTable.h"
#include "core/Errors.h"
#include "core/SaveFile.h"
#include "data/PlotAxes.h"
#include "gui/AccessibleWindow.h"
#include "gui/Action.h"

#include "ui_LogPlot.h"

#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPixmap>
#include <QValueAxis>
#include <limits>

QColor TLogPlotForm::seriesColour(std::size_t index)
{
    // The chart's own first colours, then more that stand apart from them.
    static const QRgb Colours[]
        = { 0x209fdf, 0x99ca53, 0xf6a625, 0x6d5fd5, 0xbf593e, 0x2b8c82, 0xd94f8c, 0x7a6a56 };
    return QColor(Colours[index % std::size(Colours)]);
}

TLogPlotForm::TLogPlotForm(
    const LogPlotData& data, const SaveDialogAnswerer* saveDialogs, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , SaveDialog1(saveDialogs)
    , ui(std::make_unique<Ui::TLogPlotForm>())
    , m_data(data)
    , m_generation(data.generation())
{
    ui->setupUi(this);
    announceAsWindow(staticMetaObject);
    Chart = ui->ChartView->chart();
    Chart->legend()->setVisible(true);
    Chart->legend()->setAlignment(Qt::AlignBottom);
    AxisX = new QValueAxis(Chart);
    AxisX->setTitleText(QStringLiteral("Seconds"));
    AxisX->setLabelFormat(QStringLiteral("%g"));
    Chart->addAxis(AxisX, Qt::AlignBottom);
    ui->ChartView->setRenderHint(QPainter::Antialiasing);
    onAction(ui->SaveImageButton, &QPushButton::clicked, this, [this] { SaveImageButtonClick(); });
    followData();
}

TLogPlotForm::~TLogPlotForm() = default;

void TLogPlotForm::followData()
{
    if (m_generation != m_data.generation()) {
        Chart->removeAllSeries();
        m_lines.clear();
        m_generation = m_data.generation();
    }
    const std::vector<LogPlotData::Series>& series = m_data.series();
    // Series only ever come after the ones there, so the axes of those stay as they were.
    QStringList units;
    std::vector<double> sizes;
    for (const LogPlotData::Series& s : series) {
        units << s.key.unit;
        // Its first value, which stays its first: the axes of the series there never move.
        const bool any = !s.runs.empty() && !s.runs.front().isEmpty();
        sizes.push_back(any ? s.runs.front().front().y() * plotUnit(s.key.unit).factor : 0);
    }
    m_seriesAxis = unitAxes(units, sizes);
    m_seriesFactor.clear();
    for (std::size_t i = 0; i < series.size(); ++i) {
        const PlotUnit unit = plotUnit(series[i].key.unit);
        m_seriesFactor.push_back(unit.factor);
        const auto axis = static_cast<std::size_t>(m_seriesAxis[i]);
        while (m_axesY.size() <= axis)
            m_axesY.push_back(makeAxisY());
        m_axisUnits.resize(m_axesY.size());
        m_axisUnits[axis] = unit;
    }
    for (std::size_t i = 0; i < series.size(); ++i) {
        if (i == m_lines.size())
            m_lines.emplace_back();
        while (m_lines[i].size() < series[i].runs.size())
            addLine(i);
        for (std::size_t r = 0; r < series[i].runs.size(); ++r) {
            const QList<QPointF>& run = series[i].runs[r];
            QLineSeries* line = m_lines[i][r];
            for (qsizetype p = line->count(); p < run.size(); ++p)
                line->append(run[p].x(), inAxisUnit(run[p].y(), m_seriesFactor[i]));
        }
    }
    fitAxes();
}

void TLogPlotForm::addLine(std::size_t index)
{
    auto* line = new QLineSeries(Chart);
    line->setName(seriesName(m_data.series()[index].key));
    // A run of one point has no line to draw; its marker shows it.
    line->setPointsVisible(true);
    std::vector<QLineSeries*>& runs = m_lines[index];
    Chart->addSeries(line);
    line->attachAxis(AxisX);
    line->attachAxis(m_axesY[static_cast<std::size_t>(m_seriesAxis[index])]);
    if (runs.empty()) {
        // Chosen by the series' place, not left to the chart: the chart counts every line
        // piece it is given, so after a few gaps its colours would run out and repeat.
        line->setColor(seriesColour(index));
        // The first run carries the series' legend entry.
        const QList<QLegendMarker*> markers = Chart->legend()->markers(line);
        for (QLegendMarker* marker : markers)
            connect(marker, &QLegendMarker::clicked, this, [this, index] { toggleSeries(index); });
    } else {
        line->setColor(runs.front()->color());
        line->setVisible(runs.front()->isVisible());
    }
    runs.push_back(line);
    showMarkers(index);
}

void TLogPlotForm::showMarkers(std::size_t index)
{
    const std::vector<QLineSeries*>& runs = m_lines[index];
    const bool shown = runs.front()->isVisible();
    for (std::size_t r = 0; r < runs.size(); ++r) {
        for (QLegendMarker* marker : Chart->legend()->markers(runs[r])) {
            // The legend hides a hidden series' entry; the first run's stays, dimmed, so
            // that a click can bring the series back.
            marker->setVisible(r == 0);
            QColor label = Chart->legend()->labelColor();
            label.setAlphaF(shown ? 1.0 : 0.4);
            marker->setLabelBrush(label);
            QColor swatch = runs.front()->color();
            swatch.setAlphaF(shown ? 1.0 : 0.25);
            marker->setBrush(swatch);
        }
    }
}

void TLogPlotForm::toggleSeries(std::size_t index)
{
    if (index >= m_lines.size() || m_lines[index].empty())
        return;
    const bool show = !m_lines[index].front()->isVisible();
    for (QLineSeries* line : m_lines[index])
        line->setVisible(show);
    showMarkers(index);
    fitAxes();
}

QCategoryAxis* TLogPlotForm::axisY(std::size_t index) const
{
    if (index >= m_seriesAxis.size())
        return nullptr;
    return m_axesY[static_cast<std::size_t>(m_seriesAxis[index])];
}

QCategoryAxis* TLogPlotForm::makeAxisY()
{
    // A category axis takes a label per tick, so each tick gets its own SI prefix.
    auto* axis = new QCategoryAxis(Chart);
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axis->setVisible(false);
    Chart->addAxis(axis, axisSide(static_cast<int>(m_axesY.size())));
    return axis;
}

void TLogPlotForm::fitAxes()
{
    double minX = std::numeric_limits<double>::infinity();
    double maxX = -minX;
    for (const std::vector<QLineSeries*>& runs : m_lines)
        for (const QLineSeries* line : runs) {
            if (!line->isVisible())
                continue;
            for (const QPointF& p : line->points()) {
                minX = std::min(minX, p.x());
                maxX = std::max(maxX, p.x());
            }
        }
    if (minX > maxX) {
        AxisX->setRange(0, 1);
    } else {
        // A single point still gets an axis with room either side of it.
        if (minX == maxX) {
            const double pad = minX == 0 ? 1 : std::abs(minX) * 0.1;
            minX -= pad;
            maxX += pad;
        }
        AxisX->setRange(minX, maxX);
        AxisX->applyNiceNumbers();
    }
    // Grid lines from one value axis only: those of a second cross them at other heights.
    bool grid = true;
    for (std::size_t axis = 0; axis < m_axesY.size(); ++axis) {
        fitAxisY(axis);
        m_axesY[axis]->setGridLineVisible(grid && m_axesY[axis]->isVisible());
        grid = grid && !m_axesY[axis]->isVisible();
    }
}

void TLogPlotForm::fitAxisY(std::size_t axis)
{
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (std::size_t i = 0; i < m_lines.size() && i < m_seriesAxis.size(); ++i) {
        if (static_cast<std::size_t>(m_seriesAxis[i]) != axis)
            continue;
        for (const QLineSeries* line : m_lines[i]) {
            if (!line->isVisible())
                continue;
            for (const QPointF& p : line->points()) {
                low = std::min(low, p.y());
                high = std::max(high, p.y());
            }
        }
    }
    QCategoryAxis* const y = m_axesY[axis];
    // An axis whose series are all hidden (or gone with a cleared run) gives its room back.
    y->setVisible(low <= high);
    if (low > high)
        return;
    const AxisTicks ticks = axisTicks(low, high, m_axisUnits[axis]);
    for (const QString& label : y->categoriesLabels())
        y->remove(label);
    y->setStartValue(ticks.low);
    for (qsizetype t = 0; t < ticks.values.size(); ++t)
        y->append(ticks.labels[t], ticks.values[t]);
    y->setRange(ticks.low, ticks.high);
}

void TLogPlotForm::SaveImageButtonClick()
{
    SaveDialog1.Filter = QStringLiteral("PNG image|*.png");
    SaveDialog1.DefaultExt = QStringLiteral("png");
    if (!SaveDialog1.Execute(this))
        return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!ui->ChartView->grab().save(&buffer, "PNG"))
        throw FileError(QStringLiteral("Could not draw the plot as a PNG image."));
    saveWholeFile(SaveDialog1.FileName, png, QStringLiteral("the plot"));
}
