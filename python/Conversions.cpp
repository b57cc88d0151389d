#include "Conversions.h"

#include "Exceptions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace ostrelpy {

TupleTypes* tuples = nullptr;

namespace {

    // A new str, or the Python error of making it (out of memory) as an exception.
    py::str newStr(PyObject* made)
    {
        if (!made)
            throw py::error_already_set();
        return py::reinterpret_steal<py::str>(made);
    }

} // namespace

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

// The bytes are copied from the end in slices, and the pages of the buffer already copied go
// back to the system, so a 250 MB data file needs little more than its own size. Only a
// buffer no one else holds gives its pages back; the copy runs without the interpreter lock
// (the new object is no one else's yet).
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

// Straight from the UTF-8 the str keeps for itself: no further copy of a password is left
// behind. A str that is not valid Unicode (lone surrogates) cannot be sent as given.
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

void addTuples(py::module_& m)
{
    const py::object namedtuple = py::module_::import("collections").attr("namedtuple");
    tuples = new TupleTypes;
    tuples->readout = namedtuple("Readout", "name value unit text", py::arg("module") = "ostrel");
    tuples->readout.attr("__doc__")
        = "One channel readout: its name, its value as a float in the SI base unit where it "
          "is a number (\"998.30uV\" gives 0.0009983, else None), that base unit (\"V\"; a "
          "unit that takes no prefix, such as \"deg\", as shown; \"\" where none is shown), "
          "and the value's text as shown.";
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
    m.attr("SpeedFigures") = tuples->speedFigures;
}

} // namespace ostrelpy
