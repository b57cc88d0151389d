#include "client/PasswordSource.h"

#include "link/CredentialStore.h"

void GivenOrKeyring::give(QString password)
{
    forget();
    m_password = std::move(password);
}

void GivenOrKeyring::forget()
{
    if (m_password)
        m_password->fill(QChar(0));
    m_password.reset();
}

const std::optional<QString>& GivenOrKeyring::password(const Target& target)
{
    // The store takes a lock of its own: sessions of several threads may ask at once.
    if (!m_password)
        m_password = CredentialStore::lookup(target.address, target.user, target.port);
    return m_password;
}
