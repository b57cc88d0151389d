/*
 * Turns an instrument's lock-in readings into a paced Python iterator and registers it, with its
 * Python helpers, in the module. next() lets one step run at a time, and step() does the work: it
 * hands out anything left from the step before, waits for the due time, takes a reading and builds
 * a tuple from it. With retry on, failed tries collect in m_retry until a reading, the count or
 * the time limit closes the gap. A step returns one item, so a gap's successor waits in m_held or
 * m_raise. addReadings() needs the shared tuples object to exist already, since it stores the
 * Reading and Gap types there.
 */
#include "Readings.h"

#include "Conversions.h"
#include "client/Limits.h"
#include "commands/LogLine.h"
#include "commands/LogTable.h"
#include "commands/Units.h"

#include <pybind11/eval.h>

#include <cmath>

namespace ostrelpy {

namespace {

    using std::chrono::milliseconds;

    // One data field as the module reads it: its name, its number in the SI base unit and
    // that unit, each where the field has it. ostrel log's JSON reads a field the same way.
    struct FieldParts
    {
        std::optional<QString> name;
        std::optional<double> value;
        std::optional<QString> unit;
    };

    // Text that does not parse gives three empty parts. A missing label or base unit leaves just
    // that part empty.
    FieldParts fieldParts(QStringView text)
    {
        FieldParts parts;
        const std::optional<LogField> field = parseField(text);
        if (!field)
            return parts;
        if (!field->label.isEmpty())
            parts.name = field->label;
        const UnitScale scale = unitScale(field->unit);
        // Scaling can overflow a double; the number is then dropped while name and unit stay. With
        // a factor of 0.001, 1.5 becomes 0.0015.
        if (const double base = field->value * scale.factor; std::isfinite(base))
            parts.value = base;
        if (!scale.base.isEmpty())
            parts.unit = scale.base;
        return parts;
    }

    py::object optionalText(const std::optional<QString>& s)
    {
        return s ? py::object(text(*s)) : py::object(py::none());
    }

    double seconds(qint64 ms) { return static_cast<double>(ms) / 1000.0; }

} // namespace

// Checks the arguments before anything is asked of the instrument. m_instrument refers into the
// object m_owner holds, so m_owner has to be declared, and thus initialised, first.
Readings::Readings(
    py::object owner, double interval, std::optional<long long> count, const py::object& retry)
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
    // Bools are sorted out before numbers because Python's bool is a subclass of int: True would
    // otherwise pass PyLong_Check and become a limit of 1 second.
    if (retry.is_none() || py::isinstance<py::bool_>(retry)) {
        m_retrying = !retry.is_none() && retry.cast<bool>();
    } else {
        const bool number = PyFloat_Check(retry.ptr()) || PyLong_Check(retry.ptr());
        const double most = number ? retry.cast<double>() : 0;
        if (!number || !Limits::isDurationSeconds(most, false))
            throwArgument(QStringLiteral("retry is True, False or seconds above 0 up to %1, not "
                                         "%2.")
                              .arg(Limits::MostDurationSeconds)
                              .arg(QString::fromStdString(py::str(py::repr(retry)))));
        // A number switches retrying on and sets the limit; with True, m_giveUpAfter stays empty
        // and the run never gives up by time.
        m_retrying = true;
        m_giveUpAfter = std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(most));
    }
    m_interval = std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(interval));
    // The back-off gets the interval cut to whole milliseconds (0.0015 s becomes 1 ms), while the
    // pace keeps the finer m_interval.
    m_retry.setInterval(std::chrono::duration_cast<milliseconds>(m_interval));
}

// Means something only once the first step has set m_start. The steady clock keeps it free of
// changes to the system time.
qint64 Readings::elapsedMs() const
{
    return std::chrono::duration_cast<milliseconds>(SteadyClock::now() - m_start).count();
}

// Call only with a gap open, as the result of arrived() is used unchecked. A gap begun at 2000 ms
// and closed at 5500 ms is given as 2.0 and 3.5 seconds.
py::object Readings::closeGap(qint64 endMs)
{
    const std::optional<ReadingGap> gap = m_retry.arrived();
    return makeTuple(tuples->gap, gap->firstPoint, gap->lastPoint,
        std::exchange(m_gapTime, py::object()), seconds(gap->beganMs),
        seconds(endMs - gap->beganMs), text(gap->failure));
}

py::object Readings::next()
{
    // Another thread's step may be waiting for the instrument without the interpreter lock;
    // a second step meanwhile would share its pace and its gap.
    if (m_reading)
        throw py::value_error("These readings are being read in another thread: read one "
                              "run's readings in one thread, or start a run in each.");
    m_reading = true;
    // Clears the flag however step() ends, StopIteration and KeyboardInterrupt included; otherwise
    // one exception would block the iterator for good.
    struct Done
    {
        bool& flag;
        ~Done() { flag = false; }
    } done { m_reading };
    return step();
}

py::object Readings::step()
{
    // Comes before the count check, so a last reading that ended a gap is still delivered.
    if (m_held)
        return std::exchange(m_held, py::object());
    // Must precede the m_over test: a run that used up its count without a reading sets both, and
    // the failure would be lost. Emptying m_raise makes it raise once, with StopIteration after
    // that.
    if (m_raise) {
        const PlacedError failure = *std::exchange(m_raise, std::nullopt);
        m_over = true;
        throw failure;
    }
    if (m_over)
        throw py::stop_iteration();
    for (;;) {
        // m_point counts failed tries too: a count of 5 with 2 failures yields 3 readings. Testing
        // before the pause ends the run without a last wait.
        if (m_count && m_point >= *m_count) {
            m_over = true;
            if (!m_retry.openGap())
                throw py::stop_iteration();
            // A run with retry that got no reading at all is no success.
            if (m_readings == 0)
                m_raise = m_lastFailure;
            return closeGap(elapsedMs());
        }
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        // The clock starts at the first step, not at construction, so time between readings() and
        // the loop does not count.
        if (m_point == 0) {
            m_start = SteadyClock::now();
            m_next = m_start;
            if (m_retrying)
                // At hand now, so a restart hours later finds it even if the keyring is
                // locked by then.
                m_instrument.keepPassword();
        }
        Instrument::pauseUntil(m_next);
        // Adds to the due time, not to the present, so small delays do not build up. With a 1 s
        // interval, a reading due at 11.0 but reached at 13.5 moves m_next to 12.0, then up to
        // 13.5: the missed slots shrink to one immediate reading.
        m_next += m_interval;
        if (m_next < SteadyClock::now())
            m_next = SteadyClock::now();
        ++m_point;
        QByteArray folded;
        try {
            folded = m_instrument.reading();
        } catch (const PlacedError& failure) {
            // Without retry, or for a failure of another kind, the error goes straight to the
            // caller. m_over stays false, so a further step would go on with the next point.
            if (!m_retrying || !isAnswerFailure(failure))
                throw;
            const qint64 at = elapsedMs();
            // Asked before failed() records this try, so the time stamp is that of the gap's first
            // failure, not a later one.
            if (!m_retry.openGap())
                m_gapTime = tuples->now();
            SteadyClock::duration wait
                = m_retry.failed(m_point, at, messageOf(failure).simplified());
            m_lastFailure = failure;
            if (m_giveUpAfter) {
                // With a limit of 60 s, a gap begun at 10 s and a failure at 55 s, 45 s have
                // passed and a back-off of 30 s is cut to 15 s.
                const SteadyClock::duration failing = milliseconds(at - m_retry.openGap()->beganMs);
                if (failing >= *m_giveUpAfter) {
                    // The gap goes out first; the next step raises the failure and ends the run.
                    m_raise = failure;
                    return closeGap(at);
                }
                // The last try comes when the time is up, not a back-off later.
                wait = std::min(wait, *m_giveUpAfter - failing);
            }
            // Replaces the regular due time set before the try; the back-off counts from now.
            m_next = SteadyClock::now() + wait;
            continue;
        }
        // Taken once, after the answer, so a gap's end and the elapsed time of the reading that
        // ended it agree.
        const qint64 at = elapsedMs();
        ++m_readings;
        py::list fields;
        py::list values;
        // The fields as the logging window's list splits them, a body's further lines
        // included; the point and seconds in front are the list's own.
        const QList<LogEntry> entries
            = logEntries(QString::fromLatin1(logLine(1, 0, folded, u'.')).split(u'\n'));
        if (!entries.isEmpty()) {
            for (const QString& field : entries.front().fields) {
                fields.append(text(field));
                // The text stays as sent while the number is in the base unit. None fills in where
                // there is no number, keeping both lists the same length.
                const std::optional<double> value = fieldParts(field).value;
                values.append(value ? py::object(py::float_(*value)) : py::object(py::none()));
            }
        }
        py::object reading = makeTuple(tuples->reading, tuples->now(), seconds(at), fields, values);
        if (m_retry.openGap()) {
            m_held = std::move(reading);
            return closeGap(at);
        }
        return reading;
    }
}

void addReadings(py::module_& m)
{
    // The Python side runs in a namespace of its own: only what it makes for the module
    // goes into it, not its imports.
    py::dict side;
    // Classes defined by the source take their __module__ from this name, so they show as
    // belonging to ostrel.
    side["__name__"] = "ostrel";
    side["__builtins__"] = py::module_::import("builtins");
    side["_field"] = py::cpp_function([](const py::str& field) {
        const FieldParts parts = fieldParts(fromPython(field, "field"));
        return py::make_tuple(optionalText(parts.name),
            parts.value ? py::object(py::float_(*parts.value)) : py::object(py::none()),
            optionalText(parts.unit));
    });
    py::exec(ReadingsSource, side);
    for (const char* name : { "Reading", "Gap", "to_numpy", "to_dataframe" })
        m.attr(name) = side[name];
    tuples->reading = side["Reading"];
    tuples->gap = side["Gap"];

    // Refuses a run without a count up front, since the conversion would read for ever. The
    // function is looked up in ostrel at call time.
    const auto table = [](const char* convert) {
        return [convert](Readings& self, const py::object& whole) {
            if (!self.ends())
                throwArgument(QStringLiteral("readings() without a count never end: give it a "
                                             "count, or collect the items in a loop and pass "
                                             "them to ostrel.%1().")
                                  .arg(QLatin1String(convert)));
            return py::module_::import("ostrel").attr(convert)(whole);
        };
    };
    // The converters pass on the same Python iterator, so items a loop has already taken are not
    // in the result.
    py::class_<Readings>(m, "Readings",
        "The iterator readings() returns: one Reading per step, paced by its interval, and "
        "with retry a Gap where tries failed.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Readings::next)
        .def(
            "to_numpy",
            [table](py::object self) { return table("to_numpy")(self.cast<Readings&>(), self); },
            "Reads the remaining items (readings() needs a count) into ostrel.to_numpy()'s "
            "structured array.")
        .def(
            "to_dataframe",
            [table](
                py::object self) { return table("to_dataframe")(self.cast<Readings&>(), self); },
            "Reads the remaining items (readings() needs a count) into ostrel.to_dataframe()'s "
            "DataFrame (needs pandas).");
}

} // namespace ostrelpy
