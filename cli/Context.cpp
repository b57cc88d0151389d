#include "cli/Context.h"

#include "cli/CliError.h"
#include "client/Limits.h"
#include "commands/Login.h"
#include "core/Settings.h"
#include "link/ClientSocket.h"

#include <QDir>
#include <QtGlobal>

namespace {

std::optional<QString> fromEnvironment(const char* name)
{
    // An empty variable counts as unset, so "OSTREL_PORT=" falls through to the settings instead
    // of failing in portNumber.
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? std::nullopt : std::optional(value);
}

} // namespace

quint16 portNumber(const QString& where, const QString& text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || !Limits::isPort(port))
        throw usageError(QStringLiteral("%1 takes a port from %2 to %3, not \"%4\".")
                             .arg(where)
                             .arg(Limits::LowestPort)
                             .arg(Limits::HighestPort)
                             .arg(text));
    return static_cast<quint16>(port);
}

// m_settings is built from m_options, so m_options must stay declared first in the class.
Context::Context(GlobalOptions options)
    : m_options(std::move(options))
    , m_settings(QDir::current().absoluteFilePath(m_options.settings.value_or(Settings::FileName)))
{
    if (const std::optional<QString> refusal = m_settings.refusal())
        throw usageError(*refusal);
}

Session& Context::session()
{
    if (m_session)
        return *m_session;
    QString address;
    if (m_options.address)
        address = *m_options.address;
    else if (const std::optional<QString> fromEnv = fromEnvironment("OSTREL_ADDRESS"))
        address = *fromEnv;
    else
        address = m_settings.ReadString(Settings::Ostrel, Settings::IP, QString());
    if (address.isEmpty())
        throw usageError(QStringLiteral(
            "No instrument address given and none saved: give one with --address (or "
            "OSTREL_ADDRESS), or log in once with it."));
    if (QString why; !readHost(address, &why))
        throw usageError(QStringLiteral("\"%1\" is %2: give the instrument's host name or "
                                        "numeric address with --address, its port with --port.")
                             .arg(address, why));
    QString user;
    if (m_options.user)
        user = *m_options.user;
    else if (const std::optional<QString> fromEnv = fromEnvironment("OSTREL_USER"))
        user = *fromEnv;
    else
        user = m_settings.ReadString(Settings::Ostrel, Settings::User, Settings::DefaultUser);
    quint16 port = InstrumentPort;
    if (m_options.port)
        port = *m_options.port;
    else if (const std::optional<QString> text = fromEnvironment("OSTREL_PORT"))
        port = portNumber(QStringLiteral("OSTREL_PORT"), *text);
    else if (const SavedPort saved = savedPort(m_settings); !saved.refusal.isEmpty())
        throw usageError(saved.refusal);
    else if (saved.port)
        port = *saved.port;
    m_passwords.emplace(m_options.passwordStdin);
    m_session.emplace(Target { address, port, user }, *m_passwords);
    return *m_session;
}
