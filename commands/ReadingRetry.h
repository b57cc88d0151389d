#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <chrono>
#include <optional>

// Keeping a logging run going over link failures, shared by the logging window and ostrel.
// Only readings are tried again; nothing that changes the instrument (a key, a value,
// storing data) is ever sent twice.

// Whether a target only reads (the lock-in data file, the channel page), so that asking
// for it again after a failure cannot change the instrument.
bool isReadingTarget(QByteArrayView target);

// The wait after the n-th failed try in a row (n from 1): 0.5 s, 1, 2, 4, ... at most 30 s.
std::chrono::milliseconds backOffAfter(int failuresInARow);

// Point numbers a run used up without a reading, in a row.
struct ReadingGap
{
    qint64 firstPoint = 0;
    qint64 lastPoint = 0;
    qint64 beganMs = 0; // the first failure, on the run's own clock (ms since its start)
    QString failure; // what failed first, one line
};

// One gap as a list or log line. It starts with "#", where a reading starts with its point
// number, so it can never be taken for one: "# gap<TAB>points 5-7<TAB>from 12.3 s<TAB>what".
// The seconds are written as the readings' are.
QByteArray gapLine(const ReadingGap& gap, QChar decimalSeparator);
// The same line with its start as the lines around it write their time ("12.3 s",
// "2026-03-29T03:00:00.250+02:00"): "# gap<TAB>points 5-7<TAB>from <began><TAB>what".
QByteArray gapLine(const ReadingGap& gap, QByteArrayView began);
// Whether a line is a gap line.
bool isGapLine(QStringView line);

// A gap line read back, as a saved list has only its lines: its points, its start as written
// (without the " s" of seconds) and what failed; nullopt for a line that gapLine did not make.
struct GapLineParts
{
    qint64 firstPoint = 0;
    qint64 lastPoint = 0;
    QString began;
    QString failure;
};
std::optional<GapLineParts> parseGapLine(QStringView line);

// A gap's own cell in a CSV row, where the readings' cells stay empty: "points 5-7: what
// failed", the failure on one line as the gap line has it.
QString gapCellText(qint64 firstPoint, qint64 lastPoint, const QString& failure);

// The pace of a run: its own interval while readings arrive, the back-off after failures,
// and the gap those failures make.
class ReadingRetry
{
public:
    explicit ReadingRetry(std::chrono::milliseconds interval)
        : m_interval(interval)
    { }

    void setInterval(std::chrono::milliseconds interval) { m_interval = interval; }
    std::chrono::milliseconds interval() const { return m_interval; }

    // The try for `point` failed at `atMs` (run's clock): it joins the open gap (or opens
    // one). Returns the wait before the next try.
    std::chrono::milliseconds failed(qint64 point, qint64 atMs, const QString& what);
    // A reading arrived: returns the gap it ends, if any; the wait is the interval again.
    std::optional<ReadingGap> arrived();
    // The gap still open (the run ends in one), if any; closes it.
    std::optional<ReadingGap> takeOpenGap();

    // The wait before the next try: the interval, or the back-off while failing.
    std::chrono::milliseconds nextWait() const;
    int failuresInARow() const { return m_failures; }
    const std::optional<ReadingGap>& openGap() const { return m_gap; }

private:
    std::chrono::milliseconds m_interval;
    int m_failures = 0;
    std::optional<ReadingGap> m_gap;
};
