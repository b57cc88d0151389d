#include "cli/Records.h"

#include "commands/LogLine.h"
#include "commands/Units.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

QByteArray jsonString(const QString& text)
{
    // QJsonDocument escapes as JSON wants; the array's brackets come off.
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray TimeColumn::jsonKey() const
{
    return style == TimeStyle::Elapsed ? "seconds"
        : style == TimeStyle::Unix     ? "unix_time"
                                       : "time";
}

QByteArray TimeColumn::jsonValue(const QByteArray& text) const
{
    return style == TimeStyle::Elapsed || style == TimeStyle::Unix
        ? text
        : jsonString(QString::fromLatin1(text));
}

QByteArray TimeColumn::from(const QByteArray& text) const
{
    return style == TimeStyle::Elapsed ? text + " s" : text;
}

QByteArray gapJson(const ReadingGap& gap, const TimeColumn& time, const QByteArray& began)
{
    return "{\"gap\":{\"first_point\":" + QByteArray::number(gap.firstPoint) + ",\"last_point\":"
        + QByteArray::number(gap.lastPoint) + ",\"" + time.jsonKey() + "\":" + time.jsonValue(began)
        + ",\"failure\":" + jsonString(gap.failure.simplified()) + "}}\n";
}

QByteArray withoutLineBreaks(QByteArray text) { return text.replace('\r', ' ').replace('\n', ' '); }

QString withoutLineBreaks(QString text) { return text.replace(u'\r', u' ').replace(u'\n', u' '); }

namespace {

// One reading as one line of JSON: its point number, time and fields, each field as shown
// and, where it reads as a number, its name, its value in the SI base unit and that unit.
QByteArray readingJson(
    qint64 point, const TimeColumn& time, const QByteArray& at, const QStringList& fields)
{
    QByteArray out = "{\"point\":" + QByteArray::number(point) + ",\"" + time.jsonKey()
        + "\":" + time.jsonValue(at) + ",\"fields\":[";
    const bool page = isPage(fields);
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QString& field = fields[i];
        const std::optional<LogField> f = page ? std::nullopt : parseField(field);
        QByteArray name = "null", value = "null", unit = "null";
        if (f) {
            const UnitScale scale = unitScale(f->unit);
            const double base = f->value * scale.factor;
            if (std::isfinite(base)) {
                value = QByteArray::number(base, 'g', 12);
                if (!scale.base.isEmpty())
                    unit = jsonString(scale.base);
            }
            if (!f->label.isEmpty())
                name = jsonString(f->label);
        }
        out += (i ? "," : "") + QByteArray("{\"name\":") + name + ",\"shown\":" + jsonString(field)
            + ",\"value\":" + value + ",\"unit\":" + unit + "}";
    }
    return out + "]}\n";
}

} // namespace

LogRecords::LogRecords(LogFormat format, TimeStyle style, bool gaps)
    : m_format(format)
    , m_time { style }
    , m_gaps(gaps)
{ }

QByteArray LogRecords::reading(qint64 point, const RunMoment& at, const QByteArray& folded)
{
    // Every format writes the time as timeText does: elapsed seconds to the millisecond the
    // clock counts however long the run, not the window's six digits.
    const QByteArray time = timeText(m_time.style, at);
    switch (m_format) {
    case LogFormat::Tsv:
        return logLine(point, time, withoutLineBreaks(folded)) + '\n';
    case LogFormat::JsonLines:
        return readingJson(point, m_time, time, dataFields(QString::fromLatin1(folded)));
    case LogFormat::Csv:
        break;
    }
    const LogEntry entry = entryOf(point, time, folded);
    // The header first: it makes the columns the row is written in.
    QByteArray rows = csvHeaderFor({ entry }, false);
    return rows + logCsvRow(entry, *m_columns, u'.');
}

QByteArray LogRecords::gap(
    const ReadingGap& gap, const RunMoment& began, const std::optional<QByteArray>& next)
{
    const QByteArray time = timeText(m_time.style, began);
    switch (m_format) {
    case LogFormat::Tsv:
        return gapLine(gap, m_time.from(time)) + '\n';
    case LogFormat::JsonLines:
        return gapJson(gap, m_time, time);
    case LogFormat::Csv:
        break;
    }
    // The header comes first: it is named after the reading that ends the gap, if one does.
    QByteArray rows = csvHeaderFor(
        next ? QList<LogEntry> { entryOf(gap.lastPoint + 1, time, *next) } : QList<LogEntry>(),
        true);
    return rows
        + logCsvGapRow(gap.firstPoint, QString::fromLatin1(time),
            gapCellText(gap.firstPoint, gap.lastPoint, gap.failure), *m_columns);
}

LogEntry LogRecords::entryOf(qint64 point, const QByteArray& time, const QByteArray& folded) const
{
    return { QString::number(point), QString::fromLatin1(time),
        dataFields(QString::fromLatin1(withoutLineBreaks(folded))) };
}

// The CSV header, once: its columns are named after the first reading's fields, and a gap
// has its column if the run may have gaps or starts with one.
QByteArray LogRecords::csvHeaderFor(const QList<LogEntry>& entries, bool forGap)
{
    if (m_columns)
        return {};
    m_columns = logCsvColumns(entries);
    m_columns->gapColumn = m_gaps || forGap;
    if (!m_headerWanted)
        return {};
    return logCsvHeader(*m_columns,
        m_time.style == TimeStyle::Elapsed    ? QStringLiteral("Seconds")
            : m_time.style == TimeStyle::Unix ? QStringLiteral("Unix time")
                                              : QStringLiteral("Time"));
}
