#pragma once

#include "server/FrontDispatch.h"
#include "server/Users.h"

#include <memory>
#include <mutex>

// The front's login check on the server's users. The users may be replaced while logins are
// being checked (SIGHUP's reload): a check under way finishes with the users it began with.
class UsersAuthenticator : public Authenticator
{
public:
    explicit UsersAuthenticator(Users users);

    // From any thread.
    void replace(Users users);
    // The users logins are checked against now.
    std::shared_ptr<const Users> current() const;
    std::optional<Role> verify(std::string_view user, std::string_view password) override;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const Users> m_users;
};
