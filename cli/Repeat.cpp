#include "cli/Repeat.h"

#include "cli/CliError.h"
#include "cli/Output.h"
#include "cli/Pace.h"
#include "client/Session.h"

#include <algorithm>

namespace {

using std::chrono::milliseconds;

QString seconds(qint64 ms) { return QString::fromLatin1(millisecondsAsSeconds(ms)); }

QString wholeOrDecimalSeconds(std::chrono::nanoseconds time)
{
    return QString::number(std::chrono::duration<double>(time).count(), 'g', 10);
}

// The open gap of a run with --retry and the figures that its gaps add up to.
class Gaps
{
public:
    explicit Gaps(const RepeatSteps& steps, std::chrono::nanoseconds interval)
        : m_steps(steps)
        , m_retry(std::chrono::duration_cast<milliseconds>(interval))
    { }

    // A try failed at `at`: returns the back-off before the next one.
    milliseconds failed(qint64 point, const RunMoment& at, const QString& what)
    {
        if (!m_retry.openGap())
            m_began = at;
        return m_retry.failed(point, at.elapsedMs, what);
    }
    // How long tries have failed in a row at `at`; zero outside a gap.
    qint64 failingMs(const RunMoment& at) const
    {
        return m_retry.openGap() ? at.elapsedMs - m_began.elapsedMs : 0;
    }
    // A reading arrived at `at`, or the run ended then: the open gap, if any, gets its line.
    void close(const RunMoment& at)
    {
        const std::optional<ReadingGap> gap = m_retry.arrived();
        if (!gap)
            return;
        m_steps.writeGap(*gap, m_began);
        const qint64 length = at.elapsedMs - gap->beganMs;
        ++m_figures.gaps;
        m_figures.gapPoints += gap->lastPoint - gap->firstPoint + 1;
        m_figures.longestGapMs = std::max(m_figures.longestGapMs, length);
        m_figures.withoutReadingsMs += length;
    }
    void reading() { ++m_figures.readings; }
    const RunFigures& figures() const { return m_figures; }

private:
    const RepeatSteps& m_steps;
    ReadingRetry m_retry;
    RunMoment m_began;
    RunFigures m_figures;
};

} // namespace

QString summaryText(const RunFigures& f)
{
    return QStringLiteral("%1 %2, %3 %4 (%5 %6), longest gap %7 s, %8 s without readings")
        .arg(f.readings)
        .arg(f.readings == 1 ? QStringLiteral("reading") : QStringLiteral("readings"))
        .arg(f.gaps)
        .arg(f.gaps == 1 ? QStringLiteral("gap") : QStringLiteral("gaps"))
        .arg(f.gapPoints)
        .arg(f.gapPoints == 1 ? QStringLiteral("point") : QStringLiteral("points"))
        .arg(seconds(f.longestGapMs), seconds(f.withoutReadingsMs));
}

int repeatReadings(Session& session, const RepeatOptions& options, const RepeatSteps& steps)
{
    const bool retrying = options.retry.has_value();
    if (retrying)
        // Got now, while the user is there to type it and standard input still holds it: a
        // restart hours later must find it without asking.
        (void)session.password();

    stopOnInterrupt();
    Pace pace(options.interval, options.duration);
    RunClock clock;
    Gaps gaps(steps, options.interval);
    const auto summarise = [&] {
        Output::endProgress();
        Output::message(QStringLiteral("ostrel: ") + summaryText(gaps.figures()) + u'.');
    };
    qint64 point = 0;
    QString lastFailure;
    try {
        while ((!options.count || point < *options.count) && pace.wait()) {
            ++point;
            if (steps.progress)
                if (const QString text = steps.progress(point); !text.isEmpty())
                    Output::progress(text);
            try {
                steps.fetch();
            } catch (const CliError& e) {
                if (!retrying || e.exitCode() != ExitCode::Link)
                    throw;
                const RunMoment at = clock.now();
                lastFailure = e.message();
                milliseconds wait = gaps.failed(point, at, e.message());
                if (const auto& most = options.retry->giveUpAfter) {
                    const qint64 mostMs = std::chrono::ceil<milliseconds>(*most).count();
                    const qint64 failing = gaps.failingMs(at);
                    if (failing >= mostMs)
                        throw CliError(ExitCode::Link,
                            QStringLiteral("No reading for %1 s: given up (--retry %2). The "
                                           "last failure: %3")
                                .arg(seconds(failing), wholeOrDecimalSeconds(*most), e.message()));
                    // The last try comes when the time is up, not a back-off later.
                    wait = std::min(wait, milliseconds(mostMs - failing));
                }
                if (steps.progress)
                    Output::progress(QStringLiteral("point %1 failed; trying again in %2 s")
                                         .arg(point)
                                         .arg(seconds(wait.count())));
                pace.nextIn(wait);
                continue;
            }
            const RunMoment at = clock.now();
            gaps.close(at);
            steps.write(point, at);
            gaps.reading();
        }
    } catch (const CliError& e) {
        if (retrying) {
            // The lines end with the gap the run ended in, unless writing them is what failed.
            if (e.exitCode() != ExitCode::File) {
                try {
                    gaps.close(clock.now());
                } catch (const CliError&) { }
            }
            summarise();
        }
        throw;
    }
    if (retrying) {
        gaps.close(clock.now());
        summarise();
        // A night with the instrument off is no success, however the run ended.
        if (gaps.figures().readings == 0)
            throw CliError(ExitCode::Link,
                lastFailure.isEmpty()
                    ? QStringLiteral("No reading arrived.")
                    : QStringLiteral("No reading arrived. The last failure: %1").arg(lastFailure));
    }
    Output::endProgress();
    return ExitCode::Done;
}
