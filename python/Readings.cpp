#include "Readings.h"

#include "Conversions.h"
#include "Exceptions.h"
#include "client/Limits.h"
#include "commands/LogLine.h"
#include "commands/LogTable.h"

namespace ostrelpy {

Readings::Readings(py::object owner, double interval, std::optional<long long> count)
    : m_owner(std::move(owner))
    , m_instrument(m_owner.cast<Instrument&>())
    , m_count(count)
{
    if (!Limits::isIntervalSeconds(interval))
        throwArgument(QStringLiteral("interval is seconds from 0 to %1, not %2.")
                          .arg(Limits::MostIntervalSeconds)
                          .arg(interval));
    if (count && !Limits::isReadingCount(*count))
        throwArgument(QStringLiteral("count is a whole number from 1 to %1, not %2.")
                          .arg(Limits::MostReadings)
                          .arg(*count));
    m_interval = std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(interval));
}

py::object Readings::next()
{
    if (m_count && m_taken >= *m_count)
        throw py::stop_iteration();
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
    const SteadyClock::time_point now = SteadyClock::now();
    if (m_taken == 0) {
        m_start = now;
        m_next = now;
    }
    Instrument::pauseUntil(m_next);
    m_next += m_interval;
    if (m_next < SteadyClock::now())
        m_next = SteadyClock::now();
    const QByteArray folded = m_instrument.reading();
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - m_start).count();
    ++m_taken;
    py::list fields;
    py::list values;
    // The fields as the logging window's list splits them, a body's further lines included;
    // the point and seconds in front are the list's own.
    const QList<LogEntry> entries
        = logEntries(QString::fromLatin1(logLine(1, 0, folded, u'.')).split(u'\n'));
    if (!entries.isEmpty()) {
        for (const QString& field : entries.front().fields) {
            fields.append(text(field));
            const std::optional<LogField> parsed = parseField(field);
            values.append(parsed ? py::object(py::float_(parsed->value)) : py::none());
        }
    }
    return makeTuple(tuples->reading, tuples->now(), elapsed, fields, values);
}

void addReadings(py::module_& m)
{
    py::class_<Readings>(m, "Readings",
        "The iterator readings() returns: one Reading per step, paced by its interval.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Readings::next);
}

} // namespace ostrelpy
