#pragma once

#include "client/Target.h"

#include <QString>
#include <optional>

// Where a session finds the password when a login needs it. The password is never taken from
// a settings file and never written anywhere; a source wipes what it holds when it goes.
class PasswordSource
{
public:
    virtual ~PasswordSource() = default;
    // The password for `target`, or nullopt when none is to be had. Asked at every login; the
    // source decides whether to ask where it comes from again.
    virtual const std::optional<QString>& password(const Target& target) = 0;
    // Why none is to be had, as the rest of "No password to log in with": ": give it ...".
    virtual QString whyNone() const = 0;
};

// A password given by the program's user, else the keyring entry saved for exactly the
// target's address, user and port. A missing entry is looked for again at the next login: it
// may have been stored meanwhile.
class GivenOrKeyring : public PasswordSource
{
public:
    explicit GivenOrKeyring(QString whyNone)
        : m_whyNone(std::move(whyNone))
    { }
    ~GivenOrKeyring() override { forget(); }
    GivenOrKeyring(const GivenOrKeyring&) = delete;
    GivenOrKeyring& operator=(const GivenOrKeyring&) = delete;

    // From now on this one; the one held before is wiped.
    void give(QString password);
    // Wipes the password held.
    void forget();

    const std::optional<QString>& password(const Target& target) override;
    QString whyNone() const override { return m_whyNone; }

private:
    QString m_whyNone;
    std::optional<QString> m_password;
};
