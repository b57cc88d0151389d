#pragma once

#include "server/ServerConfig.h"
#include "server/Users.h"

#include <QString>
#include <functional>
#include <memory>

// The running server: for each configured instrument its owner (the one thread that talks to
// it, logging in with the password from its file or credential), the instrument's protocol
// on that owner, and a front on the configured addresses at the instrument's serve port. One
// event loop, on a thread of its own, serves every client of every instrument; the owners
// post their answers onto it, so it never waits for an instrument.
class Service
{
public:
    using Log = std::function<void(const QString& line)>;

    // Binds every listener before it returns: throws std::runtime_error naming the address
    // and port that could not be bound, or the TLS file that was refused, having started
    // nothing.
    Service(const ServerConfig& config, Users users, Log log);
    // Stops, as stop() does.
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // The users a login is checked against from now on. Logins already made stay, but those
    // of a user removed or changed (role or password) end: that address logs in again.
    void replaceUsers(Users users);
    // The limits new connections and requests are held to from now on, the owners' max-age
    // and exclusive control's idle time; clients connected stay.
    void replaceLimits(const ServerLimits& limits);
    // The web port's certificate and key read again from their files (renewed on disk): new
    // connections take them if they read well, else the ones loaded before stay. The line
    // to log, saying which; empty without TLS.
    QString reloadTls();
    // Closes the listeners and every connection, stops the owners (a running exchange ends
    // within a second) and the loop. Idempotent.
    void stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
