#pragma once

#include "Exceptions.h"
#include "Instrument.h"
#include "commands/ReadingRetry.h"

#include <pybind11/pybind11.h>

#include <optional>

namespace ostrelpy {

namespace py = pybind11;

// The readings of readings(): one lock-in reading per step, paced as ostrel's log paces: the
// first at once, each next one an interval after the one before was due, and a reading that
// came late is not made up for by a burst. With retry, a try the instrument did not answer
// usably joins a gap and is tried again after the back-off of ostrel log --retry (a login the
// instrument forgot is made again by the call itself); the gap is yielded before the reading
// that ends it, or at the end.
class Readings
{
public:
    // `retry`: False or None (none), True (for ever) or seconds of failing in a row after
    // which the run gives up.
    Readings(
        py::object owner, double interval, std::optional<long long> count, const py::object& retry);

    py::object next();
    // Whether the run ends by itself (it has a count).
    bool ends() const { return m_count.has_value(); }

private:
    py::object step();
    // The open gap as a Gap, closed at `endMs` (run's clock).
    py::object closeGap(qint64 endMs);
    qint64 elapsedMs() const;

    py::object m_owner; // keeps the instrument alive while its readings are read
    Instrument& m_instrument;
    SteadyClock::duration m_interval {};
    std::optional<long long> m_count;
    long long m_point = 0; // tries so far, readings and failed ones
    long long m_readings = 0;
    SteadyClock::time_point m_start;
    SteadyClock::time_point m_next;

    bool m_retrying = false;
    std::optional<SteadyClock::duration> m_giveUpAfter;
    ReadingRetry m_retry { std::chrono::milliseconds(0) };
    py::object m_gapTime; // when the open gap's first try failed
    std::optional<PlacedError> m_lastFailure;
    py::object m_held; // the reading that ended a gap, yielded after it
    std::optional<PlacedError> m_raise; // raised at the next step, after the gap it ended
    bool m_over = false;
    bool m_reading = false; // a step is under way (it runs without the interpreter lock)
};

// Adds the iterator type, the Python side (Reading, Gap, to_numpy, to_dataframe) and the
// field reading it uses to the module.
void addReadings(py::module_& m);

// The Python side's source (readings.py), compiled in.
extern const char* const ReadingsSource;

} // namespace ostrelpy
