#pragma once

#include "server/Role.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// One whole answer as it goes to the client, status line and headers included. Shared and
// never changed, so one picture serves every client that asked for it without a copy.
using Answer = std::shared_ptr<const std::string>;

// Hands a request's answer back to the front. Callable once, from any thread and at any time
// later while the front's io_context lives: the answer is carried onto the front's loop, and
// dropped if the client has gone (or a second time).
using Respond = std::function<void(Answer)>;

// A request the front lets through to the instrument's side: a known target from an address
// logged in with a role that may ask for it.
struct FrontRequest
{
    std::string target; // as sent
    std::string address; // the client's, numeric
    std::string user;
    Role role = Role::View;
};

// Where the front sends what only the instrument can answer. Called on the front's loop: it
// must not wait, and answers through `respond` when it can.
class FrontDispatch
{
public:
    virtual ~FrontDispatch() = default;
    virtual void dispatch(const FrontRequest& request, Respond respond) = 0;
};

// Checks a login. Called on a worker thread of the front's, never on its loop, since a real
// key derivation takes tens of milliseconds; it must be safe to call from several at once.
class Authenticator
{
public:
    virtual ~Authenticator() = default;
    virtual std::optional<Role> verify(std::string_view user, std::string_view password) = 0;
};
