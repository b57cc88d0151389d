#pragma once

#include "client/PasswordSource.h"

#include <QString>
#include <optional>

// ostrel's password, got only when a login needs it and then held for the rest of the run (a
// restart of an unattended run hours later finds it without asking): from the first line of
// standard input (--password-stdin), else from the keyring entry saved for exactly this
// address, user and port, else typed at a prompt without echo when standard input is a
// terminal. It is never taken from the command line and never written anywhere.
class OstrelPassword : public PasswordSource
{
public:
    explicit OstrelPassword(bool fromStdin)
        : m_fromStdin(fromStdin)
    { }
    ~OstrelPassword() override;
    OstrelPassword(const OstrelPassword&) = delete;
    OstrelPassword& operator=(const OstrelPassword&) = delete;

    const std::optional<QString>& password(const Target& target) override;
    QString whyNone() const override;

private:
    bool m_fromStdin;
    bool m_got = false;
    std::optional<QString> m_password;
};

// The first line of a descriptor (without its line end, LF or CR LF), read byte by byte so
// nothing after it is taken. Nullopt at once when it reads nothing at all. A line of more
// than 4096 bytes or one that is not valid UTF-8 cannot be sent as given: it throws
// CliError (ExitCode::Usage).
std::optional<QString> readSecretLine(int fd);
