#pragma once

#include "commands/AnswerCheck.h"
#include "link/InstrumentLink.h"
#include "link/LinkFailure.h"

#include <QString>
#include <optional>

// The link to one instrument for one command, with the password got only when a login needs
// it: from the first line of standard input (--password-stdin), else from the keyring entry
// saved for exactly this address and user, else typed at a prompt without echo when standard
// input is a terminal. It is never taken from the command line and never written anywhere.
class Session : public LinkReporter
{
public:
    Session(QString address, quint16 port, QString user, bool passwordFromStdin);
    ~Session() override;

    InstrumentLink& link() { return m_link; }
    const QString& address() const { return m_address; }
    const QString& user() const { return m_user; }
    // "address:port", as messages name the instrument.
    QString where() const;
    // Ends the command with exit status 2 and the text of an answer's fault (AnswerCheck)
    // unless it is Fault::None.
    void refuseUnless(AnswerCheck::Fault fault) const;

    // Runs one attempt of a step; when it meets "not logged in" (returns false), logs in once
    // and runs it once more. Throws CliError: "Not logged in!" when the second attempt meets
    // it too or no password is to be had, the login's refusal, a link failure (ExitCode::Link,
    // with the message the windows show for it).
    template <typename Attempt> void withLogin(Attempt&& attempt)
    {
        if (linkStep(attempt))
            return;
        logIn();
        if (linkStep(attempt))
            return;
        throwNotLoggedIn();
    }

    // Logs in with the password (ExitCode::NotLoggedIn when refused or none is to be had).
    void logIn();
    // The password, got once from where it comes from; nullopt when none is to be had.
    const std::optional<QString>& password();

    // Sends a key with its busy polls: true when done, false when the instrument answered
    // "not logged in"; throws when it stayed busy.
    bool sendKey(char code);

    [[noreturn]] static void throwNotLoggedIn();

    // LinkReporter
    void notLoggedIn() override { m_notLoggedIn = true; }
    void stayedBusy() override { m_stayedBusy = true; }

private:
    // A link failure becomes a CliError with the windows' text for its kind.
    template <typename Attempt> bool linkStep(Attempt& attempt);
    [[noreturn]] void throwLinkFailure(const LinkFailure& failure) const;

    InstrumentLink m_link;
    QString m_address;
    QString m_user;
    bool m_passwordFromStdin;
    bool m_passwordGot = false;
    std::optional<QString> m_password;
    bool m_notLoggedIn = false;
    bool m_stayedBusy = false;
};

template <typename Attempt> bool Session::linkStep(Attempt& attempt)
{
    try {
        return attempt();
    } catch (const LinkFailure& failure) {
        throwLinkFailure(failure);
    }
}

// The first line of a descriptor (without its line end, LF or CR LF), read byte by byte so
// nothing after it is taken. Nullopt at once when it reads nothing at all. A line of more
// than 4096 bytes or one that is not valid UTF-8 cannot be sent as given: it throws
// CliError (ExitCode::Usage).
std::optional<QString> readSecretLine(int fd);
