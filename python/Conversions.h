#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <type_traits>
#include <utility>

// What the module hands to Python and takes from it. Used with the interpreter lock held.
namespace ostrelpy {

namespace py = pybind11;

// Bytes as a str, one character a byte: nothing an instrument sends can fail to convert.
py::str latin1(QByteArrayView bytes);
py::str text(const QString& s);
py::bytes bytes(const QByteArray& b);
// A large buffer as a bytes object without both being whole in memory at once.
py::bytes handOver(QByteArray&& buffer);
// A Python str as a QString; ArgumentError naming `what` when it is not valid Unicode.
QString fromPython(const py::str& s, const char* what);

// The named tuples the calls return, made once at import.
struct TupleTypes
{
    py::object readout;
    py::object reading; // made by the Python side, as is gap
    py::object gap;
    py::object speedFigures;
    py::object now; // datetime.datetime.now
};
// Lives as long as the interpreter: never freed.
extern TupleTypes* tuples;
// Makes them and adds them to the module.
void addTuples(py::module_& m);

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
// do.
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

// The same for a text that may hold more than Latin-1 (a unit such as the ohm sign).
class KeptString
{
public:
    py::str operator()(const QString& s)
    {
        if (!m_text || m_string != s) {
            m_text = text(s);
            m_string = s;
        }
        return py::reinterpret_borrow<py::str>(m_text);
    }

private:
    QString m_string;
    py::object m_text;
};

} // namespace ostrelpy
