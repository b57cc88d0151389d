#pragma once

#include "Instrument.h"

#include <pybind11/pybind11.h>

#include <optional>

namespace ostrelpy {

namespace py = pybind11;

// The readings of readings(): one lock-in reading per step, paced as ostrel's log paces: the
// first at once, each next one an interval after the one before was due, and a reading that
// came late is not made up for by a burst.
class Readings
{
public:
    Readings(py::object owner, double interval, std::optional<long long> count);

    py::object next();

private:
    py::object m_owner; // keeps the instrument alive while its readings are read
    Instrument& m_instrument;
    SteadyClock::duration m_interval {};
    std::optional<long long> m_count;
    long long m_taken = 0;
    SteadyClock::time_point m_start;
    SteadyClock::time_point m_next;
};

// Adds the iterator type to the module.
void addReadings(py::module_& m);

} // namespace ostrelpy
