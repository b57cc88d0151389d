#pragma once

#include "link/CredentialStore.h"

#include <QByteArray>
#include <QString>
#include <optional>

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

// What the settings file says of the instrument's port (Ostrel/Port, written by
// rememberLogin for a port other than 80).
struct SavedPort
{
    // The port saved; none when the key is missing or empty (the instrument's 80) or refused.
    std::optional<quint16> port;
    // Why the value is no port, naming the file and the value; empty when it is one. Nothing
    // may then be sent: to port 80 instead, whoever answers there would get the password.
    QString refusal;
};
// The value is read as every number of the settings file is (decimal, or hexadecimal as
// "0x1F90" or "$1F90") and must be a port from 1 to 65535.
SavedPort savedPort(const TIniFile& settings);
