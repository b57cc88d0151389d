#pragma once

#include "server/FrontCounters.h"
#include "server/FrontDispatch.h"
#include "server/FrontLimits.h"
#include "server/Listeners.h"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The instrument's protocol served to many clients on one event loop: each connection gets
// one HTTP/1.0 answer and is closed, as the instrument does. The front reads the request
// within the limits, answers itself what needs no instrument (logins, refusals, unknown
// targets) and hands the rest to the dispatch. The caller runs the io_context.
class Front
{
public:
    // One line of the server's log, without its newline. Called on the loop.
    using LogLine = std::function<void(const std::string&)>;
    // The log when none is given: each line in one write to standard error, so lines from
    // elsewhere never cut into it. The web port's fronts log the same way.
    static void logToStandardError(const std::string& line);
    // The local time a front's log line starts with.
    static std::string now();

    // Binds every listener at once (throws boost::system::system_error when one cannot be).
    // The dispatch and the authenticator must outlive the loop's run.
    Front(boost::asio::io_context& io, const std::vector<FrontListen>& listen, FrontLimits limits,
        FrontDispatch& dispatch, Authenticator& authenticator, LogLine log = {});
    // After the loop has ended (or never ran).
    ~Front();
    Front(const Front&) = delete;
    Front& operator=(const Front&) = delete;

    // The limits new connections and requests are held to from now on (a reload of the
    // configuration); the login workers stay as many as they were. From any thread.
    void setLimits(FrontLimits limits);
    // Ends every login whose user `keep` no longer takes (removed or changed by a reload of
    // the users), so its address must log in again. From any thread; `keep` runs on the loop.
    void keepLogins(std::function<bool(const std::string& user)> keep);

    // The ports listened on, in the order given.
    std::vector<unsigned short> ports() const;
    // Closes the listeners and every connection, so that the loop's run ends. From any thread.
    void stop();
    // What it refused so far and the logins it holds now. On the loop only.
    FrontCounters counters() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
