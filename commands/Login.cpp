#include "commands/Login.h"

#include "core/IniFile.h"
#include "core/Settings.h"
#include "core/WholeNumber.h"
#include "link/ClientSocket.h"
#include "link/HttpText.h"
#include "link/InstrumentLink.h"
#include "link/PercentEncode.h"
#include "link/Targets.h"

#include <QDir>
#include <QScopeGuard>

QByteArray loginTarget(const QString& user, const QString& password)
{
    const QByteArrayView start = Targets::LoginStart;
    static const QByteArray passwordField = QByteArrayLiteral("&password=");
    QByteArray target;
    // Room for everything up front: a buffer that grows leaves copies of what it held.
    target.reserve(start.size() + percentEncodedSizeBound(user) + passwordField.size()
        + percentEncodedSizeBound(password));
    target.append(start);
    appendPercentEncoded(target, user);
    target.append(passwordField);
    appendPercentEncoded(target, password);
    return target;
}

LoginAnswer logIn(InstrumentLink& link, const QString& user, const QString& password)
{
    QByteArray target = loginTarget(user, password);
    // The link wipes the request it builds; the target is this function's to wipe.
    const auto wipe = qScopeGuard([&target] { wipeBytes(target); });
    return link.HandleConnection(target).contains(Marker::NoAuthentication) ? LoginAnswer::Refused
                                                                            : LoginAnswer::Accepted;
}

CredentialStore::Backend rememberLogin(
    TIniFile& settings, const CredentialStore::StoredLogin& login)
{
    settings.WriteString(Settings::Ostrel, Settings::User, login.user);
    const CredentialStore::Backend backend = CredentialStore::store(login);
    settings.DeleteKey(Settings::Ostrel, Settings::Password);
    settings.WriteString(Settings::Ostrel, Settings::IP, login.address);
    // The port stays where the user put it; the settings of an instrument on port 80 look as
    // they always did.
    if (login.port != InstrumentPort)
        settings.WriteInteger(Settings::Ostrel, Settings::Port, login.port);
    else
        settings.DeleteKey(Settings::Ostrel, Settings::Port);
    return backend;
}

SavedPort savedPort(const TIniFile& settings)
{
    const QString text = settings.ReadString(Settings::Ostrel, Settings::Port, QString());
    if (text.isEmpty())
        return {};
    if (const std::optional<qint32> port = toWholeNumber(text);
        port && *port >= 1 && *port <= 65535)
        return { static_cast<quint16>(*port), {} };
    return { std::nullopt,
        QStringLiteral("Port in %1 takes a port from 1 to 65535, not \"%2\".")
            .arg(QDir::toNativeSeparators(settings.path()), text) };
}
