#include "Warnings.h"

#include "link/CredentialStore.h"

#include <QString>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace ostrelpy {

namespace {

    PyObject* keyringWarning = nullptr;
    QtMessageHandler passOn = nullptr;
    // A call runs on its caller's thread without the interpreter lock: what it noted waits
    // here until the lock is held again, which every call's end takes it to. A plain pointer,
    // so no destructor runs as the thread ends: glibc hands a finished thread's storage to
    // the next thread, and a destructor there raced with that as ThreadSanitizer sees it.
    thread_local std::vector<QString>* notes = nullptr;

    void takeKeyringNotes(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (context.category && std::strcmp(context.category, keyringLog().categoryName()) == 0
            && type == QtWarningMsg) {
            if (!notes)
                notes = new std::vector<QString>;
            notes->push_back(message);
            return;
        }
        if (passOn)
            passOn(type, context, message);
    }

} // namespace

void addWarnings(py::module_& m)
{
    keyringWarning = PyErr_NewExceptionWithDoc("ostrel.KeyringWarning",
        "The keyring could not be used (no Secret Service answered, or an earlier entry "
        "could not be listed or removed): a password is then kept for this run only. "
        "Issued through the warnings module, never written to standard error; "
        "warnings.simplefilter(\"ignore\", ostrel.KeyringWarning) silences it, \"error\" "
        "raises it from a call that succeeded.",
        PyExc_UserWarning, nullptr);
    if (!keyringWarning)
        throw py::error_already_set();
    m.attr("KeyringWarning") = py::handle(keyringWarning);
    // Qt gives back its default handler when none was installed before.
    passOn = qInstallMessageHandler(takeKeyringNotes);
}

void issueNotes(bool mayRaise)
{
    if (!notes)
        return;
    const std::unique_ptr<std::vector<QString>> gathered(std::exchange(notes, nullptr));
    for (const QString& note : *gathered) {
        if (PyErr_WarnEx(keyringWarning, note.toUtf8().constData(), 1) == 0)
            continue;
        if (mayRaise)
            throw py::error_already_set();
        PyErr_Clear();
    }
}

} // namespace ostrelpy
