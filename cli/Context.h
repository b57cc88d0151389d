#pragma once

#include "cli/Password.h"
#include "client/Session.h"
#include "core/IniFile.h"

#include <QString>
#include <optional>

// What the options before or after the command say about the instrument and the run.
struct GlobalOptions
{
    std::optional<QString> address;
    std::optional<QString> user;
    std::optional<QString> settings;
    std::optional<quint16> port;
    bool passwordStdin = false;
};

// Where a command's instrument, user and settings come from: the command line, else the
// environment (OSTREL_ADDRESS, OSTREL_USER, OSTREL_PORT), else the settings file.
class Context
{
public:
    explicit Context(GlobalOptions options);

    TIniFile& settings() { return m_settings; }
    // The session for the address, port and user found as above; made on first use.
    Session& session();

private:
    GlobalOptions m_options;
    TIniFile m_settings;
    std::optional<OstrelPassword> m_passwords; // outlives the session
    std::optional<Session> m_session;
};

// A TCP port from 1 to 65535 given as `text` by `where` (an option or a variable); usage
// error otherwise.
quint16 portNumber(const QString& where, const QString& text);
