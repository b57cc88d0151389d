#pragma once

#include "commands/ReadingRetry.h"
#include "core/TimeStamp.h"

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class Session;

// The repeat of `log` and `channels --watch`: paced rounds until the count, the duration or
// Ctrl+C; with --retry a failed reading becomes part of a gap and is tried again after the
// back-off, and the run ends with a summary on standard error.

// Where a run's gaps go: rows among the readings, lines on standard error (the output holds
// the readings alone, as a run without gaps writes it), or nowhere but the summary's count.
enum class GapsTo { Rows, StandardError, None };

struct RetryOptions
{
    // Gives up (exit status 2) once tries have failed for this long in a row; never if unset.
    std::optional<std::chrono::nanoseconds> giveUpAfter;
    GapsTo gaps = GapsTo::Rows;
};

// Whether the output of a run with these options holds its gaps as rows.
inline bool gapRows(const std::optional<RetryOptions>& retry)
{
    return retry && retry->gaps == GapsTo::Rows;
}

struct RepeatOptions
{
    std::chrono::nanoseconds interval = std::chrono::seconds(1);
    std::optional<qint64> count; // rounds, readings and failed tries alike
    std::optional<std::chrono::nanoseconds> duration;
    std::optional<RetryOptions> retry;
};

// What a command does in its rounds. Only the reading commands (log, channels --watch) have
// rounds, and only they take --retry: nothing that changes the instrument is sent twice.
struct RepeatSteps
{
    // Asks for one reading and keeps it for write(); throws CliError. One with ExitCode::Link
    // (a link failure, an answer that does not count) is what a retry may outlast.
    std::function<void()> fetch;
    // Writes the reading fetch() kept, as point `point`, read at `at`.
    std::function<void(qint64 point, const RunMoment& at)> write;
    // Writes a gap's line; `began` is the moment of its first failed try.
    std::function<void(const ReadingGap& gap, const RunMoment& began)> writeGap;
    // The progress line's text for a point (empty: no progress line).
    std::function<QString(qint64 point)> progress;
};

// What a run with --retry sums up at its end. A gap lasts from its first failed try to the
// reading that ends it, or to the end of the run.
struct RunFigures
{
    qint64 readings = 0;
    qint64 gaps = 0;
    qint64 gapPoints = 0; // points used up by failed tries
    qint64 longestGapMs = 0;
    qint64 withoutReadingsMs = 0; // all gaps together
};

// "142 readings, 5 gaps (12 points), longest gap 1.734 s, 6.512 s without readings"
QString summaryText(const RunFigures& figures);

// Runs the rounds; returns ExitCode::Done or throws CliError.
int repeatReadings(Session& session, const RepeatOptions& options, const RepeatSteps& steps);
