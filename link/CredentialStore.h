#pragma once

#include "link/ClientSocket.h"

#include <QLoggingCategory>
#include <QString>
#include <optional>
#include <vector>

// Login passwords in the desktop's Secret Service (libsecret), one entry of the program's own
// per instrument address, port and user name, which are kept as the entry's attributes (not
// secret). An entry without a port was saved before ports were bound and belongs to port 80.
// Where no Secret Service answers, the logins are kept in memory for this run only and never
// written anywhere.
// Where the keyring's troubles are told (a missing Secret Service, an entry that could not be
// read or removed); a program with its own words for them turns it off.
Q_DECLARE_LOGGING_CATEGORY(keyringLog)

namespace CredentialStore {

enum class Backend { Keyring, MemoryOnly };

// The port an entry names when it names none.
inline constexpr quint16 DefaultPort = InstrumentPort;

// A password with the address, port and user it may be sent to.
struct StoredLogin
{
    QString address;
    QString user;
    QString password;
    quint16 port = DefaultPort;

    // Whether the password belongs to exactly this address, user and port (byte-exact text).
    bool isFor(const QString& toAddress, const QString& asUser, quint16 toPort) const
    {
        return address == toAddress && user == asUser && port == toPort;
    }
    bool operator==(const StoredLogin&) const = default;
};

// Every stored login, in no particular order. An entry that names no address and user
// (saved before entries were bound) is never returned: nothing says where it may go. Without
// a Secret Service, the logins stored earlier in this run.
std::vector<StoredLogin> storedLogins();
// The stored password for exactly this address, user and port, else nullopt.
std::optional<QString> lookup(const QString& address, const QString& user, quint16 port);
// Stores the login, replacing only the entry for its own address, user and port (and unbound
// entries of older versions); every other login stays. Returns where it went: MemoryOnly
// means it will not be remembered.
Backend store(const StoredLogin& login);
// Whether a Secret Service answered the last call (true until a call finds none; after that
// the rest of the run stays in memory).
bool keyringAvailable();

} // namespace CredentialStore
