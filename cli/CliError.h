#pragma once

#include "client/ClientError.h"

#include <QString>
#include <exception>

// How ostrel ends; scripts read these.
namespace ExitCode {
inline constexpr int Done = 0;
inline constexpr int Usage = 1;
inline constexpr int Link = 2;
inline constexpr int NotLoggedIn = 3;
inline constexpr int File = 4;
}

// Ends the command with an exit code and a message for standard error.
class CliError : public std::exception
{
public:
    CliError(int exitCode, QString message)
        : m_exitCode(exitCode)
        , m_message(std::move(message))
    { }
    int exitCode() const noexcept { return m_exitCode; }
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return "ostrel: command failed"; }

private:
    int m_exitCode;
    QString m_message;
};

inline CliError usageError(const QString& message) { return { ExitCode::Usage, message }; }

// An outcome of a call of the instrument as ostrel ends on it: the exit status scripts read
// for it, and its text (a link failure with its cause).
inline CliError cliError(const ClientError& error)
{
    using Outcome = ClientError::Outcome;
    switch (error.outcome()) {
    case Outcome::NotLoggedIn:
    case Outcome::LoginRefused:
        return { ExitCode::NotLoggedIn, error.text() };
    case Outcome::ArgumentRefused:
        return usageError(error.text());
    case Outcome::Link:
        return { ExitCode::Link, error.textWithCause() };
    case Outcome::StayedBusy:
    case Outcome::MissingDataFile:
    case Outcome::BadAnswer:
        break;
    }
    return { ExitCode::Link, error.text() };
}

// Runs calls of the instrument; what they throw as ClientError comes out as CliError.
template <typename Calls> decltype(auto) asCommand(Calls&& calls)
{
    try {
        return calls();
    } catch (const ClientError& error) {
        throw cliError(error);
    }
}
