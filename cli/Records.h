#pragma once

#include "cli/CliCommands.h"
#include "commands/LogTable.h"
#include "commands/ReadingRetry.h"
#include "core/TimeStamp.h"

#include <QByteArray>
#include <QString>
#include <optional>

// What the rounds of log and channels --watch write: each reading and each gap as exactly one
// record of the format asked. A record is built from what ostrel itself knows (the point
// number, the moment) and the fetched text, never by reading back text it wrote, so no
// reading can make a record of its own or put its bytes where a number goes.

// A text as a JSON string, quotes included, escaped as JSON wants.
QByteArray jsonString(const QString& text);

// How one style of time stamp is named and written in each format.
struct TimeColumn
{
    TimeStyle style;

    // The JSON key: "seconds", "time" (a date and time) or "unix_time".
    QByteArray jsonKey() const;
    // The JSON value of a time that timeText wrote: a number of seconds, or a date and time
    // as a string.
    QByteArray jsonValue(const QByteArray& text) const;
    // A gap's start as the lines around it give their time: seconds with their unit.
    QByteArray from(const QByteArray& text) const;
};

// A gap as one line of JSON: {"gap":{"first_point":5,"last_point":7,"seconds":12.300,...}}.
QByteArray gapJson(const ReadingGap& gap, const TimeColumn& time, const QByteArray& began);

// The text on one line: every CR and LF becomes a space, as the fold turns its last ones.
QByteArray withoutLineBreaks(QByteArray text);
QString withoutLineBreaks(QString text);

// The records of one log run in its format: a reading is one line of TSV or JSON, or one
// CSV row; the CSV header comes before the first record. In a run that may have gaps (with
// --retry) the CSV has a last column "Gap", and a gap is a row with the readings' cells empty.
class LogRecords
{
public:
    LogRecords(LogFormat format, TimeStyle style, bool gaps = false);

    // The reading `folded` (a body as fetchReading folds it) as point `point`, read at `at`.
    // The line breaks the fold left are spaces in TSV and CSV; JSON keeps them, escaped.
    QByteArray reading(qint64 point, const RunMoment& at, const QByteArray& folded);
    // A gap whose first failed try was at `began`; `next` is the folded reading that ends
    // it, if one does: it names the CSV columns when the gap comes first.
    QByteArray gap(
        const ReadingGap& gap, const RunMoment& began, const std::optional<QByteArray>& next);
    // The CSV goes on after a header already written (a file appended to): none is written.
    void withoutHeader() { m_headerWanted = false; }

private:
    LogEntry entryOf(qint64 point, const QByteArray& time, const QByteArray& folded) const;
    QByteArray csvHeaderFor(const QList<LogEntry>& entries, bool forGap);

    LogFormat m_format;
    TimeColumn m_time;
    bool m_gaps;
    bool m_headerWanted = true;
    std::optional<LogCsvColumns> m_columns;
};
