#pragma once

#include "client/PasswordSource.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct InstrumentConfig;

// An instrument's password, read where the configuration says and nowhere else: never from the
// command line or the environment. The caller wipes what it gets (wipeBytes) once used.
//
// A password file must be a regular file (not a symbolic link, which could be pointed
// elsewhere later), owned by the user ostreld runs as, and neither readable nor writable by
// its group or by others (mode 0600 or 0400).
//
// A systemd credential, $CREDENTIALS_DIRECTORY/NAME as LoadCredential= gives it, lives in a
// folder systemd makes for the service alone, and may be owned by root and opened to the
// service through an ACL: there only "a regular file, not a symbolic link, and not readable or
// writable by others" is checked, not the owner or group.
//
// Both: at most 4096 bytes, one line (one final LF or CR LF is dropped), not empty.

struct SecretOutcome
{
    std::optional<QByteArray> secret;
    // Why there is none: "password file <path> <why>" or "credential <name> <why>".
    QString refusal;
};

SecretOutcome readPasswordFile(const QString& path);
// A private key file (the web port's TLS key), checked as a password file is, taken whole: at
// most 64 KiB, any number of lines; "key file <path> <why>".
SecretOutcome readKeyFile(const QString& path);
// `directory` is $CREDENTIALS_DIRECTORY as the process was given it (empty when unset).
SecretOutcome readCredential(const QString& name, const QString& directory);
// The instrument's password from where its configuration says.
SecretOutcome readInstrumentPassword(const InstrumentConfig& instrument);

// A session's password source for an instrument: the secret is read again at every login and
// the copy held before is wiped, so a changed file is taken without a restart and the password
// sits in memory no longer than the owner needs it. whyNone() says why the last read failed.
class SecretSource : public PasswordSource
{
public:
    explicit SecretSource(const InstrumentConfig& instrument);
    ~SecretSource() override { forget(); }
    SecretSource(const SecretSource&) = delete;
    SecretSource& operator=(const SecretSource&) = delete;

    const std::optional<QString>& password(const Target& target) override;
    QString whyNone() const override { return m_whyNone; }
    void forget();

private:
    QString m_passwordFile;
    QString m_credential;
    std::optional<QString> m_password;
    QString m_whyNone;
};
