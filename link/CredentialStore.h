#pragma once

#include <QLoggingCategory>
#include <QString>
#include <optional>

// The login password in the desktop's Secret Service (libsecret), in one entry of the
// program's own, bound to the instrument address and user name it was saved for (kept as
// the entry's attributes, which are not secret). Where no Secret Service answers, the login
// is kept in memory for this run only and never written anywhere.
// Where the keyring's troubles are told (a missing Secret Service, an entry that could not be
// read or removed); a program with its own words for them turns it off.
Q_DECLARE_LOGGING_CATEGORY(keyringLog)

namespace CredentialStore {

enum class Backend { Keyring, MemoryOnly };

// A password with the address and user it may be sent to.
struct StoredLogin
{
    QString address;
    QString user;
    QString password;

    // Whether the password belongs to exactly this address and user (byte-exact text).
    bool isFor(const QString& toAddress, const QString& asUser) const
    {
        return address == toAddress && user == asUser;
    }
    bool operator==(const StoredLogin&) const = default;
};

// The stored login, or nullopt when none is stored. An entry that names no address and user
// (saved before entries were bound) is never returned: nothing says where it may go. Without
// a Secret Service, the login stored earlier in this run (nullopt before that).
std::optional<StoredLogin> stored();
// The stored password when it was saved for exactly this address and user, else nullopt.
std::optional<QString> lookup(const QString& address, const QString& user);
// Stores the login as the one entry, replacing any earlier one (bound or not). Returns where
// it went: MemoryOnly means it will not be remembered.
Backend store(const StoredLogin& login);
// Whether a Secret Service answered the last call (true until a call finds none; after that
// the rest of the run stays in memory).
bool keyringAvailable();

} // namespace CredentialStore
