#pragma once

#include "Conversions.h"
#include "Exceptions.h"
#include "Warnings.h"
#include "client/PasswordSource.h"
#include "client/Session.h"

#include <pybind11/pybind11.h>

#include <QString>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>

namespace ostrelpy {

namespace py = pybind11;

using SteadyClock = std::chrono::steady_clock;

// One instrument for Python: the client's session with the module's password source. Every
// exchange and pause runs without the interpreter lock; its calls are serialised by its own
// mutex. Outcomes travel as ClientError, which the module's translator raises.
class Instrument
{
public:
    Instrument(const py::str& address, const py::str& user, std::optional<py::str> password,
        long long port, const py::object& timeout);
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    const QString& address() const { return m_session.target().address; }
    const QString& user() const { return m_session.target().user; }
    quint16 port() const { return m_session.target().port; }
    // The seconds one exchange may take, as given.
    double timeout() const { return m_timeout; }

    void close();
    void login(std::optional<py::str> password);
    py::bytes screenshot(bool fresh);
    py::list channels();
    void key(const py::str& name);
    void value(const py::object& given);
    py::bytes download(const py::str& kind, bool store);
    // One reading for readings(): the folded data of /data/lia.dat.
    QByteArray reading();
    // Gets the password from its source now (the keyring's), for a run that must log in again
    // hours later.
    void keepPassword();
    py::object speedtest(long long count);

    // Waits until `due` without the interpreter lock, looking for Ctrl+C every 20 ms.
    static void pauseUntil(SteadyClock::time_point due);

private:
    // Runs a step without the interpreter lock, holding this instrument's mutex. The lock
    // goes first: a thread waiting for the mutex must not hold up the one that has it and
    // briefly needs the interpreter (a Ctrl+C check).
    // What fails there is raised naming this instrument's address and port.
    template <typename Step> void locked(Step&& step)
    {
        try {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> hold(m_mutex);
            try {
                if (m_closed)
                    throw ModuleError { errorType(),
                        QStringLiteral("This instrument was closed.") };
                step();
            } catch (const ClientError&) {
                throw placed();
            } catch (const ModuleError&) {
                throw placed();
            }
        } catch (...) {
            // The keyring's note still reaches the user when the login it was for failed.
            issueNotes(false);
            throw;
        }
        issueNotes(true);
    }
    PlacedError placed() const
    {
        return { std::current_exception(), m_session.target().address, m_session.target().port };
    }

    std::mutex m_mutex;
    GivenOrKeyring m_passwords; // outlives the session
    Session m_session;
    bool m_closed = false;
    double m_timeout = 0;
    // The names and units of the last channels(): they stay the same from call to call.
    std::array<KeptText, 4> m_names;
    std::array<KeptString, 4> m_units;
};

// Adds Instrument and its calls to the module.
void addInstrument(py::module_& m);

} // namespace ostrelpy
