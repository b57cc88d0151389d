/*
 * Keeps the users as a shared, unchanging snapshot that replace() swaps under the mutex and
 * verify() takes a reference to, which keeps the old one alive until its last check ends.
 */
#include "server/UsersAuthenticator.h"

UsersAuthenticator::UsersAuthenticator(Users users)
    : m_users(std::make_shared<const Users>(std::move(users)))
{ }

void UsersAuthenticator::replace(Users users)
{
    // Built before locking, so no login waits for the allocation.
    auto replaced = std::make_shared<const Users>(std::move(users));
    const std::lock_guard<std::mutex> hold(m_mutex);
    m_users = std::move(replaced);
}

std::shared_ptr<const Users> UsersAuthenticator::current() const
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_users;
}

std::optional<Role> UsersAuthenticator::verify(std::string_view user, std::string_view password)
{
    // The check itself runs outside the lock: it takes tens of milliseconds.
    return current()->verify(QString::fromUtf8(user.data(), static_cast<qsizetype>(user.size())),
        QByteArrayView(password.data(), static_cast<qsizetype>(password.size())));
}
