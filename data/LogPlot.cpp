#include "data/LogPlot.h"

#include "commands/LogTable.h"
#include "core/Errors.h"
#include "core/SaveFile.h"
#include "gui/Action.h"

#include "ui_LogPlot.h"

#include <QBuffer>
#include <QChart>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPixmap>
#include <QValueAxis>
#include <limits>

TLogPlotForm::TLogPlotForm(const LogPlotData& data, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::TLogPlotForm>())
    , m_data(data)
    , m_generation(data.generation())
{
    ui->setupUi(this);
    Chart = ui->ChartView->chart();
    Chart->legend()->setVisible(true);
    Chart->legend()->setAlignment(Qt::AlignBottom);
    AxisX = new QValueAxis(Chart);
    AxisX->setTitleText(QStringLiteral("Seconds"));
    AxisX->setLabelFormat(QStringLiteral("%g"));
    AxisY = new QValueAxis(Chart);
    AxisY->setLabelFormat(QStringLiteral("%g"));
    Chart->addAxis(AxisX, Qt::AlignBottom);
    Chart->addAxis(AxisY, Qt::AlignLeft);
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
    for (std::size_t i = 0; i < series.size(); ++i) {
        if (i == m_lines.size())
            m_lines.emplace_back();
        while (m_lines[i].size() < series[i].runs.size())
            addLine(i);
        for (std::size_t r = 0; r < series[i].runs.size(); ++r) {
            const QList<QPointF>& run = series[i].runs[r];
            QLineSeries* line = m_lines[i][r];
            for (qsizetype p = line->count(); p < run.size(); ++p)
                line->append(run[p]);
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
    line->attachAxis(AxisY);
    if (runs.empty()) {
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

void TLogPlotForm::fitAxes()
{
    double minX = std::numeric_limits<double>::infinity();
    double maxX = -minX;
    double minY = minX;
    double maxY = -minX;
    for (const std::vector<QLineSeries*>& runs : m_lines)
        for (const QLineSeries* line : runs) {
            if (!line->isVisible())
                continue;
            for (const QPointF& p : line->points()) {
                minX = std::min(minX, p.x());
                maxX = std::max(maxX, p.x());
                minY = std::min(minY, p.y());
                maxY = std::max(maxY, p.y());
            }
        }
    if (minX > maxX) {
        AxisX->setRange(0, 1);
        AxisY->setRange(0, 1);
        return;
    }
    // A flat series still gets an axis with room above and below it.
    const auto widen = [](double& low, double& high) {
        if (low == high) {
            const double pad = low == 0 ? 1 : std::abs(low) * 0.1;
            low -= pad;
            high += pad;
        }
    };
    widen(minX, maxX);
    widen(minY, maxY);
    AxisX->setRange(minX, maxX);
    AxisY->setRange(minY, maxY);
    AxisX->applyNiceNumbers();
    AxisY->applyNiceNumbers();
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
