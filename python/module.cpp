// The instrument from Python: the strict client that ostrel uses (client/), one object per
// instrument. The module converts and maps outcomes to its exceptions; the exchanges are the
// client's.
#include "Conversions.h"
#include "Exceptions.h"
#include "Instrument.h"
#include "Readings.h"
#include "Warnings.h"
#include "commands/KeyCodes.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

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
A keyring that cannot keep a password is told as an ostrel.KeyringWarning through
the warnings module. ostrel.__version__ is the version, as "ostrel --version" says.

    import ostrel
    with ostrel.Instrument("192.168.0.10", user="lab") as inst:
        inst.login("secret")
        print(inst.channels())
)";

    // The project's one version, as ostrel --version and the Debian package give it.
    m.attr("__version__") = OSTREL_VERSION;
    ostrelpy::addExceptions(m);
    ostrelpy::addWarnings(m);
    ostrelpy::addTuples(m);

    py::tuple keys(namedKeys().size());
    for (std::size_t i = 0; i < namedKeys().size(); ++i)
        keys[i] = py::str(namedKeys()[i].name.data(), namedKeys()[i].name.size());
    m.attr("KEYS") = keys;

    ostrelpy::addReadings(m);
    ostrelpy::addInstrument(m);
}
