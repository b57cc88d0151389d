#pragma once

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
