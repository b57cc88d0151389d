#include "commands/LogTable.h"

#include "commands/ReadingRetry.h"

#include "core/NumberFormat.h"

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

// [name, then spaces, ':' or '='] number [unit]. The name starts with a letter and holds
// only word characters, spaces and a few signs, so "1.5 2.5" or a page is no reading; the
// unit is one word that does not start like a number. The shortest name that fits is taken;
// it never ends in a space (the spaces belong to the separator), which keeps the match
// linear: a name that could end anywhere in a long run of spaces made it quadratic.
const QRegularExpression& fieldPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(?:(\p{L}(?:[\w .()\[\]/-]*?[\w.()\[\]/-])??)[ :=]+)?)"
        R"(([+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?)(?: *([^\s\d+\-.,:=]\S*))?$)"));
    return pattern;
}

// "<point>\t<seconds>\t<data>"
const QRegularExpression& entryPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^(\d+)\t([^\t]*)\t(.*)$)"),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

QString secondsWithPoint(const QString& shown, QChar decimalSeparator)
{
    if (decimalSeparator == u'.' || !parseDecimal(shown, decimalSeparator))
        return shown;
    return QString(shown).replace(decimalSeparator, u'.');
}

} // namespace

std::optional<LogField> parseField(QStringView field)
{
    const QRegularExpressionMatch m = fieldPattern().match(field.trimmed().toString());
    if (!m.hasMatch())
        return std::nullopt;
    LogField f;
    f.label = m.captured(1);
    f.number = m.captured(2);
    f.unit = m.captured(3);
    bool ok = false;
    f.value = QLocale::c().toDouble(f.number, &ok);
    if (!ok || !std::isfinite(f.value))
        return std::nullopt;
    return f;
}

QStringList dataFields(QStringView data)
{
    QStringList fields;
    for (QStringView part : data.split(u'\t'))
        fields << part.trimmed().toString();
    // A body of fewer lines than the folding takes ends in a TAB; nothing follows it.
    while (!fields.isEmpty() && fields.last().isEmpty())
        fields.removeLast();
    return fields;
}

bool isPage(const QStringList& fields)
{
    for (const QString& f : fields)
        if (f.contains(u'<') || f.contains(QLatin1String("no_authentication"))
            || f.contains(QLatin1String("was not found")))
            return true;
    return false;
}

QString seriesName(const SeriesKey& key)
{
    QString name = key.label.isEmpty() ? QStringLiteral("Field %1").arg(key.column + 1) : key.label;
    if (!key.unit.isEmpty())
        name += QStringLiteral(" (%1)").arg(key.unit);
    return name;
}

QList<LogEntry> logEntries(const QStringList& lines)
{
    QList<LogEntry> entries;
    QList<QString> data; // each entry's raw data, continuation lines included
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = entryPattern().match(line);
        if (isGapLine(line)) {
            // A gap stands alone: it continues no reading.
            entries.append({ line, {}, {} });
            data.append(QString());
        } else if (m.hasMatch()) {
            entries.append({ m.captured(1), m.captured(2), {} });
            data.append(m.captured(3));
        } else if (!entries.isEmpty()) {
            data.last() += u'\n' + line;
        } else {
            entries.append({ line, {}, {} });
            data.append(QString());
        }
    }
    for (qsizetype i = 0; i < entries.size(); ++i)
        entries[i].fields = dataFields(data[i]);
    return entries;
}

QByteArray listAsText(const QStringList& lines)
{
    QByteArray text;
    for (const QString& line : lines) {
        text += line.toUtf8();
        text += '\n';
    }
    return text;
}

QString csvField(const QString& text)
{
    static const QRegularExpression needsQuotes(QStringLiteral("[,\"\r\n]"));
    // A spreadsheet runs a cell that starts like this as a formula ("=HYPERLINK(...)",
    // "@cmd"); a leading ' keeps it text. A plain number ("-2.5", "+1E-3") stays a number.
    static const QRegularExpression number(
        QStringLiteral(R"(\A[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?\z)"));
    QString cell = text;
    if (!cell.isEmpty() && QStringView(u"=+-@\t\r").contains(cell.front())
        && !number.match(cell).hasMatch())
        cell.prepend(u'\'');
    if (!cell.contains(needsQuotes))
        return cell;
    return u'"' + cell.replace(u'"', QLatin1String("\"\"")) + u'"';
}

LogCsvColumns logCsvColumns(const QList<LogEntry>& entries)
{
    // Each column's key is that of its first reading outside pages. One pass over the
    // entries: a reading may have a field for every few bytes.
    LogCsvColumns result;
    for (const LogEntry& e : entries) {
        if (static_cast<std::size_t>(e.fields.size()) > result.keys.size())
            result.keys.resize(static_cast<std::size_t>(e.fields.size()));
        if (isPage(e.fields))
            continue;
        for (qsizetype c = 0; c < e.fields.size(); ++c) {
            std::optional<SeriesKey>& key = result.keys[static_cast<std::size_t>(c)];
            if (key)
                continue;
            if (const std::optional<LogField> f = parseField(e.fields[c]))
                key = SeriesKey { static_cast<int>(c), f->label, f->unit };
        }
    }
    return result;
}

QByteArray csvRow(const QStringList& cells)
{
    QStringList quoted;
    for (const QString& cell : cells)
        quoted << csvField(cell);
    return quoted.join(u',').toUtf8() + "\r\n";
}

QByteArray logCsvHeader(const LogCsvColumns& columns, const QString& timeHeading)
{
    QStringList header { QStringLiteral("Point"), timeHeading };
    for (std::size_t c = 0; c < columns.keys.size(); ++c)
        header << (columns.keys[c] ? seriesName(*columns.keys[c])
                                   : QStringLiteral("Field %1").arg(c + 1));
    return csvRow(header);
}

QByteArray logCsvRow(const LogEntry& e, const LogCsvColumns& columns, QChar decimalSeparator)
{
    QStringList cells { e.point, secondsWithPoint(e.seconds, decimalSeparator) };
    const bool page = isPage(e.fields);
    const qsizetype count = std::max<qsizetype>(columns.keys.size(), e.fields.size());
    for (qsizetype c = 0; c < count; ++c) {
        if (c >= e.fields.size()) {
            cells << QString();
            continue;
        }
        const std::optional<SeriesKey>& key = static_cast<std::size_t>(c) < columns.keys.size()
            ? columns.keys[static_cast<std::size_t>(c)]
            : std::nullopt;
        const std::optional<LogField> f = page ? std::nullopt : parseField(e.fields[c]);
        const bool fits = f && key && f->label == key->label && f->unit == key->unit;
        cells << (fits ? f->number : e.fields[c]);
    }
    return csvRow(cells);
}

QByteArray listAsCsv(const QStringList& lines, QChar decimalSeparator)
{
    const QList<LogEntry> entries = logEntries(lines);
    const LogCsvColumns columns = logCsvColumns(entries);
    QByteArray csv = logCsvHeader(columns);
    for (const LogEntry& e : entries)
        csv += logCsvRow(e, columns, decimalSeparator);
    return csv;
}

void LogPlotData::add(double seconds, const QStringList& fields)
{
    std::vector<bool> hit(m_series.size(), false);
    if (std::isfinite(seconds) && !isPage(fields)) {
        for (int c = 0; c < fields.size(); ++c) {
            const std::optional<LogField> f = parseField(fields[c]);
            if (!f)
                continue;
            const SeriesKey key { c, f->label, f->unit };
            // Only the series of this field's column can match: a reading of many fields
            // must not compare each with every series.
            if (static_cast<std::size_t>(c) >= m_byColumn.size())
                m_byColumn.resize(static_cast<std::size_t>(c) + 1);
            std::vector<std::size_t>& candidates = m_byColumn[static_cast<std::size_t>(c)];
            auto found = std::find_if(candidates.begin(), candidates.end(),
                [&](std::size_t i) { return m_series[i].key == key; });
            std::size_t i = 0;
            if (found != candidates.end()) {
                i = *found;
            } else {
                i = m_series.size();
                candidates.push_back(i);
                m_series.push_back({ key, {}, false });
                hit.push_back(false);
            }
            Series& s = m_series[i];
            if (!s.open)
                s.runs.emplace_back();
            s.runs.back().append(QPointF(seconds, f->value));
            hit[i] = true;
        }
    }
    for (std::size_t i = 0; i < m_series.size(); ++i)
        m_series[i].open = hit[i];
}

void LogPlotData::clear()
{
    m_series.clear();
    m_byColumn.clear();
    ++m_generation;
}
