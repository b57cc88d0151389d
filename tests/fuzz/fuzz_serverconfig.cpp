// Any bytes as ostreld's configuration file and as its users file: parsing never crashes,
// gives a configuration or errors but never both, every error names the file and a line
// of it, and a users file that loads writes back to the same users.
#include "server/ServerConfig.h"
#include "server/Users.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

void fuzzConfig(const QByteArray& bytes)
{
    const ConfigOutcome outcome = parseServerConfig(bytes, QStringLiteral("f"));
    check(outcome.config.has_value() != !outcome.errors.isEmpty());
    const qsizetype lines = bytes.count('\n') + 1;
    for (const QString& error : outcome.errors) {
        check(error.startsWith(QStringLiteral("f:")));
        const qsizetype colon = error.indexOf(u':', 2);
        check(colon > 2);
        bool ok = false;
        const int line = error.mid(2, colon - 2).toInt(&ok);
        check(ok && line >= 1 && line <= lines);
    }
    if (!outcome.config)
        return;
    check(!outcome.config->instruments.empty());
    QSet<int> ports;
    QSet<QString> names;
    for (const InstrumentConfig& instrument : outcome.config->instruments) {
        check(!ports.contains(instrument.servePort) && !names.contains(instrument.name));
        ports.insert(instrument.servePort);
        names.insert(instrument.name);
        check(instrument.passwordFile.isEmpty() != instrument.credential.isEmpty());
        check(!instrument.address.isEmpty());
    }
}

void fuzzUsers(const QByteArray& bytes)
{
    const Users::Outcome outcome = Users::parse(bytes, QStringLiteral("u"));
    check(outcome.users.has_value() != !outcome.errors.isEmpty());
    for (const QString& error : outcome.errors)
        check(error.startsWith(QStringLiteral("u:")));
    if (!outcome.users)
        return;
    const QByteArray written = outcome.users->text();
    const Users::Outcome again = Users::parse(written, QStringLiteral("u"));
    check(again.users.has_value());
    check(again.users->count() == outcome.users->count());
    check(again.users->text() == written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    fuzzConfig(bytes);
    fuzzUsers(bytes);
    return 0;
}
