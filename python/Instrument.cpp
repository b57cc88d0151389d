#include "Instrument.h"

#include "Exceptions.h"
#include "client/Limits.h"
#include "commands/KeyCodes.h"
#include "commands/Units.h"
#include "link/ClientSocket.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace ostrelpy {

namespace {

    // The target after the checks of its parts, in the order they are given.
    Target checkedTarget(const py::str& address, const py::str& user, long long port)
    {
        Target target;
        target.address = fromPython(address, "address");
        if (QString why; !readHost(target.address, &why))
            throwArgument(QStringLiteral("\"%1\" is %2: give a host name or a numeric address, "
                                         "and the port as port=.")
                              .arg(target.address, why));
        if (!Limits::isPort(port))
            throwArgument(QStringLiteral("The port is a whole number from %1 to %2, not %3.")
                              .arg(Limits::LowestPort)
                              .arg(Limits::HighestPort)
                              .arg(port));
        target.port = static_cast<quint16>(port);
        target.user = fromPython(user, "user name");
        return target;
    }

    // The seconds of timeout=: an int or a float (a numpy number too), not a flag or a text.
    double checkedTimeout(const py::object& given)
    {
        PyObject* object = given.ptr();
        const bool number = !PyBool_Check(object)
            && (PyFloat_Check(object) || PyLong_Check(object)
                || (Py_TYPE(object)->tp_as_number && Py_TYPE(object)->tp_as_number->nb_float));
        if (!number)
            throwArgument(QStringLiteral("timeout is a number of seconds, not %1.")
                              .arg(QString::fromStdString(
                                  py::str(py::type::handle_of(given).attr("__name__")))));
        const double seconds = PyFloat_AsDouble(object);
        if (seconds == -1.0 && PyErr_Occurred()) {
            // An int too large for a float: as far out of range as infinity.
            PyErr_Clear();
            throwArgument(QStringLiteral("timeout is seconds from %1 to %2, not %3.")
                              .arg(Limits::LeastTimeoutSeconds)
                              .arg(Limits::MostTimeoutSeconds)
                              .arg(QString::fromStdString(py::str(given))));
        }
        if (!Limits::isTimeoutSeconds(seconds))
            throwArgument(QStringLiteral("timeout is seconds from %1 to %2, not %3.")
                              .arg(Limits::LeastTimeoutSeconds)
                              .arg(Limits::MostTimeoutSeconds)
                              .arg(seconds));
        return seconds;
    }

} // namespace

Instrument::Instrument(const py::str& address, const py::str& user, std::optional<py::str> password,
    long long port, const py::object& timeout)
    : m_passwords(QStringLiteral(": give it to login() or to Instrument(), or log in once with "
                                 "\"ostrel login\" so the keyring keeps it."))
    , m_session(checkedTarget(address, user, port), m_passwords)
    , m_timeout(checkedTimeout(timeout))
{
    if (password)
        m_passwords.give(fromPython(*password, "password"));
    InstrumentLink& link = m_session.link();
    // The whole exchange within the timeout: the connection request and a name's lookup wait
    // no longer than it either (a dead instrument must fail within the time the script gave).
    const std::chrono::milliseconds limit { std::llround(m_timeout * 1000) };
    link.setTimeLimit(limit);
    link.setConnectWait(std::min(TClientSocket::DefaultConnectWait, limit));
    link.setLookupWait(std::min(LookupWait, limit));
    // A key's busy wait may last 30 s: Ctrl+C ends it between polls.
    link.BetweenPolls = checkSignals;
    // A slow or stalled instrument may keep an exchange going for its whole time limit (a
    // long download's far more): Ctrl+C ends it within a slice of the socket's waits.
    link.setWhileWaiting(checkSignals);
}

void Instrument::close()
{
    locked([this] {
        m_passwords.forget();
        m_closed = true;
    });
}

void Instrument::login(std::optional<py::str> password)
{
    std::optional<QString> given;
    if (password)
        given = fromPython(*password, "password");
    locked([&] {
        if (given)
            m_passwords.give(std::move(*given));
        m_session.logIn();
    });
}

py::bytes Instrument::screenshot(bool fresh)
{
    QByteArray picture;
    locked([&] {
        try {
            picture = m_session.screenshot(fresh);
        } catch (const ClientError& error) {
            // An answer that does not even say it is a picture is told in these words.
            if (error.fault() != AnswerCheck::Fault::NotJpeg)
                throw;
            throw ModuleError { noPictureType(),
                QStringLiteral("The instrument sent no picture.") };
        }
    });
    return bytes(picture);
}

py::list Instrument::channels()
{
    std::array<ChannelReading, 4> read;
    locked([&] { read = m_session.channels(); });
    // Built without copies of the page's text: channels() is called at every refresh.
    py::list result(read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        const QByteArrayView shown = QByteArrayView(read[i].value).trimmed();
        py::object value = py::none();
        py::str unit;
        // A number with an optional unit right behind it ("1.2345mV"), in the SI base unit
        // (0.0012345 V), read as ostrel's channels reads it so both give the same numbers.
        if (const std::optional<Quantity> quantity = readQuantity(shown.toByteArray())) {
            const UnitScale scale = unitScale(quantity->unit);
            const double base = quantity->value * scale.factor;
            if (std::isfinite(base)) {
                value = py::float_(base);
                unit = m_units[i](scale.base);
            }
        }
        PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i),
            makeTuple(tuples->readout, m_names[i](QByteArrayView(read[i].name).trimmed()),
                std::move(value), std::move(unit), latin1(shown))
                .release()
                .ptr());
    }
    return result;
}

void Instrument::key(const py::str& name)
{
    const QString keyName = fromPython(name, "key name");
    const std::optional<char> code = keyCodeFor(keyName.toStdString());
    if (!code)
        throwArgument(QStringLiteral("\"%1\" is no key: see ostrel.KEYS.").arg(keyName));
    locked([&] { m_session.key(*code); });
}

void Instrument::value(const py::object& given)
{
    // The rule ostrel's value applies, before anything is sent: a value "5" would go out as a
    // key press. A number is written out plainly, as the value box takes it.
    ScriptValue value;
    if (py::isinstance<py::str>(given))
        value = scriptValueText(fromPython(given.cast<py::str>(), "value"));
    else if (py::isinstance<py::bool_>(given))
        throwArgument(QStringLiteral("value takes a number or its text, not True or False."));
    else if (PyIndex_Check(given.ptr())) {
        const py::object whole = py::reinterpret_steal<py::object>(PyNumber_Index(given.ptr()));
        if (!whole)
            throw py::error_already_set();
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
        if (overflow != 0)
            throwArgument(QStringLiteral("The number is longer than %1 characters.")
                              .arg(MaxScriptValueLength));
        value = scriptWholeNumberText(QString::number(n));
    } else if (PyFloat_Check(given.ptr())
        || (Py_TYPE(given.ptr())->tp_as_number && Py_TYPE(given.ptr())->tp_as_number->nb_float))
        value = scriptNumberText(given.cast<double>());
    else
        throwArgument(
            QStringLiteral("value takes a number or its text, not %1.")
                .arg(QString::fromStdString(py::str(py::type::handle_of(given).attr("__name__")))));
    if (!value.refusal.isEmpty())
        throwArgument(value.refusal);
    locked([&] { m_session.sendValueText(value.text); });
}

py::bytes Instrument::download(const py::str& kind, bool store)
{
    const QString which = fromPython(kind, "data file");
    const bool spectra = which == QLatin1String("spectra");
    if (!spectra && which != QLatin1String("osc"))
        throwArgument(
            QStringLiteral("download takes \"spectra\" or \"osc\", not \"%1\".").arg(which));
    if (store && spectra)
        throwArgument(QStringLiteral("store=True is for the oscilloscope data (\"osc\") only."));
    QByteArray file;
    locked([&] {
        if (store)
            m_session.storeOscilloscopeData();
        // The file is handed over: the link keeps no copy of a large answer.
        file = m_session.download(
            spectra ? DataFile::Spectra : DataFile::Oscilloscope, LastAnswer::HandedOver);
    });
    return handOver(std::move(file));
}

QByteArray Instrument::reading()
{
    QByteArray folded;
    locked([&] { folded = m_session.reading(); });
    return folded;
}

void Instrument::keepPassword()
{
    locked([this] { (void)m_session.password(); });
}

py::object Instrument::speedtest(long long count)
{
    if (!Limits::isPictureCount(count))
        throwArgument(
            QStringLiteral("speedtest takes a whole number of pictures from 1 to %1, not %2.")
                .arg(Limits::MostPictures)
                .arg(count));
    SpeedFigures figures;
    locked([&] {
        figures = m_session.speedTest(count, [](qint64 counted) {
            if (counted > 0)
                checkSignals();
        });
    });
    return makeTuple(tuples->speedFigures, figures.pictures, figures.bytes,
        figures.secondsPerPicture, figures.minSeconds, figures.medianSeconds, figures.p95Seconds,
        figures.kilobytesPerSecond);
}

void Instrument::pauseUntil(SteadyClock::time_point due)
{
    py::gil_scoped_release unlocked;
    constexpr auto slice = std::chrono::milliseconds(20);
    for (;;) {
        const SteadyClock::time_point now = SteadyClock::now();
        if (now >= due)
            return;
        std::this_thread::sleep_for(std::min<SteadyClock::duration>(due - now, slice));
        checkSignals();
    }
}

} // namespace ostrelpy
