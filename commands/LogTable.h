#pragma once

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The logging list read as a table: each entry is a point number, the elapsed seconds and
// the data fields of one reading. Plain functions, shared by the list's Save and the plot.

// One data field read as a reading: an optional name before the number ("X", "Phi:"), the
// number as written, and an optional unit right behind it ("mV", "deg").
struct LogField
{
    QString label;
    QString number;
    QString unit;
    double value = 0;
};

// Nullopt unless the field, trimmed, is exactly [name] number [unit]. The number is read
// with a point as its decimal separator, as the instrument writes it.
std::optional<LogField> parseField(QStringView field);
// The same reading of Latin-1 text (an instrument's page) as parts of that text, found
// without a copy where the field starts with its number.
struct LogFieldView
{
    QLatin1StringView label;
    QLatin1StringView number;
    QLatin1StringView unit;
    double value = 0;
};
std::optional<LogFieldView> parseField(QLatin1StringView field);

// The same reading by the pattern alone, without the quick path that parseField takes for a
// field starting with its number: the tests hold the two equal.
std::optional<LogField> parseFieldByPattern(QStringView field);

// The data of one log line split at its TABs, each field trimmed of the spaces that the
// folding left; empty fields at the end (a short body's last line break) are dropped.
QStringList dataFields(QStringView data);

// True when the data is a page rather than readings: markup, or the instrument's refusal
// or not-found text. No field of such a line counts as a reading.
bool isPage(const QStringList& fields);

// A series (and a CSV column) is one data field with one name and one unit: a reading
// whose unit changes between lines belongs to another series, never to the same line.
struct SeriesKey
{
    int column = 0; // 0 for the first data field
    QString label;
    QString unit;
    bool operator==(const SeriesKey&) const = default;
};

// "X", "Phi (deg)", "Field 2 (mV)" for an unnamed second field.
QString seriesName(const SeriesKey& key);

// One entry of the list: the point number and seconds as shown, and its data fields.
// A list line that does not start with a point number and seconds continues the entry
// above it (a body with more line breaks than the folding takes); above every entry it
// stands alone, as the point text. A gap line (see gapLine) always stands alone so.
struct LogEntry
{
    QString point;
    QString seconds;
    QStringList fields;
};
QList<LogEntry> logEntries(const QStringList& lines);

// The list as shown: every line ended by LF, in UTF-8.
QByteArray listAsText(const QStringList& lines);

// The list as CSV (RFC 4180: comma, CRLF, quotes where needed), in UTF-8. A header line
// names the columns: "Point", "Seconds", then one per data field, named after its first
// reading. A cell holds the bare number where the field reads with that column's name and
// unit, and the field's whole text elsewhere, so no number ever stands under a wrong
// heading. Seconds are written with a decimal point. A list with gap lines gets a last
// column "Gap": a gap is a row of its first point, its start and its text there, with the
// readings' cells empty, so a reader of the columns counts only readings.
// With the run's start on the wall clock (ms since 1970 UTC), a column "Time" after
// "Seconds" gives each row's moment as that start plus its seconds, in local time with the
// offset of that moment (ISO 8601), so a saved list can be matched to other records.
QByteArray listAsCsv(const QStringList& lines, QChar decimalSeparator,
    std::optional<qint64> startedAtWallMs = std::nullopt);

// The same CSV in pieces, for a log written while it runs: the columns (each named after its
// first reading among `entries`), the header line, and one row per entry or gap. A row may
// hold more fields than there are columns; those cells are written as they stand, after the
// gap column.
struct LogCsvColumns
{
    std::vector<std::optional<SeriesKey>> keys; // one per data column; nullopt: no reading
    bool gapColumn = false; // a last column "Gap"; logCsvColumns sets it for gap entries
    bool wallTimeColumn = false; // a column "Time" after the seconds (the window's CSV)
};
LogCsvColumns logCsvColumns(const QList<LogEntry>& entries);
// The second column's heading is "Seconds" unless the rows' time is written otherwise.
QByteArray logCsvHeader(
    const LogCsvColumns& columns, const QString& timeHeading = QStringLiteral("Seconds"));
// With columns.wallTimeColumn, `wallTime` is the row's "Time" cell.
QByteArray logCsvRow(const LogEntry& entry, const LogCsvColumns& columns, QChar decimalSeparator,
    const QString& wallTime = {});
// A gap's row: its first point, its start as the rows write their time, empty readings'
// cells and `text` (gapCellText) in the gap column, which `columns` must have.
QByteArray logCsvGapRow(qint64 firstPoint, const QString& began, const QString& text,
    const LogCsvColumns& columns, const QString& wallTime = {});

// One CSV field, quoted when it holds a comma, a quote or a line break. A text that is no
// number and starts with =, +, -, @, TAB or CR gets a leading ' so no spreadsheet runs it.
QString csvField(const QString& text);
// One CSV line of these cells (each as csvField gives it), ended by CR LF, in UTF-8.
QByteArray csvRow(const QStringList& cells);

// The plot's data: per series, runs of points against the elapsed seconds. A line that
// gives a series no reading ends its run, so the plot shows a gap there.
class LogPlotData
{
public:
    struct Series
    {
        SeriesKey key;
        std::vector<QList<QPointF>> runs;
        bool open = false; // the last line gave this series a point
    };

    void add(double seconds, const QStringList& fields);
    void clear();
    const std::vector<Series>& series() const { return m_series; }
    // Raised by clear(), so a view knows its series are gone.
    int generation() const { return m_generation; }

private:
    std::vector<Series> m_series;
    std::vector<std::vector<std::size_t>> m_byColumn; // indexes into m_series, by column
    int m_generation = 0;
};
