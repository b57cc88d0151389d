#include "commands/LogTable.h"

#include "core/TimeStamp.h"

#include "commands/ReadingRetry.h"

#include "core/NumberFormat.h"

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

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

// A field's characters, of UTF-16 or of Latin-1 text alike.
char16_t charAt(QStringView s, qsizetype i) { return s[i].unicode(); }
char16_t charAt(QLatin1StringView s, qsizetype i) { return static_cast<uchar>(s[i].toLatin1()); }

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// \s of the pattern: ASCII white space only.
bool isAsciiSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

bool startsLikeNumber(char16_t c) { return isAsciiDigit(c) || c == u'+' || c == u'-' || c == u'.'; }

// The end of the pattern's number starting at i, or i when none starts there; *exponent is
// where its exponent starts (the number's end when it has none).
template <typename Text> qsizetype numberEnd(Text s, qsizetype i, qsizetype* exponent)
{
    const qsizetype n = s.size();
    const auto digitAt = [&](qsizetype k) { return k < n && isAsciiDigit(charAt(s, k)); };
    const qsizetype start = i;
    if (i < n && (charAt(s, i) == u'+' || charAt(s, i) == u'-'))
        ++i;
    const qsizetype digits = i;
    while (digitAt(i))
        ++i;
    if (i > digits) {
        if (i < n && charAt(s, i) == u'.')
            for (++i; digitAt(i);)
                ++i;
    } else {
        if (i >= n || charAt(s, i) != u'.' || !digitAt(i + 1))
            return start;
        for (i += 2; digitAt(i);)
            ++i;
    }
    *exponent = i;
    if (i < n && (charAt(s, i) == u'e' || charAt(s, i) == u'E')) {
        qsizetype j = i + 1;
        if (j < n && (charAt(s, j) == u'+' || charAt(s, j) == u'-'))
            ++j;
        if (digitAt(j)) {
            while (digitAt(j))
                ++j;
            return j;
        }
    }
    return i;
}

// True when s[from..] is the pattern's unit: one character that does not start like a
// number, then anything but white space, to the end.
template <typename Text> bool isUnit(Text s, qsizetype from)
{
    if (from >= s.size())
        return false;
    const char16_t first = charAt(s, from);
    if (isAsciiSpace(first) || startsLikeNumber(first) || first == u',' || first == u':'
        || first == u'=')
        return false;
    for (qsizetype i = from + 1; i < s.size(); ++i)
        if (isAsciiSpace(charAt(s, i)))
            return false;
    return true;
}

// Where a field's number ends and its unit starts, and the number's value.
struct NumberFirst
{
    qsizetype numberSize;
    qsizetype unitStart;
    double value;
};

// The pattern's match for a trimmed field that starts like a number, so has no name: the
// number, then nothing or spaces and a unit. Found without the pattern, which costs
// microseconds a field (the channel readouts are read this way at every refresh). When the
// number's exponent leaves no unit that fits, the pattern backs off to the number without
// it and reads the exponent as the unit's start ("1e5." is 1 with unit "e5.").
template <typename Text> std::optional<NumberFirst> readNumberFirst(Text s)
{
    qsizetype exponent = 0;
    const qsizetype end = numberEnd(s, 0, &exponent);
    if (end == 0)
        return std::nullopt;
    NumberFirst parts { end, end, 0 };
    if (end < s.size()) {
        while (parts.unitStart < s.size() && charAt(s, parts.unitStart) == u' ')
            ++parts.unitStart;
        if (!isUnit(s, parts.unitStart)) {
            if (exponent == end || !isUnit(s, exponent))
                return std::nullopt;
            parts.numberSize = parts.unitStart = exponent;
        }
    }
    // The number is ASCII; from_chars reads it to the same double as QLocale, refusing an
    // overflow or an underflow to zero just as it does, at a fraction of the cost.
    char small[32];
    std::string large;
    char* ascii = small;
    if (parts.numberSize > qsizetype(sizeof small)) {
        large.resize(static_cast<size_t>(parts.numberSize));
        ascii = large.data();
    }
    for (qsizetype i = 0; i < parts.numberSize; ++i)
        ascii[i] = static_cast<char>(charAt(s, i));
    const char* from = ascii + (ascii[0] == '+' ? 1 : 0);
    const char* last = ascii + parts.numberSize;
    const std::from_chars_result read = std::from_chars(from, last, parts.value);
    if (read.ec != std::errc() || read.ptr != last || !std::isfinite(parts.value))
        return std::nullopt;
    return parts;
}

// The pattern's match of a trimmed field and the value of its number; nullopt where it does
// not match or the number is no finite double.
std::optional<std::pair<QRegularExpressionMatch, double>> matchPattern(const QString& trimmed)
{
    QRegularExpressionMatch m = fieldPattern().match(trimmed);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = QLocale::c().toDouble(m.capturedView(2), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return std::pair { std::move(m), value };
}

} // namespace

std::optional<LogField> parseFieldByPattern(QStringView field)
{
    const auto found = matchPattern(field.trimmed().toString());
    if (!found)
        return std::nullopt;
    const QRegularExpressionMatch& m = found->first;
    return LogField { m.captured(1), m.captured(2), m.captured(3), found->second };
}

std::optional<LogField> parseField(QStringView field)
{
    const QStringView s = field.trimmed();
    // A field that starts like a number has no name; the rest go to the pattern, and so does
    // broken UTF-16, which the pattern never matches.
    if (s.isEmpty() || !startsLikeNumber(s.front().unicode()) || !s.isValidUtf16())
        return parseFieldByPattern(s);
    const std::optional<NumberFirst> parts = readNumberFirst(s);
    if (!parts)
        return std::nullopt;
    return LogField { {}, s.first(parts->numberSize).toString(),
        s.sliced(parts->unitStart).toString(), parts->value };
}

std::optional<LogFieldView> parseField(QLatin1StringView field)
{
    // Trimmed of what QChar counts as space, as the UTF-16 form is.
    qsizetype first = 0;
    qsizetype last = field.size();
    while (first < last && QChar(charAt(field, first)).isSpace())
        ++first;
    while (last > first && QChar(charAt(field, last - 1)).isSpace())
        --last;
    const QLatin1StringView s = field.sliced(first, last - first);
    if (!s.isEmpty() && startsLikeNumber(charAt(s, 0))) {
        const std::optional<NumberFirst> parts = readNumberFirst(s);
        if (!parts)
            return std::nullopt;
        return LogFieldView { {}, s.first(parts->numberSize), s.sliced(parts->unitStart),
            parts->value };
    }
    // Latin-1 is one UTF-16 unit a character: the pattern's places are places in s.
    const auto found = matchPattern(QString(s));
    if (!found)
        return std::nullopt;
    const QRegularExpressionMatch& m = found->first;
    const auto part = [&](int n) {
        return m.capturedStart(n) < 0 ? QLatin1StringView()
                                      : s.sliced(m.capturedStart(n), m.capturedLength(n));
    };
    return LogFieldView { part(1), part(2), part(3), found->second };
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
        if (isGapLine(e.point))
            result.gapColumn = true;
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
    if (columns.wallTimeColumn)
        header << QStringLiteral("Time");
    for (std::size_t c = 0; c < columns.keys.size(); ++c)
        header << (columns.keys[c] ? seriesName(*columns.keys[c])
                                   : QStringLiteral("Field %1").arg(c + 1));
    if (columns.gapColumn)
        header << QStringLiteral("Gap");
    return csvRow(header);
}

QByteArray logCsvRow(const LogEntry& e, const LogCsvColumns& columns, QChar decimalSeparator,
    const QString& wallTime)
{
    QStringList cells { e.point, secondsWithPoint(e.seconds, decimalSeparator) };
    if (columns.wallTimeColumn)
        cells << wallTime;
    const qsizetype firstData = cells.size();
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
    // A reading has no gap: its cell stays empty, under its heading whatever follows.
    if (columns.gapColumn)
        cells.insert(firstData + static_cast<qsizetype>(columns.keys.size()), QString());
    return csvRow(cells);
}

QByteArray logCsvGapRow(qint64 firstPoint, const QString& began, const QString& text,
    const LogCsvColumns& columns, const QString& wallTime)
{
    QStringList cells { QString::number(firstPoint), began };
    if (columns.wallTimeColumn)
        cells << wallTime;
    for (std::size_t c = 0; c < columns.keys.size(); ++c)
        cells << QString();
    cells << text;
    return csvRow(cells);
}

QByteArray listAsCsv(
    const QStringList& lines, QChar decimalSeparator, std::optional<qint64> startedAtWallMs)
{
    const QList<LogEntry> entries = logEntries(lines);
    LogCsvColumns columns = logCsvColumns(entries);
    columns.wallTimeColumn = startedAtWallMs.has_value();
    // The moment of a row's seconds as shown; empty where they read as no number.
    const auto wallTime = [&](const QString& seconds) {
        if (!startedAtWallMs)
            return QString();
        bool ok = false;
        const double s = secondsWithPoint(seconds, decimalSeparator).toDouble(&ok);
        if (!ok || !std::isfinite(s) || std::abs(s) > 1e10)
            return QString();
        return QString::fromLatin1(
            localTimeText(*startedAtWallMs + static_cast<qint64>(std::llround(s * 1000))));
    };
    QByteArray csv = logCsvHeader(columns);
    for (const LogEntry& e : entries) {
        if (const std::optional<GapLineParts> gap = parseGapLine(e.point))
            csv += logCsvGapRow(gap->firstPoint, secondsWithPoint(gap->began, decimalSeparator),
                gapCellText(gap->firstPoint, gap->lastPoint, gap->failure), columns,
                wallTime(gap->began));
        else
            csv += logCsvRow(e, columns, decimalSeparator, wallTime(e.seconds));
    }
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
