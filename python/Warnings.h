#pragma once

#include <pybind11/pybind11.h>

// The module's notes that are no failure (the keyring could not keep a password): Python
// warnings of ostrel.KeyringWarning, never text on standard error.
namespace ostrelpy {

namespace py = pybind11;

// Makes ostrel.KeyringWarning and takes the keyring's notes from Qt's message output; any
// other message goes on as before.
void addWarnings(py::module_& m);

// Issues the notes this thread's call gathered, with the interpreter lock held. With
// mayRaise, a warnings filter that makes them errors raises here (py::error_already_set);
// without it (the call failed and its own error comes next) such an error is dropped.
void issueNotes(bool mayRaise);

} // namespace ostrelpy
