/*
 * Draws the readings of a run as a chart that grows with the data, lets the user zoom, pan, hide
 * series and move them between value axes, and exports the picture as PNG, SVG or PDF. New
 * readings come in through followData(), which compares what the chart holds with the run data,
 * adds the missing lines and points and ends in fitAxes(). The mouse, wheel and check box handlers
 * change the view state (m_timeView, m_chosenSpan, m_valueZoom) and reach fitAxes() too. The time
 * axis is set there first, because the value axes are fitted to the span in view. The per-series
 * vectors share one index, the series' place in the run data, so they must grow and be cleared
 * together.
 */
#include "data/LogPlot.h"

#include "commands/LogTable.h"
#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/SaveFile.h"
#include "core/Settings.h"
#include "data/PlotAxes.h"
#include "gui/AccessibleWindow.h"
#include "gui/Action.h"

#include "ui_LogPlot.h"

#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QPixmap>
#include <QRubberBand>
#include <QSvgGenerator>
#include <QValueAxis>
#include <QWheelEvent>
#include <cmath>
#include <limits>

namespace {

// Holds the kind of time axis and, under a key made from the field name, the value axis chosen for
// a series.
const QString& Section = Settings::LogPlot;
// A drag shorter than this is a click, not a region.
constexpr int LeastBand = 4;
// One notch of the wheel shows this much of the span.
constexpr double NotchZoom = 0.8;

// Replaces the ticks and the range of an axis. `labels` must have an entry for each of `values`,
// with the values ascending.
void setTicks(QCategoryAxis& axis, const AxisTicks& ticks)
{
    // The old categories go first: append() ignores a label the axis already has, and an end value
    // that is not above the last one.
    for (const QString& label : axis.categoriesLabels())
        axis.remove(label);
    axis.setStartValue(ticks.low);
    for (qsizetype t = 0; t < ticks.values.size(); ++t)
        axis.append(ticks.labels[t], ticks.values[t]);
    // shownSpan() and zoomToBand() read this range back, so the axis itself is the record of what
    // is in view.
    axis.setRange(ticks.low, ticks.high);
}

} // namespace

// The colour depends on the series' place alone, so it is the same in each run and after a gap.
QColor TLogPlotForm::seriesColour(std::size_t index)
{
    // The chart's own first colours, then more that stand apart from them.
    static const QRgb Colours[]
        = { 0x209fdf, 0x99ca53, 0xf6a625, 0x6d5fd5, 0xbf593e, 0x2b8c82, 0xd94f8c, 0x7a6a56 };
    // Past the eighth colour the list starts over: index 9 gives 9 % 8 = 1, the second colour.
    return QColor(Colours[index % std::size(Colours)]);
}

// Taking over the data's generation here makes the first followData() a plain fill, with no
// clearing of an earlier run.
TLogPlotForm::TLogPlotForm(const LogPlotData& data, TIniFile& settings,
    std::function<std::optional<qint64>()> runStart, const SaveDialogAnswerer* saveDialogs,
    QWidget* parent)
    : QWidget(parent, Qt::Window)
    , SaveDialog1(saveDialogs)
    , ui(std::make_unique<Ui::TLogPlotForm>())
    , m_data(data)
    , m_settings(settings)
    , m_runStart(std::move(runStart))
    , m_generation(data.generation())
{
    // Creates the widgets that the rest of the constructor uses, so it comes before them.
    ui->setupUi(this);
    announceAsWindow(staticMetaObject);
    Chart = ui->ChartView->chart();
    Chart->legend()->setVisible(true);
    Chart->legend()->setAlignment(Qt::AlignBottom);
    // A category axis, so that its ticks can read as seconds or as the time of day.
    AxisX = new QCategoryAxis(Chart);
    AxisX->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    Chart->addAxis(AxisX, Qt::AlignBottom);
    ui->ChartView->setRenderHint(QPainter::Antialiasing);
    // Without keyboard focus the view would not get the Home key that eventFilter() waits for.
    ui->ChartView->setFocusPolicy(Qt::StrongFocus);
    // A scroll area gets its mouse and wheel events on the viewport and its keys on the view
    // itself, so both are watched.
    ui->ChartView->viewport()->installEventFilter(this);
    ui->ChartView->installEventFilter(this);
    // As a child of the viewport the band uses the same coordinates as the mouse positions that
    // reach mouseOnChart().
    m_band = new QRubberBand(QRubberBand::Rectangle, ui->ChartView->viewport());
    onAction(ui->SaveImageButton, &QPushButton::clicked, this, [this] { SaveImageButtonClick(); });
    onAction(ui->CopyButton, &QPushButton::clicked, this, [this] { CopyButtonClick(); });

    auto* exportMenu = new QMenu(ui->ExportButton);
    // The handler copies format and scale, because it runs long after this constructor's variables
    // are gone.
    const auto addExport = [&](const QString& name, const QString& text, Format format, int scale) {
        QAction* action = exportMenu->addAction(text);
        action->setObjectName(name);
        onAction(action, &QAction::triggered, this,
            [this, format, scale] { exportPlot(format, scale); });
    };
    // Gives the entries ExportPng1 to ExportPng4, in sizes from once to four times the chart's.
    for (int scale = 1; scale <= 4; ++scale)
        addExport(QStringLiteral("ExportPng%1").arg(scale),
            QStringLiteral("PNG at %1x...").arg(scale), Format::Png, scale);
    addExport(QStringLiteral("ExportSvg"), QStringLiteral("SVG..."), Format::Svg, 1);
    addExport(QStringLiteral("ExportPdf"), QStringLiteral("PDF..."), Format::Pdf, 1);
    ui->ExportButton->setMenu(exportMenu);

    // Reacts to toggles that showSpan() and showWholeRun() did not make; those two block the
    // signal while they untick the box.
    onAction(ui->FollowCheckBox, &QCheckBox::toggled, this, [this] {
        if (ui->FollowCheckBox->isChecked()) {
            m_timeView = TimeView::Follow;
        } else if (m_timeView == TimeView::Follow) {
            // What was in view stays there.
            m_chosenSpan = shownSpan();
            // The span is read before fitAxes() below sets the axis anew, so switching off Follow
            // does not make the picture jump.
            m_timeView = TimeView::Chosen;
        }
        fitAxes();
    });

    // The case of the kept word does not matter, and text other than the clock word counts as
    // seconds.
    m_clockTime = m_settings.ReadString(Section, Settings::TimeAxis, Settings::DefaultTimeAxis)
                      .compare(Settings::ClockTimeAxis, Qt::CaseInsensitive)
        == 0;
    // Set before the handler is connected, so that showing the kept choice does not write it back
    // to the settings.
    ui->TimeAxisBox->setCurrentIndex(m_clockTime ? 1 : 0);
    onAction(ui->TimeAxisBox, &QComboBox::currentIndexChanged, this, [this] {
        m_clockTime = ui->TimeAxisBox->currentIndex() == 1;
        fitAxes();
        m_settings.WriteString(Section, Settings::TimeAxis,
            m_clockTime ? Settings::ClockTimeAxis : Settings::DefaultTimeAxis);
    });
    // Comes last: it needs the time axis and m_clockTime, and shows at once the readings the run
    // already has.
    followData();
}

TLogPlotForm::~TLogPlotForm() = default;

// Brings the chart up to the run data. Lines and points already taken are left alone unless a
// series changes its axis, so a call with nothing new adds nothing.
void TLogPlotForm::followData()
{
    // Another generation means the data was started afresh: index 0 may now be a different field,
    // so what was kept by index has to go. The linear axes in m_axesY stay and are used again;
    // fitAxisY() hides those left without points.
    if (m_generation != m_data.generation()) {
        // This deletes the line objects, so the pointers in m_lines must be dropped with it.
        Chart->removeAllSeries();
        m_lines.clear();
        m_taken.clear();
        m_choices.clear();
        m_linesLog.clear();
        for (QLogValueAxis* axis : m_logAxes)
            if (axis) {
                // The chart lets go of it; nothing else holds it.
                Chart->removeAxis(axis);
                axis->deleteLater();
            }
        m_logAxes.clear();
        // The zooms are keyed by axis pointer. An entry that outlived its log axis could be taken
        // for that of a new axis at the same address.
        m_valueZoom.clear();
        m_hoveredSeries.reset();
        // A span chosen in the last run may hold nothing of this one; Follow goes on.
        if (m_timeView == TimeView::Chosen)
            m_timeView = TimeView::Whole;
        m_generation = m_data.generation();
    }
    const std::vector<LogPlotData::Series>& series = m_data.series();
    // Series only ever come after the ones there, so the axes of those stay as they were.
    QStringList units;
    // The first value of each series in the scale it is plotted in, or 0 while it has none;
    // unitAxes() gets it along with the unit.
    std::vector<double> sizes;
    for (const LogPlotData::Series& s : series) {
        units << s.key.unit;
        // Its first value, which stays its first: the axes of the series there never move.
        const bool any = !s.runs.empty() && !s.runs.front().isEmpty();
        sizes.push_back(any ? s.runs.front().front().y() * plotUnit(s.key.unit).factor : 0);
    }
    // Worked out for the whole list on each call, also for series with a choice of their own, so
    // that the result can be indexed by series.
    const std::vector<int> automatic = unitAxes(units, sizes);
    m_seriesAxis.resize(series.size());
    m_seriesFactor.clear();
    // Runs only for series that are new to this run, so the settings are read once for each and a
    // choice made since then is not overwritten.
    while (m_choices.size() < series.size()) {
        // The choice kept for this field name from an earlier run.
        const QString& name = series[m_choices.size()].key.label;
        m_choices.push_back(
            axisChoiceFrom(m_settings.ReadString(Section, axisChoiceKey(name), QString())));
    }
    // A log axis is made by placeSeries() when its series first needs one; until then the entry is
    // nullptr.
    m_logAxes.resize(series.size(), nullptr);
    m_linesLog.resize(series.size(), false);
    // Turns each choice into an axis number: 0 and up is a place in m_axesY, -1 stands for the
    // series' own log axis.
    for (std::size_t i = 0; i < series.size(); ++i) {
        m_seriesFactor.push_back(plotUnit(series[i].key.unit).factor);
        switch (m_choices[i].kind) {
        case AxisChoice::Kind::Automatic:
            m_seriesAxis[i] = automatic[i];
            break;
        case AxisChoice::Kind::Axis:
            // A kept number may lie outside the range: a negative one becomes 0, one too large
            // becomes the last axis allowed.
            m_seriesAxis[i] = std::clamp(m_choices[i].axis, 0, MostValueAxes - 1);
            break;
        case AxisChoice::Kind::Log:
            m_seriesAxis[i] = -1;
            break;
        }
        // Fills m_axesY up to the number asked for. With one axis there, a series on number 2
        // creates 1 and 2; number 1 then stays hidden until a series uses it. The test for -1 must
        // come before the cast, which would turn it into a huge index.
        while (m_seriesAxis[i] >= 0 && m_axesY.size() <= static_cast<std::size_t>(m_seriesAxis[i]))
            m_axesY.push_back(makeAxisY());
    }
    // Each axis labels its ticks in the unit of its series, or in bare numbers where the
    // user put series of different units together.
    m_axisUnits.assign(m_axesY.size(), PlotUnit());
    // A separate flag is needed, because a default PlotUnit also marks an axis with mixed units
    // and so cannot mean that no series has been seen yet.
    std::vector<bool> unitSet(m_axesY.size(), false);
    for (std::size_t i = 0; i < series.size(); ++i) {
        if (m_seriesAxis[i] < 0)
            continue;
        const auto axis = static_cast<std::size_t>(m_seriesAxis[i]);
        const PlotUnit unit = plotUnit(series[i].key.unit);
        if (!unitSet[axis])
            m_axisUnits[axis] = unit;
        else if (m_axisUnits[axis].base != unit.base)
            m_axisUnits[axis] = PlotUnit();
        unitSet[axis] = true;
    }
    // The order within a series matters: addLine() makes the lines, placeSeries() settles the
    // scale and may reset the count of points taken, and appendPoints() relies on both.
    for (std::size_t i = 0; i < series.size(); ++i) {
        if (i == m_lines.size()) {
            m_lines.emplace_back();
            m_taken.emplace_back();
        }
        // Each run of the data gets a line of its own, which is what leaves a gap undrawn between
        // two runs.
        while (m_lines[i].size() < series[i].runs.size())
            addLine(i);
        placeSeries(i);
        appendPoints(i);
    }
    fitAxes();
}

// Adds the line for the next run of a series, which must already have its entries in m_lines and
// m_taken. It gets the time axis here and its value axis from placeSeries().
void TLogPlotForm::addLine(std::size_t index)
{
    auto* line = new QLineSeries(Chart);
    line->setName(seriesName(m_data.series()[index].key));
    // A run of one point has no line to draw; its marker shows it.
    line->setPointsVisible(true);
    std::vector<QLineSeries*>& runs = m_lines[index];
    // Must come before attachAxis() and markers(): a line can only be attached to an axis of the
    // chart it is in, and has no legend marker until it has been added.
    Chart->addSeries(line);
    line->attachAxis(AxisX);
    if (runs.empty()) {
        // Chosen by the series' place, not left to the chart: the chart counts every line
        // piece it is given, so after a few gaps its colours would run out and repeat.
        line->setColor(seriesColour(index));
        // The first run carries the series' legend entry.
        const QList<QLegendMarker*> markers = Chart->legend()->markers(line);
        for (QLegendMarker* marker : markers) {
            connect(marker, &QLegendMarker::clicked, this, [this, index] { toggleSeries(index); });
            // Moving from entry 0 to entry 1 may report the arrival at 1 before the departure from
            // 0. The departure clears the index only while it is still its own, so the 1 stays.
            connect(marker, &QLegendMarker::hovered, this, [this, index](bool over) {
                if (over)
                    m_hoveredSeries = index;
                else if (m_hoveredSeries == index)
                    m_hoveredSeries.reset();
            });
        }
    } else {
        // A run that begins while the series is hidden must stay hidden, so visibility is taken
        // from the first run along with the colour.
        line->setColor(runs.front()->color());
        line->setVisible(runs.front()->isVisible());
    }
    runs.push_back(line);
    // Kept in step with the line just added: no point of this run has been taken yet.
    m_taken[index].push_back(0);
    showMarkers(index);
}

// Puts the lines of a series on the axis that m_seriesAxis names. A log axis is kept when the
// series goes back to a linear one; fitLogAxis() then hides it.
void TLogPlotForm::placeSeries(std::size_t index)
{
    const bool log = m_seriesAxis[index] < 0;
    QAbstractAxis* target = nullptr;
    if (log) {
        if (!m_logAxes[index]) {
            auto* axis = new QLogValueAxis(Chart);
            axis->setBase(10);
            axis->setLabelFormat(QStringLiteral("%g"));
            // The ticks here are bare numbers without an SI prefix, so the unit stands in the
            // title.
            axis->setTitleText(plotUnit(m_data.series()[index].key.unit).base);
            // The count is taken before the new axis is stored, so it equals the number of axes
            // there so far.
            Chart->addAxis(axis, axisSide(axisCount()));
            m_logAxes[index] = axis;
        }
        target = m_logAxes[index];
    } else {
        target = m_axesY[static_cast<std::size_t>(m_seriesAxis[index])];
    }
    for (std::size_t r = 0; r < m_lines[index].size(); ++r) {
        QLineSeries* line = m_lines[index][r];
        if (!line->attachedAxes().contains(target)) {
            // attachedAxes() returns a list by value, so detaching inside the loop does not
            // disturb it. The time axis is horizontal and stays attached.
            for (QAbstractAxis* axis : line->attachedAxes())
                if (axis->orientation() == Qt::Vertical)
                    line->detachAxis(axis);
            line->attachAxis(target);
        }
        // With the line empty and its count at 0, appendPoints() goes through the whole run again
        // under the new scale. Going back to linear this restores the values of zero and below.
        if (m_linesLog[index] != log) {
            // A log scale leaves out what it cannot draw: its points are taken again.
            line->clear();
            m_taken[index][r] = 0;
        }
    }
    // Updated after the loop, because each run of the series has to be compared with the old
    // scale.
    m_linesLog[index] = log;
}

// Adds the points that came since the last call. Needs one line per run and the factors that
// followData() has just rebuilt.
void TLogPlotForm::appendPoints(std::size_t index)
{
    const LogPlotData::Series& series = m_data.series()[index];
    const bool log = m_linesLog[index];
    for (std::size_t r = 0; r < series.runs.size(); ++r) {
        const QList<QPointF>& run = series.runs[r];
        QLineSeries* line = m_lines[index][r];
        QList<QPointF> points;
        for (qsizetype p = m_taken[index][r]; p < run.size(); ++p) {
            // The test below is written as !(y > 0) and not as y <= 0, so that a NaN is left out
            // of a log scale as well.
            const double y = inAxisUnit(run[p].y(), m_seriesFactor[index]);
            // Zero and below have no place on a log scale.
            if (log && !(y > 0))
                continue;
            points.append({ run[p].x(), y });
        }
        // Counts the readings looked at, not those drawn. On a log scale the values 3, 0, 5 give
        // two points but a count of 3; a count of 2 would add the 5 again next time.
        m_taken[index][r] = run.size();
        if (!points.isEmpty())
            line->append(points);
    }
}

// Leaves one legend entry per series, however many runs it has. The series must have at least one
// line, as the state and colour come from the first.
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

// The first run's state decides for the whole series, so its runs cannot end up partly shown. The
// axes are fitted again because hidden lines do not count there.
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

// Gives a series another axis, redraws, and keeps the choice for later runs.
void TLogPlotForm::chooseAxis(std::size_t index, const AxisChoice& choice)
{
    if (index >= m_data.series().size())
        return;
    const QString name = m_data.series()[index].key.label;
    // The choice is kept by field name, so other series with the same label follow at once and not
    // just after the next start. The data may have grown since the last followData(), hence both
    // limits.
    for (std::size_t i = 0; i < m_choices.size() && i < m_data.series().size(); ++i)
        if (m_data.series()[i].key.label == name)
            m_choices[i] = choice;
    // Other series may share the axes from here on, so value ranges zoomed for the old arrangement
    // are dropped.
    m_valueZoom.clear();
    followData();
    const QString key = axisChoiceKey(name);
    // Automatic is kept as a missing key.
    if (choice.kind == AxisChoice::Kind::Automatic)
        m_settings.DeleteKey(Section, key);
    else
        m_settings.WriteString(Section, key, axisChoiceText(choice));
}

// A series that followData() has not taken up yet is reported with the default choice.
AxisChoice TLogPlotForm::axisChoice(std::size_t index) const
{
    return index < m_choices.size() ? m_choices[index] : AxisChoice();
}

// The linear axis of a series; nullptr when the index is unknown or the series is on a log scale,
// where logAxis() has the answer.
QCategoryAxis* TLogPlotForm::axisY(std::size_t index) const
{
    if (index >= m_seriesAxis.size() || m_seriesAxis[index] < 0)
        return nullptr;
    return m_axesY[static_cast<std::size_t>(m_seriesAxis[index])];
}

// The counterpart of axisY(): nullptr for a series on a linear axis, even if an unused log axis of
// its own is still there.
QLogValueAxis* TLogPlotForm::logAxis(std::size_t index) const
{
    if (index >= m_seriesAxis.size() || m_seriesAxis[index] >= 0)
        return nullptr;
    return m_logAxes[index];
}

// Counts hidden axes too, but not the empty log entries: two linear axes and the log entries
// {nullptr, axis} give 3.
int TLogPlotForm::axisCount() const
{
    int count = static_cast<int>(m_axesY.size());
    for (const QLogValueAxis* axis : m_logAxes)
        count += axis ? 1 : 0;
    return count;
}

// Leaves storing the axis to the caller, which must do so after the call: the side is chosen by
// the number of axes already there. It starts hidden until fitAxisY() finds points for it.
QCategoryAxis* TLogPlotForm::makeAxisY()
{
    // A category axis takes a label per tick, so each tick gets its own SI prefix.
    auto* axis = new QCategoryAxis(Chart);
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axis->setVisible(false);
    Chart->addAxis(axis, axisSide(axisCount()));
    return axis;
}

// Holds what the last fitAxes() set, so within fitAxes() it is right only once the time axis is
// done.
TimeSpan TLogPlotForm::shownSpan() const { return { AxisX->min(), AxisX->max() }; }

// Sets the ranges of the axes from the visible lines and the view state. It changes neither points
// nor view state, so it can be repeated at will.
void TLogPlotForm::fitAxes()
{
    // Starting from the infinities, minX stays above maxX when there is no visible point; this is
    // tested for below.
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
    // Asked for each time, since a new run has another start. Without a start the axis falls back
    // to seconds, even with clock time chosen.
    const std::optional<qint64> start = m_clockTime ? m_runStart() : std::nullopt;
    AxisX->setTitleText(start ? QStringLiteral("Time") : QStringLiteral("Seconds"));
    // Tested before the empty case, so a chosen span stays in place while the series are hidden.
    if (m_timeView == TimeView::Chosen) {
        setTicks(*AxisX, timeTicks(m_chosenSpan, false, start));
    } else if (minX > maxX) {
        setTicks(*AxisX, timeTicks({ 0, 1 }, true, start));
    } else if (m_timeView == TimeView::Follow) {
        setTicks(*AxisX, timeTicks(followedSpan(minX, maxX), false, start));
    } else {
        // A single point still gets an axis with room either side of it.
        if (minX == maxX) {
            // A lone point at 50 s gets an axis from 45 to 55 s. At 0 s a tenth would be nothing,
            // so it gets -1 to 1 s.
            const double pad = minX == 0 ? 1 : std::abs(minX) * 0.1;
            minX -= pad;
            maxX += pad;
        }
        setTicks(*AxisX, timeTicks({ minX, maxX }, true, start));
    }
    // Grid lines from one value axis only: those of a second cross them at other heights.
    bool grid = true;
    // fitAxisY() decides whether the axis is visible, so it runs before the grid is set. With axes
    // hidden, visible, visible, the second one gets the grid lines.
    for (std::size_t axis = 0; axis < m_axesY.size(); ++axis) {
        fitAxisY(axis);
        m_axesY[axis]->setGridLineVisible(grid && m_axesY[axis]->isVisible());
        grid = grid && !m_axesY[axis]->isVisible();
    }
    for (std::size_t i = 0; i < m_logAxes.size(); ++i)
        if (m_logAxes[i])
            fitLogAxis(i);
}

namespace {

// The lowest and highest value of the shown `lines` within `span` (all of them where none is
// within it); low > high when there is none.
std::pair<double, double> valueRange(
    const std::vector<const QLineSeries*>& lines, TimeSpan span, bool whole)
{
    // A NaN fails the comparisons inside std::min and std::max, so it does not move the limits.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    // The second pass runs only if the first found nothing. With 10 to 20 s in view and points at
    // 1 s and 2 s alone, the range comes from those two, and the axis does not vanish while the
    // user pans past the data.
    for (const bool everywhere : { whole, true }) {
        for (const QLineSeries* line : lines) {
            if (!line->isVisible())
                continue;
            for (const QPointF& p : line->points())
                if (everywhere || (p.x() >= span.low && p.x() <= span.high)) {
                    low = std::min(low, p.y());
                    high = std::max(high, p.y());
                }
        }
        if (low <= high)
            break;
    }
    return { low, high };
}

} // namespace

// Fits one linear axis to the series placed on it, or to the zoomed range where there is one.
// Needs the time axis to be set already.
void TLogPlotForm::fitAxisY(std::size_t axis)
{
    std::vector<const QLineSeries*> lines;
    for (std::size_t i = 0; i < m_lines.size() && i < m_seriesAxis.size(); ++i)
        if (m_seriesAxis[i] == static_cast<int>(axis))
            lines.insert(lines.end(), m_lines[i].begin(), m_lines[i].end());
    const auto [low, high] = valueRange(lines, shownSpan(), m_timeView == TimeView::Whole);
    QCategoryAxis* const y = m_axesY[axis];
    // An axis whose series are all hidden (or gone with a cleared run) gives its room back.
    y->setVisible(low <= high);
    if (low > high)
        return;
    const auto zoomed = m_valueZoom.find(y);
    if (zoomed != m_valueZoom.end()) {
        const AxisTicks ticks
            = axisTicks(zoomed->second.low, zoomed->second.high, m_axisUnits[axis]);
        // A band zoom is to show exactly its own range, so ticks outside it are dropped. For a
        // range of 1.3 to 2.7, ticks at 1, 1.5, 2, 2.5 and 3 would leave 1.5, 2 and 2.5.
        AxisTicks inside;
        inside.low = zoomed->second.low;
        inside.high = zoomed->second.high;
        for (qsizetype t = 0; t < ticks.values.size(); ++t)
            if (ticks.values[t] >= inside.low && ticks.values[t] <= inside.high) {
                inside.values << ticks.values[t];
                inside.labels << ticks.labels[t];
            }
        setTicks(*y, inside);
        return;
    }
    setTicks(*y, axisTicks(low, high, m_axisUnits[axis]));
}

// The log counterpart of fitAxisY(); a log axis belongs to one series, so `index` is that of the
// series.
void TLogPlotForm::fitLogAxis(std::size_t index)
{
    QLogValueAxis* const y = m_logAxes[index];
    const bool on = m_seriesAxis[index] < 0;
    std::vector<const QLineSeries*> lines(m_lines[index].begin(), m_lines[index].end());
    // The pair (1, 0) is an empty range, which hides the axis of a series that has left the log
    // scale.
    const auto [low, high]
        = on ? valueRange(lines, shownSpan(), m_timeView == TimeView::Whole) : std::pair(1.0, 0.0);
    y->setVisible(low <= high);
    if (low > high)
        return;
    const auto zoomed = m_valueZoom.find(y);
    if (zoomed != m_valueZoom.end()) {
        y->setRange(zoomed->second.low, zoomed->second.high);
        return;
    }
    // Whole decades, so that the ticks fall on them.
    constexpr double least = std::numeric_limits<double>::min();
    // Values from 0.03 to 45 give an axis from 0.01 to 100. appendPoints() lets no value of zero
    // or below through, so the logarithm is defined; the lower limit keeps the bottom off values
    // too small for a normal double.
    const double bottom = std::max(std::pow(10.0, std::floor(std::log10(low))), least);
    double top = std::pow(10.0, std::ceil(std::log10(high)));
    // Rounding up a value near the largest double gives infinity, which an axis cannot end at.
    if (!std::isfinite(top))
        top = std::numeric_limits<double>::max();
    // If the values are all exactly 100, bottom and top coincide; the axis then runs from 100 to
    // 1000.
    y->setRange(bottom, top > bottom ? top : bottom * 10);
}

// The plot area in viewport pixels, going from the chart through the scene to the view, so that it
// can be compared with mouse positions.
QRectF TLogPlotForm::plotArea() const
{
    const QRectF area = Chart->mapRectToScene(Chart->plotArea());
    return ui->ChartView->mapFromScene(area).boundingRect();
}

// Fixes the time axis to a span; wheel, pan and band zoom come through here. New readings then no
// longer move the picture.
void TLogPlotForm::showSpan(TimeSpan span)
{
    m_timeView = TimeView::Chosen;
    m_chosenSpan = span;
    if (ui->FollowCheckBox->isChecked()) {
        // With the signal let through, the check box handler would fit the axes once more, on top
        // of the call below.
        const QSignalBlocker quiet(ui->FollowCheckBox);
        ui->FollowCheckBox->setChecked(false);
    }
    fitAxes();
}

// Undoes the zooms in both directions: unlike showSpan() it also forgets the value ranges.
void TLogPlotForm::showWholeRun()
{
    m_timeView = TimeView::Whole;
    m_valueZoom.clear();
    if (ui->FollowCheckBox->isChecked()) {
        const QSignalBlocker quiet(ui->FollowCheckBox);
        ui->FollowCheckBox->setChecked(false);
    }
    fitAxes();
}

// Zooms time and the visible value axes to a rectangle given in viewport pixels.
void TLogPlotForm::zoomToBand(const QRect& band)
{
    const QRectF area = plotArea();
    const QRectF inside = QRectF(band).intersected(area);
    // Also covers a band outside the plot area, whose intersection is empty. Past this point the
    // area has a width and a height, so the divisions below have no zero divisor.
    if (inside.width() < LeastBand || inside.height() < LeastBand)
        return;
    const TimeSpan shown = shownSpan();
    // With an area 400 pixels wide from x = 50 and 0 to 100 s in view, a pixel is 0.25 s; a band
    // from x = 150 to 250 gives 25 to 50 s.
    const double perPixel = (shown.high - shown.low) / area.width();
    const TimeSpan time { shown.low + (inside.left() - area.left()) * perPixel,
        shown.low + (inside.right() - area.left()) * perPixel };
    // The fraction of the height from the bottom of the area.
    const double bottom = (area.bottom() - inside.bottom()) / area.height();
    const double top = (area.bottom() - inside.top()) / area.height();
    // The value ranges are stored before showSpan() is called, as its fitAxes() is what applies
    // them.
    for (const QCategoryAxis* axis : m_axesY) {
        if (!axis->isVisible())
            continue;
        const double span = axis->max() - axis->min();
        m_valueZoom[axis] = { axis->min() + bottom * span, axis->min() + top * span };
    }
    for (const QLogValueAxis* axis : m_logAxes) {
        if (!axis || !axis->isVisible())
            continue;
        // On a log axis the fractions apply to the exponents: the upper half of an axis from 1 to
        // 100 is 10 to 100.
        const double low = std::log10(axis->min());
        const double span = std::log10(axis->max()) - low;
        m_valueZoom[axis]
            = { std::pow(10.0, low + bottom * span), std::pow(10.0, low + top * span) };
    }
    // The narrowest span a band can ask for, in seconds. A narrower one is replaced by a span
    // around its middle; with 10 s in view the factor passed is 0.0001.
    const double least = 1e-3;
    if (time.high - time.low < least)
        showSpan(zoomedSpan(shown, (time.low + time.high) / 2, least / (shown.high - shown.low)));
    else
        showSpan(time);
}

// Returning true keeps the event from the chart view; false lets it go on as usual.
bool TLogPlotForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->ChartView) {
        if (event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Home) {
            runAction([this] { showWholeRun(); });
            return true;
        }
        return false;
    }
    if (watched != ui->ChartView->viewport())
        return false;
    // Stays false if mouseOnChart() does not get as far as returning, and the view then handles
    // the event itself.
    bool handled = false;
    runAction([&] { handled = mouseOnChart(event); });
    return handled;
}

// Handles the mouse on the viewport and returns whether the event is used up. A left press stores
// m_bandFrom or m_panFrom, the moves read it, and the release clears it.
bool TLogPlotForm::mouseOnChart(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QRectF area = plotArea();
        const QPointF at = wheel->position();
        if (!area.contains(at) || wheel->angleDelta().y() == 0)
            return false;
        const TimeSpan shown = shownSpan();
        // The time under the pointer, around which the span is zoomed. The contains() test above
        // also rules out an area without width.
        const double anchor
            = shown.low + (at.x() - area.left()) / area.width() * (shown.high - shown.low);
        // A usual wheel notch is 120 units. Two notches forward give 0.8 * 0.8 = 0.64 of the span,
        // one notch back gives 1 / 0.8 = 1.25 times it.
        showSpan(zoomedSpan(shown, anchor, std::pow(NotchZoom, wheel->angleDelta().y() / 120.0)));
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            // Find the legend entry under the mouse: the chart tells it as it hovers there.
            QMouseEvent move(QEvent::MouseMove, mouse->position(), mouse->globalPosition(),
                Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            // sendEvent() returns after delivery, so the hovered signal has updated
            // m_hoveredSeries by then. The event passes through this filter too, and with no drag
            // going on the move case lets it reach the chart.
            QCoreApplication::sendEvent(ui->ChartView->viewport(), &move);
            // The legend's entries are the left button's: its click toggles a series.
            return true;
        }
        if (mouse->button() != Qt::LeftButton || !plotArea().contains(mouse->position()))
            return false;
        ui->ChartView->setFocus(Qt::MouseFocusReason);
        if (mouse->modifiers() & Qt::ShiftModifier) {
            m_bandFrom = mouse->pos();
            m_band->setGeometry(QRect(mouse->pos(), QSize()));
            m_band->show();
        } else {
            m_panFrom = mouse->pos();
            // The span is remembered as it was at the press. Moves are measured from there, so
            // rounding does not add up along the drag.
            m_panSpan = shownSpan();
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_bandFrom) {
            m_band->setGeometry(QRect(*m_bandFrom, mouse->pos()).normalized());
            return true;
        }
        if (m_panFrom) {
            const double width = plotArea().width();
            const double moved = mouse->pos().x() - m_panFrom->x();
            // The sign is turned so that the picture follows the mouse: 40 pixels to the right on
            // a width of 400 with 100 s in view is a shift of -10 s, which brings earlier times
            // into view.
            if (width > 0 && moved != 0)
                showSpan(pannedSpan(m_panSpan, -moved / width * (m_panSpan.high - m_panSpan.low)));
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            if (m_hoveredSeries)
                openSeriesMenu(*m_hoveredSeries, mouse->globalPosition().toPoint());
            return true;
        }
        if (mouse->button() != Qt::LeftButton)
            return false;
        if (m_bandFrom) {
            const QRect band = QRect(*m_bandFrom, mouse->pos()).normalized();
            // The drag is ended before the zoom, so later moves do not go on drawing the band.
            m_bandFrom.reset();
            m_band->hide();
            zoomToBand(band);
            return true;
        }
        if (m_panFrom) {
            m_panFrom.reset();
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !plotArea().contains(mouse->position()))
            return false;
        // The second press arrives as a double click; clearing the start keeps moves that follow
        // it from panning away from the whole run.
        m_panFrom.reset();
        showWholeRun();
        return true;
    }
    case QEvent::ContextMenu:
        // Opened at the right button's release, on a legend entry only.
        return true;
    default:
        return false;
    }
}

// Builds the menu anew on each opening, because the axes in use and the ticked entries may have
// changed.
void TLogPlotForm::openSeriesMenu(std::size_t index, const QPoint& globalPos)
{
    if (index >= m_lines.size())
        return;
    // deleteLater() waits for the event loop, so a menu whose action is still being handled is not
    // deleted in the middle of it.
    if (m_seriesMenu)
        m_seriesMenu->deleteLater();
    m_seriesMenu = new QMenu(this);
    m_seriesMenu->setObjectName(QStringLiteral("SeriesMenu"));
    m_seriesMenu->addSection(seriesName(m_data.series()[index].key));
    const AxisChoice current = m_choices[index];
    // index and choice are copied into the handler, since the entry is clicked after this function
    // has returned.
    const auto add
        = [&](const QString& name, const QString& text, const AxisChoice& choice, bool checked) {
              QAction* action = m_seriesMenu->addAction(text);
              action->setObjectName(name);
              action->setCheckable(true);
              action->setChecked(checked);
              onAction(action, &QAction::triggered, this,
                  [this, index, choice] { chooseAxis(index, choice); });
              return action;
          };
    add(QStringLiteral("AxisAutomatic"), QStringLiteral("Axis by unit or size"), AxisChoice(),
        current.kind == AxisChoice::Kind::Automatic);
    // The axes that hold a series, then the first that holds none.
    std::vector<bool> used(m_axesY.size(), false);
    for (const int axis : m_seriesAxis)
        if (axis >= 0)
            used[static_cast<std::size_t>(axis)] = true;
    std::optional<int> free;
    // Goes one past the last axis: with axes 0 and 1 both in use, number 2 is the free one, if the
    // limit allows it. An axis without a series is offered before a further one is made.
    for (std::size_t axis = 0; axis < m_axesY.size() + 1; ++axis) {
        const int number = static_cast<int>(axis);
        if (axis < used.size() && used[axis]) {
            const QString side = axisSide(number) == Qt::AlignLeft ? QStringLiteral("left")
                                                                   : QStringLiteral("right");
            // Axes are shown counted from 1. The current axis is ticked even when the automatic
            // choice put the series there, so two entries can be ticked.
            add(QStringLiteral("Axis%1").arg(number + 1),
                QStringLiteral("Axis %1 (%2)").arg(number + 1).arg(side),
                { AxisChoice::Kind::Axis, number }, m_seriesAxis[index] == number);
        } else if (!free && number < MostValueAxes) {
            free = number;
        }
    }
    m_seriesMenu->addSeparator();
    // The 0 stands in when there is no free axis; the entry is disabled then, so it cannot be
    // chosen.
    QAction* fresh = add(QStringLiteral("AxisNew"), QStringLiteral("New axis"),
        { AxisChoice::Kind::Axis, free.value_or(0) }, false);
    // add() makes its entries checkable, but this one is a command and has no state to show.
    fresh->setCheckable(false);
    fresh->setEnabled(free.has_value());
    add(QStringLiteral("AxisLog"), QStringLiteral("Log scale"), { AxisChoice::Kind::Log, 0 },
        current.kind == AxisChoice::Kind::Log);
    // popup() returns at once, which is why the menu is held by the window and not by this
    // function.
    m_seriesMenu->popup(globalPos);
}

// Saves the chart view as it looks on the screen, while exportPlot() draws the chart anew at a
// given size.
void TLogPlotForm::SaveImageButtonClick()
{
    SaveDialog1.Filter = QStringLiteral("PNG image|*.png");
    SaveDialog1.DefaultExt = QStringLiteral("png");
    if (!SaveDialog1.Execute(this))
        return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoded in memory first, so a picture that cannot be drawn is reported before the chosen
    // file is written.
    if (!ui->ChartView->grab().save(&buffer, "PNG"))
        throw FileError(QStringLiteral("Could not draw the plot as a PNG image."));
    saveWholeFile(SaveDialog1.FileName, png, QStringLiteral("the plot"));
}

// The dialog is shared with SaveImageButtonClick(), so filter and extension are set each time.
// `scale` has an effect for PNG alone.
void TLogPlotForm::exportPlot(Format format, int scale)
{
    switch (format) {
    case Format::Png:
        SaveDialog1.Filter = QStringLiteral("PNG image|*.png");
        SaveDialog1.DefaultExt = QStringLiteral("png");
        break;
    case Format::Svg:
        SaveDialog1.Filter = QStringLiteral("SVG image|*.svg");
        SaveDialog1.DefaultExt = QStringLiteral("svg");
        break;
    case Format::Pdf:
        SaveDialog1.Filter = QStringLiteral("PDF document|*.pdf");
        SaveDialog1.DefaultExt = QStringLiteral("pdf");
        break;
    }
    // Each format sets a single filter, so an index left from an earlier use goes back to the
    // first.
    SaveDialog1.FilterIndex = 1;
    if (!SaveDialog1.Execute(this))
        return;
    // rendered() is evaluated before saveWholeFile() is entered; if it throws, no file is written.
    saveWholeFile(SaveDialog1.FileName, rendered(format, scale), QStringLiteral("the plot"));
}

// Shared by the PNG, SVG and PDF output. render() keeps the proportions, so the target should have
// those of the chart, or part of it stays empty.
void TLogPlotForm::paintChart(QPainter& painter, const QRectF& target) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    // The chart drawn again at the size asked for, not its picture on the screen enlarged.
    Chart->scene()->render(&painter, target, Chart->mapRectToScene(Chart->rect()));
}

QImage TLogPlotForm::renderedImage(int scale) const
{
    // A chart of 640 by 400 pixels at scale 3 gives 1920 by 1200.
    const QSize size = Chart->size().toSize() * scale;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it is filled before anything is drawn.
    image.fill(Qt::white);
    QPainter painter(&image);
    paintChart(painter, QRectF(QPointF(), QSizeF(size)));
    // Painting has to be finished before the image is handed on.
    painter.end();
    return image;
}

// Returns the finished file contents, or throws FileError; an empty result is not returned.
QByteArray TLogPlotForm::rendered(Format format, int scale) const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QSizeF size = Chart->size();
    bool drawn = true;
    switch (format) {
    case Format::Png:
        drawn = renderedImage(scale).save(&buffer, "PNG");
        break;
    case Format::Svg: {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size.toSize());
        svg.setViewBox(QRectF(QPointF(), size));
        svg.setTitle(windowTitle());
        QPainter painter;
        // begin() is called by hand, not through the constructor, so that its failure can be seen.
        drawn = painter.begin(&svg);
        if (drawn)
            paintChart(painter, QRectF(QPointF(), size));
        // end() stands first so that it runs whatever `drawn` is. It completes the output in the
        // buffer, which is checked and returned below.
        drawn = painter.end() && drawn;
        break;
    }
    case Format::Pdf: {
        QPdfWriter pdf(&buffer);
        pdf.setTitle(windowTitle());
        pdf.setCreator(QStringLiteral("OstrelRemote"));
        // A page the size of the plot, a pixel to a 96th of an inch, as on a screen.
        constexpr int PixelsPerInch = 96;
        pdf.setResolution(PixelsPerInch);
        // Without margins the painter's origin is the corner of the page, so the chart fills it.
        pdf.setPageMargins(QMarginsF());
        // Points are 72 to an inch: a chart 800 pixels wide gives a page of 800 * 72 / 96 = 600
        // points, which at this resolution is 800 units again.
        pdf.setPageSize(QPageSize(size * 72.0 / PixelsPerInch, QPageSize::Point));
        QPainter painter;
        drawn = painter.begin(&pdf);
        if (drawn)
            paintChart(painter, QRectF(QPointF(), size));
        drawn = painter.end() && drawn;
        break;
    }
    }
    // An output that reports success but has written nothing counts as a failure too.
    if (!drawn || bytes.isEmpty())
        throw FileError(QStringLiteral("Could not draw the plot."));
    return bytes;
}

// Rounded up, so a screen ratio of 1.25 gives a picture at scale 2, not one coarser than the
// screen.
void TLogPlotForm::CopyButtonClick()
{
    // As sharp as the screen shows it.
    const int scale = std::max(1, static_cast<int>(std::ceil(devicePixelRatioF())));
    QGuiApplication::clipboard()->setImage(renderedImage(scale));
}
