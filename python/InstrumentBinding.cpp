/*
 * Publishes Instrument as a Python class. Most calls go through pybind11's dispatcher, which
 * converts the arguments, runs the C++ method and hands a thrown exception to the registered
 * translators. channels is the exception: it is a bare C function put on the type by hand, so it
 * does its own unwrapping, reference handling and error translation. readings makes no exchange
 * itself but builds a Readings iterator around the Python object. The failures raised here use the
 * classes made by addExceptions, so that must have run before a call can fail properly.
 */
#include "Instrument.h"
#include "Readings.h"
#include "core/Settings.h"
#include "link/ClientSocket.h"

#include <chrono>
#include <optional>

// Instrument's face in Python: its calls with their documentation.
namespace ostrelpy {

namespace {

    // channels() is called at every refresh of a readout display, often in a tight loop: it is a
    // plain method of the type, called without pybind11's argument dispatch, which costs about
    // as much as reading the four readouts' numbers. Its errors become Python's as pybind11's
    // calls make them.
    PyObject* channelsMethod(PyObject* self, PyObject* /*noArguments*/)
    {
        // Python calls this function straight from C, so no C++ exception may leave it. The inner
        // try handles the call, the outer one whatever setOwnError throws on. A closed
        // instrument's PlacedError ends in setOwnError as ostrel.Error; a Ctrl+C arrives as
        // error_already_set, is rethrown by setOwnError and is restored as KeyboardInterrupt by
        // translate_exception.
        try {
            try {
                // The caller expects a new reference, so release() gives up the list's ownership;
                // without it the list would be freed on return. The cast gets the C++ object out
                // of self, whose type the method descriptor has already checked.
                return py::handle(self).cast<Instrument&>().channels().release().ptr();
            } catch (...) {
                // Called inside the handler because current_exception() is valid only while the
                // exception is being handled.
                setOwnError(std::current_exception());
            }
        } catch (...) {
            // Not the module's own, or making the exception failed too (out of memory).
            py::detail::translate_exception(std::current_exception());
        }
        // Null tells Python that an error is set, which both handlers above have seen to.
        return nullptr;
    }

    // Has to outlive the type, as the descriptor made in addInstrument keeps a pointer to it and
    // no copy. METH_NOARGS makes Python refuse arguments itself and pass null as the second
    // parameter. The doc's first lines have a fixed form: the method's name with its parameters, a
    // line of two dashes, then an empty line. Python reads the signature for help() from them and
    // leaves them out of __doc__; in another form they would show up as ordinary text.
    PyMethodDef channelsMethodDef { "channels", channelsMethod, METH_NOARGS,
        R"(channels($self, /)
--

The four channel readouts, as a list of Readout(name, value, unit, text):
value is a float in the SI base unit where the text is a number (else None),
unit that base unit ("998.30uV" gives 0.0009983 and "V", as ostrel's CSV), text
the value as shown.)" };

} // namespace

// The class is declared first and channels added at the end, because the descriptor needs the
// finished type object.
void addInstrument(py::module_& m)
{
    // The Python object owns its Instrument, which cannot be copied, so a new call has to take it
    // by reference as the lambdas below do. The docstring writes out the defaults for user, port
    // and timeout as text; when one of the constants used below changes, it must be changed by
    // hand.
    py::class_<Instrument> instrument(
        m, "Instrument", R"(One instrument at a host name or a numeric address.

Instrument(address, user="User", password=None, port=80, timeout=10.0)

The address is a host name ("lockin.lab"), a numeric IPv4 address or an IPv6
address ("fe80::1" or "[fe80::1]"), without a port (that is port=); a name is
looked up anew for each exchange within 5 s and its addresses are tried in turn.
The keyring entry is the one saved for the address as written here.

timeout is the seconds (0.1 to 3600) one exchange may take in all, from the
connection request (and a name's lookup) to the answer's last byte; a data file
or a picture gets more as it arrives, as a slow link needs. An instrument that
does not answer within it raises LinkError. A connection request and a lookup
each wait at most 5 s, or the timeout when it is shorter. The busy polls after a
key keep their 30 s whatever the timeout: that is the instrument at work, not an
exchange.

No connection is held: each call makes its own exchanges. A call that finds the
instrument not logged in logs in once with the password at hand and tries once
more. That password is the one given to login() or to Instrument(), else the
keyring entry that "ostrel login" or OstrelRemote's login window saved for exactly
this address, user and port. It is never read from a settings file, never shown
and never stored by this module.

Use it in a with block (or call close()): the password is forgotten at the end.
Bad arguments raise ArgumentError (a ValueError) before anything is sent.
)");
    // The defaults are turned into Python objects once, at import. port is taken as long long and
    // not as quint16, so that port=99999 reaches the constructor's range check and raises
    // ArgumentError; a quint16 would make pybind11 refuse it with a TypeError. No call gets a
    // guard that releases the interpreter lock: the methods first read their Python arguments,
    // which needs the lock, and release it themselves around the exchange. The properties skip
    // that path and its closed check, so they still answer after close(). __exit__ returns None,
    // so an exception raised in the with block goes on to the caller.
    instrument
        .def(py::init<const py::str&, const py::str&, std::optional<py::str>, long long,
                 const py::object&>(),
            py::arg("address"), py::arg("user") = Settings::DefaultUser.toStdString(),
            py::arg("password") = py::none(), py::arg("port") = InstrumentPort,
            py::arg("timeout")
            = py::float_(std::chrono::duration<double>(TClientSocket::DefaultTimeLimit).count()))
        .def_property_readonly(
            "address", [](const Instrument& i) { return text(i.address()); },
            "The instrument's address, as given.")
        .def_property_readonly(
            "user", [](const Instrument& i) { return text(i.user()); }, "The user name.")
        .def_property_readonly("port", &Instrument::port, "The instrument's TCP port.")
        .def_property_readonly("timeout", &Instrument::timeout,
            "The seconds one exchange may take, as given to Instrument().")
        .def("__repr__",
            [](const Instrument& i) {
                // !r quotes and escapes both texts as Python literals, giving for example
                // ostrel.Instrument('lockin.lab', user='User', port=80). The password is left out
                // on purpose of display: a repr ends up in logs and tracebacks.
                return py::str("ostrel.Instrument({!r}, user={!r}, port={})")
                    .format(text(i.address()), text(i.user()), i.port());
            })
        .def("__enter__", [](py::object self) { return self; })
        .def(
            "__exit__", [](Instrument& i, const py::args&) { i.close(); },
            "Forgets the password; the instrument takes no more calls.")
        .def("close", &Instrument::close,
            "Forgets the password; the instrument takes no more calls (they raise ostrel.Error).")
        .def("login", &Instrument::login, py::arg("password") = py::none(),
            R"(Logs in. With a password, that one is used from now on; without, the one
given to Instrument(), else the keyring's entry for this address, user and port.
Raises LoginRefused when the instrument refuses it, NotLoggedIn when there is no
password, LinkError when the instrument cannot be reached. Nothing is stored.)")
        .def("screenshot", &Instrument::screenshot, py::arg("new") = true,
            R"(The display picture as JPEG bytes, unchanged. With new=True (the default) the
instrument is first asked to draw a fresh one (the key "S" and its busy polls);
new=False fetches the picture it drew last. Raises NoPicture when the answer is
no JPEG picture.)")
        .def("key", &Instrument::key, py::arg("name"),
            R"(Presses a front-panel key and waits while the instrument answers "busy" (at
most 30 s: then StayedBusy; Ctrl+C ends the wait). The key is a name of
ostrel.KEYS (any letter case) or the one-character code the panel sends.)")
        .def("value", &Instrument::value, py::arg("text"),
            R"(Sends a value as the value box does. A float or int is written out plainly,
never with an exponent (1e-05 goes as 0.00001, 5 as 5.0: a lone digit would be a
key code). A str is digits with at most one decimal point, a comma counting as
the point ("1.5"), or a number with an exponent ("1e-3", sent as 0.001). The
value box takes no sign: a negative number, NaN, an infinity, more than 16
characters or a str that is a key code ("5") is an ArgumentError; nothing is
sent.)")
        .def("download", &Instrument::download, py::arg("kind"), py::arg("store") = false,
            R"(A data file's bytes, unchanged: kind "spectra" or "osc" (oscilloscope).
store=True (osc only) first asks the instrument to store its oscilloscope data and
gives it a second to write the file. Raises MissingDataFile when there is no such
file.)")
        .def(
            "readings",
            [](py::object self, double interval, std::optional<long long> count,
                const py::object& retry) { return Readings(self, interval, count, retry); },
            py::arg("interval") = 1.0, py::arg("count") = py::none(), py::kw_only(),
            py::arg("retry") = false,
            R"(Lock-in readings as the logging window takes them, as an iterator of
Reading(time, elapsed, fields, values): the first at once, then one every interval
seconds (0: no pause), count tries in all (None: until the loop ends). Each value
is in its SI base unit; reading["X"] is the field named X.

retry=True keeps going where the instrument does not answer usably (an
AnswerError: it is off, restarting, the link dropped): the try is made again after
0.5 s, 1, 2, 4, ... at most 30 s, and at the interval once a reading arrives, as
ostrel log --retry does; a login the instrument forgot is made again with the
password at hand. The failed tries in a row make one Gap item, yielded before the
reading that ends it (or at the end of the run), so a loop sees every gap in its
place. A failed try uses up a point of count. retry=SECONDS gives up once tries
have failed for that long in a row: the Gap comes, then the last failure is
raised. A run with retry that got no reading at all raises its last failure after
its Gap. Anything else (a refused login) is raised at once.

Ctrl+C raises KeyboardInterrupt within 20 ms in a pause, within 50 ms while a
reading is under way. ostrel.to_numpy() and ostrel.to_dataframe() (or this
iterator's own to_numpy() and to_dataframe(), with a count) make a table of the
items.)")
        .def("speedtest", &Instrument::speedtest, py::arg("n") = 10,
            R"(Measures the link as the speed test window does: asks for a new display
picture, fetches it n times and returns SpeedFigures.)");
    // PyDescr_NewMethod returns a new reference, hence steal; borrowing would leak it. The
    // descriptor binds to an instance like a method written in C and raises TypeError for a self
    // of another type, before channelsMethod runs.
    py::object channels = py::reinterpret_steal<py::object>(
        PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(instrument.ptr()), &channelsMethodDef));
    // Null means Python has already set an error; throwing it on makes the import fail instead of
    // leaving a class without channels.
    if (!channels)
        throw py::error_already_set();
    // The type takes its own reference, so the local handle may go.
    instrument.attr("channels") = channels;
}

} // namespace ostrelpy
