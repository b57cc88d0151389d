// The instrument from Python: the same exchanges as ostrel and the windows (commands/ and
// link/), one object per instrument. Every exchange and pause runs without the interpreter
// lock; one instrument's calls are serialised by its own mutex.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "commands/AnswerCheck.h"
#include "commands/Commands.h"
#include "commands/KeyCodes.h"
#include "commands/LogLine.h"
#include "commands/LogTable.h"
#include "commands/Login.h"
#include "commands/Statistics.h"
#include "link/ClientSocket.h"
#include "link/CredentialStore.h"
#include "link/InstrumentLink.h"
#include "link/LinkFailure.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace py = pybind11;

namespace {

// ------------------------------------------------------------------ exceptions

// The module's exception classes, made once at import.
struct ExceptionTypes
{
    PyObject* error = nullptr;
    PyObject* linkError = nullptr;
    PyObject* notLoggedIn = nullptr;
    PyObject* loginRefused = nullptr;
    PyObject* stayedBusy = nullptr;
    PyObject* missingDataFile = nullptr;
    PyObject* badAnswer = nullptr;
    PyObject* noPicture = nullptr;
    PyObject* argumentError = nullptr;
};
ExceptionTypes types;

// An outcome that becomes a Python exception once the interpreter lock is held again.
struct Raise
{
    PyObject* type;
    QString message;
    std::optional<LinkKind> kind; // for LinkError
};

Raise raise(PyObject* type, QString message) { return { type, std::move(message), {} }; }

const char* kindName(LinkKind kind)
{
    switch (kind) {
    case LinkKind::Connect:
        return "connect";
    case LinkKind::Send:
        return "send";
    case LinkKind::Receive:
        return "receive";
    case LinkKind::General:
        break;
    }
    return "general";
}

Raise linkError(LinkKind kind, QString message)
{
    return { types.linkError, std::move(message), kind };
}

[[noreturn]] void throwArgument(const QString& message)
{
    throw raise(types.argumentError, message);
}

void setPythonError(const Raise& r)
{
    const QByteArray text = r.message.toUtf8();
    py::object exception = py::reinterpret_borrow<py::object>(r.type)(
        py::str(text.constData(), static_cast<size_t>(text.size())));
    if (r.kind)
        exception.attr("kind") = py::str(kindName(*r.kind));
    PyErr_SetObject(r.type, exception.ptr());
}

// Raises KeyboardInterrupt (or whatever a signal handler raised) in the middle of a call
// that runs without the interpreter lock: the lock is taken for the check only.
void checkSignals()
{
    py::gil_scoped_acquire withLock;
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
}

// ------------------------------------------------------------------ conversions

// A new str, or the Python error of making it (out of memory) as an exception.
py::str newStr(PyObject* made)
{
    if (!made)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(made);
}

py::str latin1(QByteArrayView bytes)
{
    // Latin-1 takes every byte, so nothing an instrument sends can fail to convert.
    return newStr(
        PyUnicode_DecodeLatin1(bytes.constData(), static_cast<Py_ssize_t>(bytes.size()), nullptr));
}

py::str text(const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    return py::str(utf8.constData(), static_cast<size_t>(utf8.size()));
}

py::bytes bytes(const QByteArray& b)
{
    return py::bytes(b.constData(), static_cast<size_t>(b.size()));
}

// A large buffer as a bytes object without both being whole in memory at once: the bytes are
// copied from the end in slices, and the pages of the buffer already copied go back to the
// system, so a 250 MB data file needs little more than its own size. Only a buffer no one
// else holds gives its pages back; the copy runs without the interpreter lock (the new
// object is no one else's yet).
py::bytes handOver(QByteArray&& buffer)
{
    const qsizetype size = buffer.size();
    py::bytes out = py::reinterpret_steal<py::bytes>(
        PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    if (!out)
        throw py::error_already_set();
    char* to = PyBytes_AS_STRING(out.ptr());
    {
        py::gil_scoped_release unlocked;
        constexpr qsizetype Slice = qsizetype { 4 } << 20;
        const bool own = buffer.isDetached();
        const char* from = buffer.constData();
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        // Whole pages inside the bytes only, never the buffer's own bookkeeping around them.
        std::uintptr_t keptUpTo = reinterpret_cast<std::uintptr_t>(from + size) & ~(page - 1);
        for (qsizetype left = size; left > 0;) {
            const qsizetype n = std::min(left, Slice);
            left -= n;
            std::memcpy(to + left, from + left, static_cast<std::size_t>(n));
            const std::uintptr_t copiedFrom
                = (reinterpret_cast<std::uintptr_t>(from + left) + page - 1) & ~(page - 1);
            if (own && copiedFrom < keptUpTo) {
                // Their contents are not read again; the buffer is freed below.
                ::madvise(
                    reinterpret_cast<void*>(copiedFrom), keptUpTo - copiedFrom, MADV_DONTNEED);
                keptUpTo = copiedFrom;
            }
        }
        buffer = QByteArray();
    }
    return out;
}

// A Python str as a QString, straight from the UTF-8 the str keeps for itself: no further
// copy of a password is left behind. A str that is not valid Unicode (lone surrogates)
// cannot be sent as given.
QString fromPython(const py::str& s, const char* what)
{
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
    if (!utf8) {
        PyErr_Clear();
        throwArgument(QStringLiteral("The %1 is not valid Unicode; nothing was sent.")
                          .arg(QLatin1String(what)));
    }
    return QString::fromUtf8(utf8, static_cast<qsizetype>(size));
}

// The named tuples the calls return, made once at import.
struct TupleTypes
{
    py::object readout;
    py::object reading;
    py::object speedFigures;
    py::object now; // datetime.datetime.now
};
TupleTypes* tuples = nullptr;

// One of the named tuples from its fields, made as tuple.__new__ makes an instance of a
// tuple subclass (the type's own __new__ calls it) but without running that Python function
// or building argument tuples: a call of channels() makes four. The tuple takes a reference
// to every field.
template <typename Field> PyObject* newReference(Field&& field)
{
    if constexpr (std::is_base_of_v<py::handle, std::decay_t<Field>>)
        return py::object(std::forward<Field>(field)).release().ptr();
    else
        return py::cast(std::forward<Field>(field)).release().ptr();
}

template <typename... Fields> py::object makeTuple(const py::object& type, Fields&&... fields)
{
    PyTypeObject* tupleType = reinterpret_cast<PyTypeObject*>(type.ptr());
    // Owned at once, so a field that fails to convert frees it (its empty items included).
    py::object made
        = py::reinterpret_steal<py::object>(tupleType->tp_alloc(tupleType, sizeof...(Fields)));
    if (!made)
        throw py::error_already_set();
    Py_ssize_t i = 0;
    (PyTuple_SET_ITEM(made.ptr(), i++, newReference(std::forward<Fields>(fields))), ...);
    return made;
}

// A str for bytes that seldom change (a channel's name, its unit), made again only when they
// do. Used with the interpreter lock held.
class KeptText
{
public:
    py::str operator()(QByteArrayView bytes)
    {
        if (!m_text || QByteArrayView(m_bytes) != bytes) {
            m_text = latin1(bytes);
            m_bytes = bytes.toByteArray();
        }
        return py::reinterpret_borrow<py::str>(m_text);
    }

private:
    QByteArray m_bytes;
    py::object m_text;
};

// ------------------------------------------------------------------ the instrument

using SteadyClock = std::chrono::steady_clock;

class Instrument : public LinkReporter
{
public:
    Instrument(const py::str& address, const py::str& user, std::optional<py::str> password,
        long long port)
    {
        m_address = fromPython(address, "address");
        if (!isNumericAddress(m_address.toUtf8()))
            throwArgument(QStringLiteral("\"%1\" is not a numeric IPv4 address (such as "
                                         "192.168.0.10).")
                              .arg(m_address));
        if (port < 1 || port > 65535)
            throwArgument(
                QStringLiteral("The port is a whole number from 1 to 65535, not %1.").arg(port));
        m_user = fromPython(user, "user name");
        if (password)
            m_password = fromPython(*password, "password");
        m_link.setTarget(m_address.toLatin1(), static_cast<quint16>(port));
        m_link.setReporter(this);
        // A key's busy wait may last 30 s: Ctrl+C ends it between polls.
        m_link.BetweenPolls = checkSignals;
        // A slow or stalled instrument may keep an exchange going for its whole time limit
        // (a long download's far more): Ctrl+C ends it within a slice of the socket's waits.
        m_link.setWhileWaiting(checkSignals);
        // Silence or junk is no answer, whatever the call asked: none counts it as done.
        m_link.OnAnswer
            = [this](const QByteArray& answer) { refuseUnless(AnswerCheck::httpFault(answer)); };
    }
    ~Instrument() override { forgetPassword(); }
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    QString address() const { return m_address; }
    QString user() const { return m_user; }
    quint16 port() const { return m_link.port(); }

    // Raises BadAnswer (NoPicture for a picture) with the fault's text unless there is none.
    void refuseUnless(AnswerCheck::Fault fault) const
    {
        if (fault == AnswerCheck::Fault::None)
            return;
        const bool picture
            = fault == AnswerCheck::Fault::NotJpeg || fault == AnswerCheck::Fault::NotWholeJpeg;
        throw raise(picture ? types.noPicture : types.badAnswer,
            AnswerCheck::faultText(
                fault, QStringLiteral("%1:%2").arg(m_address).arg(m_link.port())));
    }

    void close()
    {
        locked([this] {
            forgetPassword();
            m_closed = true;
        });
    }

    void login(std::optional<py::str> password)
    {
        std::optional<QString> given;
        if (password)
            given = fromPython(*password, "password");
        locked([&] {
            if (given) {
                forgetPassword();
                m_password = std::move(given);
            }
            logIn();
        });
    }

    py::bytes screenshot(bool fresh)
    {
        QByteArray picture;
        locked([&] {
            withLogin([&] {
                if (fresh && !sendKey(KeyCode::Screen))
                    return false;
                ScreenAnswer answer = fetchScreen(m_link);
                if (!answer.isJpeg) {
                    if (answer.notLoggedIn)
                        return false;
                    throw raise(types.noPicture, QStringLiteral("The instrument sent no picture."));
                }
                refuseUnless(AnswerCheck::pictureFault(m_link.lastResponse()));
                picture = std::move(answer.picture);
                return true;
            });
        });
        return bytes(picture);
    }

    py::list channels()
    {
        std::array<ChannelReading, 4> read;
        locked([&] {
            withLogin([&] {
                const ChannelPage page = fetchChannelPage(m_link);
                if (page.notLoggedIn)
                    return false;
                refuseUnless(AnswerCheck::channelPageFault(page.page));
                read = page.channels();
                return true;
            });
        });
        // Built without copies of the page's text: channels() is called at every refresh.
        py::list result(read.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            const QByteArrayView shown = QByteArrayView(read[i].value).trimmed();
            py::object value = py::none();
            py::str unit;
            // A value reads as a number with an optional unit right behind it ("1.2345mV").
            const std::optional<LogFieldView> field = parseField(QLatin1StringView(shown));
            if (field && field->label.isEmpty()) {
                value = py::float_(field->value);
                unit = m_units[i](QByteArrayView(field->unit));
            }
            PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i),
                makeTuple(tuples->readout, m_names[i](QByteArrayView(read[i].name).trimmed()),
                    std::move(value), std::move(unit), latin1(shown))
                    .release()
                    .ptr());
        }
        return result;
    }

    void key(const py::str& name)
    {
        const QString keyName = fromPython(name, "key name");
        const std::optional<char> code = keyCodeFor(keyName.toStdString());
        if (!code)
            throwArgument(QStringLiteral("\"%1\" is no key: see ostrel.KEYS.").arg(keyName));
        locked([&] { withLogin([&] { return sendKey(*code); }); });
    }

    void value(const py::str& typed)
    {
        const QString entered = fromPython(typed, "value");
        // The rule ostrel's value applies: a value "5" would go out as a key press.
        const ScriptValue command = scriptValueText(entered);
        if (!command.refusal.isEmpty())
            throwArgument(command.refusal);
        locked([&] { withLogin([&] { return m_link.SendValue(command.text); }); });
    }

    py::bytes download(const py::str& kind, bool store)
    {
        const QString which = fromPython(kind, "data file");
        const bool spectra = which == QLatin1String("spectra");
        if (!spectra && which != QLatin1String("osc"))
            throwArgument(
                QStringLiteral("download takes \"spectra\" or \"osc\", not \"%1\".").arg(which));
        if (store && spectra)
            throwArgument(
                QStringLiteral("store=True is for the oscilloscope data (\"osc\") only."));
        DataFileAnswer answer;
        locked([&] {
            if (store)
                withLogin([&] { return storeOscilloscopeData(m_link); });
            withLogin([&] {
                // The file is handed over: the link keeps no copy of a large answer.
                answer = fetchDataFile(m_link, spectra ? DataFile::Spectra : DataFile::Oscilloscope,
                    LastAnswer::HandedOver);
                return answer.kind != DataFileAnswer::Kind::NotLoggedIn;
            });
        });
        if (answer.kind == DataFileAnswer::Kind::Missing)
            throw raise(types.missingDataFile,
                spectra ? QStringLiteral("No spectra found on the instrument.")
                        : QStringLiteral("No oscilloscope data found on the instrument."));
        return handOver(std::move(answer.bytes));
    }

    // One reading for readings(): the folded data of /data/lia.dat.
    QByteArray reading()
    {
        QByteArray folded;
        locked([&] {
            withLogin([&] {
                Reading r = fetchReading(m_link);
                if (r.notLoggedIn)
                    return false;
                refuseUnless(AnswerCheck::readingFault(m_link.lastResponse()));
                folded = std::move(r.text);
                return true;
            });
        });
        return folded;
    }

    py::object speedtest(long long count)
    {
        if (count < 1 || count > 100'000)
            throwArgument(
                QStringLiteral("speedtest takes a whole number of pictures from 1 to 100000, not "
                               "%1.")
                    .arg(count));
        std::vector<double> perPicture;
        perPicture.reserve(static_cast<std::size_t>(count));
        PictureRun run;
        double total = 0;
        locked([&] {
            const SteadyClock::time_point start = SteadyClock::now();
            withLogin([&] { return sendKey(KeyCode::Screen); });
            // A picture that meets "not logged in" logs in once and is asked for again.
            withLogin([&] {
                run = fetchPictures(
                    m_link, count,
                    [this] {
                        logIn();
                        return true;
                    },
                    [this, &perPicture](double seconds) {
                        // The run counts whole answers; one that is no picture ends it.
                        refuseUnless(AnswerCheck::pictureHeaderFault(m_link.lastResponse()));
                        perPicture.push_back(seconds);
                        checkSignals();
                    });
                return true;
            });
            if (run.notLoggedIn)
                throw raise(types.notLoggedIn, LinkText::notLoggedIn());
            total = std::chrono::duration<double>(SteadyClock::now() - start).count();
        });
        std::vector<double> sorted = perPicture;
        std::ranges::sort(sorted);
        // As the speed test window counts: the whole test (the key included) per picture, and
        // bytes per millisecond as kB/s.
        return makeTuple(tuples->speedFigures, count, run.bytes, total / static_cast<double>(count),
            sorted.front(), median(sorted), percentile(sorted, 95),
            total > 0 ? static_cast<double>(run.bytes) / (total * 1000.0) : 0.0);
    }

    // Waits until `due` without the interpreter lock, looking for Ctrl+C every 20 ms.
    static void pauseUntil(SteadyClock::time_point due)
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

    // LinkReporter
    void notLoggedIn() override { }
    void stayedBusy() override { m_stayedBusy = true; }

private:
    // Runs a step without the interpreter lock, holding this instrument's mutex. The lock
    // goes first: a thread waiting for the mutex must not hold up the one that has it and
    // briefly needs the interpreter (a Ctrl+C check).
    template <typename Step> void locked(Step&& step)
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_closed)
            throw raise(types.error, QStringLiteral("This instrument was closed."));
        step();
    }

    // Runs one attempt of a step; when it meets "not logged in" (returns false), logs in once
    // with the password at hand and runs it once more.
    template <typename Attempt> void withLogin(Attempt&& attempt)
    {
        if (linkStep(attempt))
            return;
        logIn();
        if (linkStep(attempt))
            return;
        throw raise(types.notLoggedIn, LinkText::notLoggedIn());
    }

    template <typename Attempt> bool linkStep(Attempt& attempt)
    {
        try {
            return attempt();
        } catch (const LinkFailure& failure) {
            throw linkError(failure.kind(), linkFailureMessage(failure.kind()));
        }
    }

    // The password given, else the keyring's entry for exactly this address, user and port.
    // A missing entry is looked for again next time: it may have been stored meanwhile.
    const std::optional<QString>& password()
    {
        // The store takes a lock of its own: instruments of several threads may ask at once.
        if (!m_password)
            m_password = CredentialStore::lookup(m_address, m_user, port());
        return m_password;
    }

    void logIn()
    {
        const std::optional<QString>& secret = password();
        if (!secret)
            throw raise(types.notLoggedIn,
                LinkText::notLoggedIn()
                    + QStringLiteral("\nNo password to log in with: give it to login() or to "
                                     "Instrument(), or log in once with \"ostrel login\" so the "
                                     "keyring keeps it."));
        LoginAnswer answer = LoginAnswer::Refused;
        try {
            answer = ::logIn(m_link, m_user, *secret);
        } catch (const LinkFailure& failure) {
            throw linkError(failure.kind(), LinkText::noServer());
        }
        if (answer == LoginAnswer::Refused)
            throw raise(types.loginRefused,
                QStringLiteral("Login failed! User or password might be wrong."));
    }

    // Sends a key with its busy polls: true when done, false when the instrument answered
    // "not logged in"; raises StayedBusy when it stayed busy.
    bool sendKey(char code)
    {
        m_stayedBusy = false;
        if (m_link.SendKey(code))
            return true;
        if (m_stayedBusy)
            throw raise(types.stayedBusy, LinkText::stayedBusy());
        return false;
    }

    void forgetPassword()
    {
        if (m_password)
            m_password->fill(QChar(0));
        m_password.reset();
    }

    std::mutex m_mutex;
    InstrumentLink m_link;
    QString m_address;
    QString m_user;
    std::optional<QString> m_password;
    bool m_stayedBusy = false;
    bool m_closed = false;
    // The names and units of the last channels(): they stay the same from call to call.
    std::array<KeptText, 4> m_names;
    std::array<KeptText, 4> m_units;
};

// The readings of readings(): one lock-in reading per step, paced as ostrel's log paces: the
// first at once, each next one an interval after the one before was due, and a reading that
// came late is not made up for by a burst.
class Readings
{
public:
    Readings(py::object owner, double interval, std::optional<long long> count)
        : m_owner(std::move(owner))
        , m_instrument(m_owner.cast<Instrument&>())
        , m_count(count)
    {
        if (!std::isfinite(interval) || interval < 0 || interval > 86400)
            throwArgument(
                QStringLiteral("interval is seconds from 0 to 86400, not %1.").arg(interval));
        if (count && (*count < 1 || *count > 1'000'000'000))
            throwArgument(QStringLiteral("count is a whole number from 1 to 1000000000, not %1.")
                              .arg(*count));
        m_interval = std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(interval));
    }

    py::object next()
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
        const QString data = QString::fromLatin1(folded);
        // The fields as the logging window's list splits them, a body's further lines
        // included; the point and seconds in front are the list's own.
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

private:
    py::object m_owner; // keeps the instrument alive while its readings are read
    Instrument& m_instrument;
    SteadyClock::duration m_interval {};
    std::optional<long long> m_count;
    long long m_taken = 0;
    SteadyClock::time_point m_start;
    SteadyClock::time_point m_next;
};

// channels() is called at every refresh of a readout display, often in a tight loop: it is a
// plain method of the type, called without pybind11's argument dispatch, which costs about
// as much as reading the four readouts' numbers. Its errors become Python's as pybind11's
// calls make them.
PyObject* channelsMethod(PyObject* self, PyObject* /*noArguments*/)
{
    try {
        try {
            return py::handle(self).cast<Instrument&>().channels().release().ptr();
        } catch (const Raise& r) {
            setPythonError(r);
        }
    } catch (...) {
        // Making the exception may fail too (out of memory).
        py::detail::translate_exception(std::current_exception());
    }
    return nullptr;
}

PyMethodDef channelsMethodDef { "channels", channelsMethod, METH_NOARGS,
    R"(channels($self, /)
--

The four channel readouts, as a list of Readout(name, value, unit, text):
value is a float where the text is a number (else None), unit what follows it.)" };

PyObject* newException(const char* name, const char* doc, py::tuple bases)
{
    PyObject* type = PyErr_NewExceptionWithDoc(name, doc, bases.ptr(), nullptr);
    if (!type)
        throw py::error_already_set();
    return type;
}

} // namespace

PYBIND11_MODULE(ostrel, m)
{
    m.doc() = R"(The lock-in amplifier's web interface from Python.

One Instrument object per instrument, on the same code as OstrelRemote's windows
and the ostrel command: the same requests, in the same order. Every call blocks
until the instrument has answered and raises an ostrel.Error when it did not give
what was asked. Calls release the interpreter lock while they wait for the
instrument, so other threads (and other instruments) run meanwhile; one Instrument
used from several threads serves one call at a time. Ctrl+C ends any call within
about 50 ms with KeyboardInterrupt; nothing of an exchange it cut short is returned.

    import ostrel
    with ostrel.Instrument("192.168.0.10", user="lab") as inst:
        inst.login("secret")
        print(inst.channels())
)";

    const py::object exceptionBase = py::reinterpret_borrow<py::object>(PyExc_Exception);
    types.error = newException("ostrel.Error",
        "Anything the instrument did not do as asked. The message is the program's text.",
        py::make_tuple(exceptionBase));
    const py::object error = py::reinterpret_borrow<py::object>(types.error);
    types.linkError = newException("ostrel.LinkError",
        "The exchange with the instrument failed. kind says where: \"connect\", \"send\", "
        "\"receive\" or \"general\"; the message is OstrelRemote's for that kind.",
        py::make_tuple(error));
    types.notLoggedIn = newException("ostrel.NotLoggedIn",
        "The instrument answered \"not logged in\" even after a login, or there was no "
        "password to log in with.",
        py::make_tuple(error));
    types.loginRefused
        = newException("ostrel.LoginRefused", "The instrument refused the user name or password.",
            py::make_tuple(py::reinterpret_borrow<py::object>(types.notLoggedIn)));
    types.stayedBusy = newException("ostrel.StayedBusy",
        "The instrument answered \"busy\" for 30 s after a key.", py::make_tuple(error));
    types.missingDataFile = newException("ostrel.MissingDataFile",
        "The instrument has no such data file (for \"osc\": nothing stored yet).",
        py::make_tuple(error));
    types.badAnswer = newException("ostrel.BadAnswer",
        "The instrument's answer did not hold what the call reads: no whole HTTP response "
        "(silence, junk), a channel page without the readouts, a reading that is no few short "
        "lines of text. Nothing is returned from it.",
        py::make_tuple(error));
    types.noPicture = newException("ostrel.NoPicture",
        "The instrument's answer to the picture request was no whole JPEG picture.",
        py::make_tuple(py::reinterpret_borrow<py::object>(types.badAnswer)));
    types.argumentError = newException("ostrel.ArgumentError",
        "An argument the instrument cannot be sent (unknown key, malformed value or "
        "address, out-of-range count). Nothing was sent. Also a ValueError.",
        py::make_tuple(error, py::reinterpret_borrow<py::object>(PyExc_ValueError)));
    m.attr("Error") = error;
    m.attr("LinkError") = py::reinterpret_borrow<py::object>(types.linkError);
    m.attr("NotLoggedIn") = py::reinterpret_borrow<py::object>(types.notLoggedIn);
    m.attr("LoginRefused") = py::reinterpret_borrow<py::object>(types.loginRefused);
    m.attr("StayedBusy") = py::reinterpret_borrow<py::object>(types.stayedBusy);
    m.attr("MissingDataFile") = py::reinterpret_borrow<py::object>(types.missingDataFile);
    m.attr("BadAnswer") = py::reinterpret_borrow<py::object>(types.badAnswer);
    m.attr("NoPicture") = py::reinterpret_borrow<py::object>(types.noPicture);
    m.attr("ArgumentError") = py::reinterpret_borrow<py::object>(types.argumentError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const Raise& r) {
            setPythonError(r);
        }
    });

    const py::object namedtuple = py::module_::import("collections").attr("namedtuple");
    tuples = new TupleTypes; // lives as long as the interpreter: never freed
    tuples->readout = namedtuple("Readout", "name value unit text", py::arg("module") = "ostrel");
    tuples->readout.attr("__doc__")
        = "One channel readout: its name, its value as a float where it is a number (else "
          "None), the unit behind the number, and the value's text as shown.";
    tuples->reading
        = namedtuple("Reading", "time elapsed fields values", py::arg("module") = "ostrel");
    tuples->reading.attr("__doc__")
        = "One lock-in reading: the local time stamp (an aware datetime), the seconds since "
          "the first reading, the data fields as text (\"X 1.2345E-3\"), and each field's "
          "number as a float (None where a field is no number).";
    tuples->speedFigures = namedtuple("SpeedFigures",
        "pictures bytes seconds_per_picture min_seconds median_seconds p95_seconds "
        "kilobytes_per_second",
        py::arg("module") = "ostrel");
    tuples->speedFigures.attr("__doc__")
        = "The speed test's figures: pictures fetched, bytes received, the seconds per picture "
          "of the whole test (the key included), the fastest, median and 95th-percentile "
          "seconds of one picture, and the speed in kB/s.";
    const py::object datetime = py::module_::import("datetime").attr("datetime");
    tuples->now
        = py::cpp_function([datetime] { return datetime.attr("now")().attr("astimezone")(); });
    m.attr("Readout") = tuples->readout;
    m.attr("Reading") = tuples->reading;
    m.attr("SpeedFigures") = tuples->speedFigures;

    py::tuple keys(namedKeys().size());
    for (std::size_t i = 0; i < namedKeys().size(); ++i)
        keys[i] = py::str(namedKeys()[i].name.data(), namedKeys()[i].name.size());
    m.attr("KEYS") = keys;

    py::class_<Readings>(m, "Readings",
        "The iterator readings() returns: one Reading per step, paced by its interval.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Readings::next);

    py::class_<Instrument> instrument(m, "Instrument", R"(One instrument at a numeric IPv4 address.

Instrument(address, user="User", password=None, port=80)

No connection is held: each call makes its own exchanges. A call that finds the
instrument not logged in logs in once with the password at hand and tries once
more. That password is the one given to login() or to Instrument(), else the
keyring entry that "ostrel login" or OstrelRemote's login window saved for exactly
this address, user and port. It is never read from a settings file, never shown
and never stored by this module.

Use it in a with block (or call close()): the password is forgotten at the end.
Bad arguments raise ArgumentError (a ValueError) before anything is sent.
)");
    instrument
        .def(py::init<const py::str&, const py::str&, std::optional<py::str>, long long>(),
            py::arg("address"), py::arg("user") = "User", py::arg("password") = py::none(),
            py::arg("port") = 80)
        .def_property_readonly(
            "address", [](const Instrument& i) { return text(i.address()); },
            "The instrument's address, as given.")
        .def_property_readonly(
            "user", [](const Instrument& i) { return text(i.user()); }, "The user name.")
        .def_property_readonly("port", &Instrument::port, "The instrument's TCP port.")
        .def("__repr__",
            [](const Instrument& i) {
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
            R"(Sends a value as the value box does: digits with at most one decimal point,
a comma counting as the point (such as "1.5"); anything else is an ArgumentError.)")
        .def("download", &Instrument::download, py::arg("kind"), py::arg("store") = false,
            R"(A data file's bytes, unchanged: kind "spectra" or "osc" (oscilloscope).
store=True (osc only) first asks the instrument to store its oscilloscope data and
gives it a second to write the file. Raises MissingDataFile when there is no such
file.)")
        .def(
            "readings",
            [](py::object self, double interval, std::optional<long long> count) {
                return Readings(self, interval, count);
            },
            py::arg("interval") = 1.0, py::arg("count") = py::none(),
            R"(Lock-in readings as the logging window takes them, as an iterator of
Reading(time, elapsed, fields, values): the first at once, then one every interval
seconds (0: no pause), count readings in all (None: until the loop ends). Ctrl+C
raises KeyboardInterrupt within 20 ms in a pause, within 50 ms while a reading is
under way.)")
        .def("speedtest", &Instrument::speedtest, py::arg("n") = 10,
            R"(Measures the link as the speed test window does: asks for a new display
picture, fetches it n times and returns SpeedFigures.)");
    py::object channels = py::reinterpret_steal<py::object>(
        PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(instrument.ptr()), &channelsMethodDef));
    if (!channels)
        throw py::error_already_set();
    instrument.attr("channels") = channels;
}
