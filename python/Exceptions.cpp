/*
 * Turns C++ failures into the module's Python exceptions. addExceptions builds the class tree,
 * keeps it in a shared table and registers setOwnError with pybind11; a thrown PlacedError,
 * ClientError or ModuleError then goes through setOwnError and setError to setPythonError, which
 * makes the instance and sets it as Python's current error. isAnswerFailure and messageOf examine
 * the same PlacedError in C++ alone, raising nothing. The table has to be filled before an error
 * is set from it, and setting one needs the interpreter lock.
 */
#include "Exceptions.h"

#include "client/ClientError.h"

#include <optional>

namespace ostrelpy {

namespace {

    // The module's exception classes, made once at import.
    struct ExceptionTypes
    {
        PyObject* error = nullptr;
        // Base of linkError and badAnswer, and through badAnswer of noPicture. isAnswerFailure
        // lists the same outcomes by hand, so a class added under this one needs a case there too.
        PyObject* answerError = nullptr;
        PyObject* linkError = nullptr;
        PyObject* notLoggedIn = nullptr;
        PyObject* loginRefused = nullptr;
        PyObject* stayedBusy = nullptr;
        PyObject* missingDataFile = nullptr;
        PyObject* badAnswer = nullptr;
        PyObject* noPicture = nullptr;
        PyObject* argumentError = nullptr;
    };
    // Null until addExceptions runs. Each pointer then owns a reference that nothing here
    // releases, so the bare pointers handed out by typeFor and the accessors below stay valid.
    ExceptionTypes types;

    // The names scripts see in the exception's kind attribute, so changing one breaks their
    // comparisons. The switch has no default: a compiler can then warn when LinkKind gains a
    // value.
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

    // The result is borrowed from the table. BadAnswer leaves the switch because the outcome alone
    // does not settle its class: the fault below does.
    PyObject* typeFor(const ClientError& error)
    {
        using Outcome = ClientError::Outcome;
        switch (error.outcome()) {
        case Outcome::Link:
            return types.linkError;
        case Outcome::NotLoggedIn:
            return types.notLoggedIn;
        case Outcome::LoginRefused:
            return types.loginRefused;
        case Outcome::StayedBusy:
            return types.stayedBusy;
        case Outcome::MissingDataFile:
            return types.missingDataFile;
        case Outcome::ArgumentRefused:
            return types.argumentError;
        case Outcome::BadAnswer:
            break;
        }
        // Both a non-JPEG and a cut-off JPEG become NoPicture; as that class derives from
        // BadAnswer, a script catching BadAnswer gets them as well.
        const bool picture = error.fault() == AnswerCheck::Fault::NotJpeg
            || error.fault() == AnswerCheck::Fault::NotWholeJpeg;
        return picture ? types.noPicture : types.badAnswer;
    }

    // Where a call failed, for the exception's text and attributes; none for an argument
    // refused before an instrument was at hand.
    struct Place
    {
        QString address;
        quint16 port = 0;
        QString where() const { return QStringLiteral("%1:%2").arg(address).arg(port); }
    };

    // With two instruments in one script, the text alone must say which one failed.
    QString placedMessage(QString message, const std::optional<Place>& place)
    {
        // A text that already names the place is left as it is. Otherwise "No answer" from
        // lockin.lab at port 80 becomes "No answer (lockin.lab:80)".
        if (place && !message.contains(place->where()))
            message += QStringLiteral(" (%1)").arg(place->where());
        return message;
    }

    // Builds the instance itself instead of leaving that to Python, because the attributes must be
    // on it before it is raised. kind exists only on link failures, address and port only when a
    // place is known, so a script reading them on a refused argument gets an AttributeError.
    void setPythonError(PyObject* type, QString message, std::optional<LinkKind> kind,
        const std::optional<Place>& place)
    {
        message = placedMessage(std::move(message), place);
        const QByteArray text = message.toUtf8();
        // Calls the class with the text as its one argument. A failure here or in setting an
        // attribute throws error_already_set, and the exception is then not set.
        py::object exception = py::reinterpret_borrow<py::object>(type)(
            py::str(text.constData(), static_cast<size_t>(text.size())));
        if (kind)
            exception.attr("kind") = py::str(kindName(*kind));
        if (place) {
            const QByteArray address = place->address.toUtf8();
            exception.attr("address")
                = py::str(address.constData(), static_cast<size_t>(address.size()));
            exception.attr("port") = py::int_(place->port);
        }
        // Python takes its own reference to the instance; the local one is released on return.
        PyErr_SetObject(type, exception.ptr());
    }

    // Rethrowing is the way to get the type back out of an exception_ptr. Types not caught here
    // leave the function, which setOwnError relies on; a null pointer sets no error.
    void setError(std::exception_ptr exception, const std::optional<Place>& place)
    {
        try {
            if (exception)
                std::rethrow_exception(exception);
        } catch (const ClientError& error) {
            // A link failure says the windows' text for its kind, then where and why.
            const bool link = error.outcome() == ClientError::Outcome::Link;
            setPythonError(typeFor(error), link ? error.textWithCause() : error.text(),
                link ? std::optional(error.kind()) : std::nullopt, place);
        } catch (const ModuleError& error) {
            // A ModuleError brings its class along, so typeFor is not asked.
            setPythonError(error.type, error.message, std::nullopt, place);
        }
    }

    // Returns a new reference. The name needs its dot: Python takes the part before it as the
    // class's __module__. A failure is thrown on and so ends the import.
    PyObject* newException(const char* name, const char* doc, py::tuple bases)
    {
        PyObject* type = PyErr_NewExceptionWithDoc(name, doc, bases.ptr(), nullptr);
        if (!type)
            throw py::error_already_set();
        return type;
    }

} // namespace

// These are plain pointer reads of borrowed references, so they can be called without the
// interpreter lock, as Instrument::locked does for a closed instrument.
PyObject* errorType() { return types.error; }
PyObject* noPictureType() { return types.noPicture; }
PyObject* answerErrorType() { return types.answerError; }

// Thrown bare, without a PlacedError around it, so from a check made outside Instrument::locked
// the exception carries no address or port.
void throwArgument(const QString& message)
{
    throw ClientError(ClientError::Outcome::ArgumentRefused, message);
}

// placed.error must not be null: unlike setError, this rethrows it unchecked.
bool isAnswerFailure(const PlacedError& placed)
{
    try {
        std::rethrow_exception(placed.error);
    } catch (const ClientError& error) {
        return error.outcome() == ClientError::Outcome::Link
            || error.outcome() == ClientError::Outcome::BadAnswer;
    } catch (const ModuleError& error) {
        // Comparing class pointers is enough here; a closed instrument's ModuleError carries
        // errorType() and gives false.
        return error.type == types.noPicture;
    } catch (...) {
        return false;
    }
}

// Chooses between textWithCause and text as setError does and adds the place the same way, so this
// text and the raised exception's agree. Change both together.
QString messageOf(const PlacedError& placed)
{
    const Place place { placed.address, placed.port };
    try {
        std::rethrow_exception(placed.error);
    } catch (const ClientError& error) {
        return placedMessage(
            error.outcome() == ClientError::Outcome::Link ? error.textWithCause() : error.text(),
            place);
    } catch (const ModuleError& error) {
        return placedMessage(error.message, place);
    } catch (...) {
        return placedMessage(QStringLiteral("The call failed."), place);
    }
}

// Unwraps a PlacedError and passes its place on; a bare exception goes to setError without one.
// What setError does not know escapes from here, which tells pybind11 to try its next translator.
void setOwnError(std::exception_ptr exception)
{
    try {
        if (exception)
            std::rethrow_exception(exception);
    } catch (const PlacedError& placed) {
        setError(placed.error, Place { placed.address, placed.port });
    } catch (...) {
        setError(std::current_exception(), std::nullopt);
    }
}

void checkSignals()
{
    // Declared first so that it is released last: error_already_set takes the pending Python error
    // out of the thread while the lock is still held, and can then travel as a C++ exception.
    py::gil_scoped_acquire withLock;
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
}

// Bases are made before the classes derived from them, since each call takes its base from the
// table.
void addExceptions(py::module_& m)
{
    const py::object exceptionBase = py::reinterpret_borrow<py::object>(PyExc_Exception);
    types.error = newException("ostrel.Error",
        "Anything the instrument did not do as asked. The message is the program's text.",
        py::make_tuple(exceptionBase));
    // Borrowing adds a reference, so dropping this handle at the end leaves the table's own
    // intact.
    const py::object error = py::reinterpret_borrow<py::object>(types.error);
    types.answerError = newException("ostrel.AnswerError",
        "The instrument did not answer usably: it could not be reached, the exchange broke "
        "off or stalled (LinkError), or its answer did not hold what the call reads "
        "(BadAnswer). The one class a retry loop catches; a refused login, a key that stayed "
        "busy or a missing data file is none of these.",
        py::make_tuple(error));
    const py::object answerError = py::reinterpret_borrow<py::object>(types.answerError);
    types.linkError = newException("ostrel.LinkError",
        "The exchange with the instrument failed. kind says where: \"connect\", \"send\", "
        "\"receive\" or \"general\"; the message is OstrelRemote's for that kind, then the "
        "address and port and, where the system says it, why.",
        py::make_tuple(answerError));
    types.notLoggedIn = newException("ostrel.NotLoggedIn",
        "The instrument answered \"not logged in\" even after a login, or there was no "
        "password to log in with.",
        py::make_tuple(error));
    // Derived from NotLoggedIn, so one except clause for that class also catches a refused
    // password.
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
        py::make_tuple(answerError));
    types.noPicture = newException("ostrel.NoPicture",
        "The instrument's answer to the picture request was no whole JPEG picture.",
        py::make_tuple(py::reinterpret_borrow<py::object>(types.badAnswer)));
    // Two bases let both "except ostrel.Error" and "except ValueError" catch it.
    types.argumentError = newException("ostrel.ArgumentError",
        "An argument the instrument cannot be sent (unknown key, malformed value or "
        "address, out-of-range count). Nothing was sent. Also a ValueError.",
        py::make_tuple(error, py::reinterpret_borrow<py::object>(PyExc_ValueError)));
    m.attr("Error") = error;
    m.attr("AnswerError") = answerError;
    m.attr("LinkError") = py::reinterpret_borrow<py::object>(types.linkError);
    m.attr("NotLoggedIn") = py::reinterpret_borrow<py::object>(types.notLoggedIn);
    m.attr("LoginRefused") = py::reinterpret_borrow<py::object>(types.loginRefused);
    m.attr("StayedBusy") = py::reinterpret_borrow<py::object>(types.stayedBusy);
    m.attr("MissingDataFile") = py::reinterpret_borrow<py::object>(types.missingDataFile);
    m.attr("BadAnswer") = py::reinterpret_borrow<py::object>(types.badAnswer);
    m.attr("NoPicture") = py::reinterpret_borrow<py::object>(types.noPicture);
    m.attr("ArgumentError") = py::reinterpret_borrow<py::object>(types.argumentError);
    // Comes last, when the table is full. pybind11 tries the newest translator first, so this one
    // sees an exception before pybind11's own, which still get what it rethrows, such as a
    // KeyboardInterrupt from checkSignals.
    py::register_exception_translator(setOwnError);
}

} // namespace ostrelpy
