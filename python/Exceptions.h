#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <QString>
#include <exception>

// The module's exceptions: the client's outcomes (ClientError) become the module's Python
// exception classes once the interpreter lock is held again.
namespace ostrelpy {

namespace py = pybind11;

// An outcome of the module's own, for one of its classes: a closed instrument, or the
// screenshot's word for an answer that is no picture.
struct ModuleError
{
    PyObject* type;
    QString message;
};

// Either outcome as an instrument's call ended in it: the exception names that instrument.
struct PlacedError
{
    std::exception_ptr error; // a ClientError or a ModuleError
    QString address;
    quint16 port = 0;
};

// Whether the failure is an ostrel.AnswerError (the instrument did not answer usably): what a
// run with retry outlasts.
bool isAnswerFailure(const PlacedError& placed);
// The text its exception says.
QString messageOf(const PlacedError& placed);

// ostrel.Error, ostrel.NoPicture, ostrel.AnswerError: made at import.
PyObject* errorType();
PyObject* noPictureType();
PyObject* answerErrorType();

// An argument the instrument cannot be sent (ostrel.ArgumentError); nothing was sent.
[[noreturn]] void throwArgument(const QString& message);

// Sets the Python error for an exception of the module's own or the client's; rethrows any
// other.
void setOwnError(std::exception_ptr exception);

// Raises KeyboardInterrupt (or whatever a signal handler raised) in the middle of a call
// that runs without the interpreter lock: the lock is taken for the check only.
void checkSignals();

// Makes the exception classes, adds them to the module and translates to them.
void addExceptions(py::module_& m);

} // namespace ostrelpy
