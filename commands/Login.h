#pragma once

#include "link/CredentialStore.h"

#include <QByteArray>
#include <QString>

class InstrumentLink;
class TIniFile;

// The login target: "/cgi-bin/login.cgi?username=" user "&password=" password, both
// percent-encoded, built in one buffer that never grows (so no copy of the password is left
// behind in freed memory). Wipe it with wipeBytes once sent.
QByteArray loginTarget(const QString& user, const QString& password);

enum class LoginAnswer { Accepted, Refused };

// Logs in at the link's address. The request, which holds the password, leaves memory on
// every way out. A link failure is thrown (LinkFailure).
LoginAnswer logIn(InstrumentLink& link, const QString& user, const QString& password);

// After a successful login: the user and address go into the settings file and the password
// into the keyring, bound to them; a password an older version left in the settings file is
// deleted. Returns where the password went. A refused settings write throws
// SettingsWriteError.
CredentialStore::Backend rememberLogin(
    TIniFile& settings, const CredentialStore::StoredLogin& login);
