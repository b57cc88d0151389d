#pragma once

#include <QString>
#include <optional>

// The login password in the desktop's Secret Service (libsecret), in one entry of the
// program's own. Where no Secret Service answers, the password is kept in memory for
// this run only and never written anywhere.
namespace CredentialStore {

enum class Backend { Keyring, MemoryOnly };

// The stored password, or nullopt when none is stored. Without a Secret Service, the one
// stored earlier in this run (nullopt before that).
std::optional<QString> lookup();
// Stores the password. Returns where it went: MemoryOnly means it will not be remembered.
Backend store(const QString& password);
// Whether a Secret Service answered the last call (true until a call finds none; after that
// the rest of the run stays in memory).
bool keyringAvailable();

} // namespace CredentialStore
