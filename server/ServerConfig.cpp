/*
 * Turns the text of ostreld's configuration file into a ServerConfig, or into the list of errors
 * found in it. loadServerConfig reads the file and passes its bytes to parseServerConfig, which
 * runs a Parser made for that one text. The Parser goes line by line: a header opens a section,
 * and a key is looked up in a table of Setters that check the value and store it. Checks on a
 * whole section run when it ends, those across sections after the last line. An error does not
 * stop the parse, but a single one withholds the configuration.
 */
#include "server/ServerConfig.h"

#include "client/Limits.h"

#include <QFile>
#include <QLocale>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <functional>
#include <map>
#include <sys/stat.h>

namespace {

constexpr qint64 MostConfigBytes = 1024 * 1024;
constexpr qsizetype MostNameChars = 32;

// ASCII only: QChar's own letter test would let in letters such as 'é'. isHost uses this too and
// rules out '_' by itself.
bool isNameChar(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || c == u'-' || c == u'_';
}

bool isName(const QString& text)
{
    if (text.isEmpty() || text.size() > MostNameChars)
        return false;
    for (const QChar c : text)
        if (!isNameChar(c))
            return false;
    return true;
}

// inet_pton wants the full dotted form for IPv4 and the bare form for IPv6, so "127.1" and "[::1]"
// are refused. toLatin1 may drop or replace what Latin-1 cannot hold; the equal sizes catch a
// dropped character. The buffer has room for the larger of the two address kinds, and its content
// is not used.
bool isNumericAddress(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    unsigned char buffer[sizeof(in6_addr)];
    return text.size() == bytes.size()
        && (::inet_pton(AF_INET, bytes.constData(), buffer) == 1
            || ::inet_pton(AF_INET6, bytes.constData(), buffer) == 1);
}

// A host name as DNS takes it: labels of letters, digits and '-', not starting or ending in
// '-', at most 63 each and 253 in all; or a numeric address.
bool isHost(const QString& text)
{
    if (isNumericAddress(text))
        return true;
    if (text.isEmpty() || text.size() > 253)
        return false;
    // split keeps empty parts: "lab." gives "lab" and "", and passes by the trailing-dot rule,
    // while "." gives two empty labels and fails on the first, as "a..b" fails on its middle one.
    const QStringList labels = text.split(u'.');
    for (qsizetype i = 0; i < labels.size(); ++i) {
        const QString& label = labels[i];
        // One trailing dot (a fully qualified name) is fine.
        if (label.isEmpty() && i == labels.size() - 1 && i > 0)
            continue;
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label)
            if (!isNameChar(c) || c == u'_')
                return false;
    }
    return true;
}

// A tab is a control character too. run() asks this of the trimmed line, so tabs at the ends are
// gone by then, but one between a key and its '=' makes the line an error.
bool hasControlChar(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

std::optional<int> wholeNumber(const QString& text, int least, int most)
{
    // Nine digits at most keeps toInt from overflowing, as 999999999 fits an int. Leading zeros
    // count towards the nine: "0080" is 80.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const int value = text.toInt();
    if (value < least || value > most)
        return std::nullopt;
    return value;
}

// nullopt means neither word, which the caller must keep apart from false. Case is ignored here,
// unlike in the keys: "On" and "YES" both pass.
std::optional<bool> onOff(const QString& text)
{
    const QString word = text.toLower();
    if (word == u"on" || word == u"yes" || word == u"true")
        return true;
    if (word == u"off" || word == u"no" || word == u"false")
        return false;
    return std::nullopt;
}

// What one key takes: it sets its value from the text, or returns the problem.
using Setter = std::function<std::optional<QString>(const QString&)>;

// The Setter refers to `into`, so it must be used while that variable stays in its place; takeKey
// builds, uses and drops its table within one call. On a bad text `into` keeps its value. The
// problem is a fragment that takeKey completes: `max-clients = 0` gives "max-clients takes a whole
// number from 1 to 100000, not "0"".
Setter count(int& into, int least, int most)
{
    return [&into, least, most](const QString& text) -> std::optional<QString> {
        if (const auto value = wholeNumber(text, least, most)) {
            into = *value;
            return std::nullopt;
        }
        return QStringLiteral("takes a whole number from %1 to %2").arg(least).arg(most);
    };
}

Setter time(std::chrono::milliseconds& into)
{
    return [&into](const QString& text) -> std::optional<QString> {
        if (const auto value = parseConfigTime(text)) {
            into = *value;
            return std::nullopt;
        }
        return QStringLiteral(
            "takes a time such as 250ms, 90s, 15m, 8h or 2.5 (seconds), above 0 and at most a day");
    };
}

Setter port(int& into) { return count(into, int(Limits::LowestPort), int(Limits::HighestPort)); }

Setter onOffSetter(bool& into)
{
    return [&into](const QString& text) -> std::optional<QString> {
        if (const auto value = onOff(text)) {
            into = *value;
            return std::nullopt;
        }
        return QStringLiteral("takes on or off");
    };
}

// Checks the form alone: a path to a file that does not exist passes here and fails later, where
// it is opened.
Setter path(QString& into)
{
    return [&into](const QString& text) -> std::optional<QString> {
        if (!text.startsWith(u'/') || hasControlChar(text))
            return QStringLiteral("takes an absolute path (starting with /)");
        into = text;
        return std::nullopt;
    };
}

// What is known of the section being read, replaced at each accepted or unknown header. A key is
// noted even when its value is bad, so that it does not also count as missing.
struct Section
{
    int line = 0;
    std::map<QString, int> keys; // key -> line
};

// Good for one text: the configuration, the errors and the line maps gather over the whole run and
// are not reset.
class Parser
{
public:
    explicit Parser(QString path)
        : m_path(std::move(path))
    {
        m_config.path = m_path;
    }

    ConfigOutcome run(const QByteArray& text);

private:
    void error(int line, const QString& problem)
    {
        m_errors.push_back(
            { line, QStringLiteral("%1:%2: %3").arg(m_path).arg(line).arg(problem) });
    }
    void startSection(int line, const QString& header);
    void takeKey(int line, const QString& key, const QString& value);
    void endSection();
    std::map<QString, Setter> serverKeys();
    std::map<QString, Setter> instrumentKeys(InstrumentConfig& instrument);

    QString m_path;
    ServerConfig m_config;
    // By line, in the order found within a line: a section's missing keys are found at its end.
    std::vector<std::pair<int, QString>> m_errors;
    // Nothing lasts until the first header, and a key there is an error. Unknown follows a refused
    // header, and keys there are skipped.
    enum class In { Nothing, Server, Instrument, Unknown } m_in = In::Nothing;
    Section m_section;
    bool m_sawServer = false;
    std::map<QString, int> m_instrumentLines; // name -> line of its header
    std::map<int, std::pair<QString, int>> m_servePorts; // port -> instrument, line
    // 0 means not given, as lines are counted from 1.
    int m_webPortLine = 0;
    std::map<QString, int> m_serverKeys; // key -> line, of [server]
};

// The keys [server] takes; one that has no entry here is reported as unknown. A key not given
// leaves its field alone, so the defaults are the initial values in ServerConfig and ServerLimits.
std::map<QString, Setter> Parser::serverKeys()
{
    ServerLimits& limits = m_config.limits;
    return {
        { QStringLiteral("listen"),
            [this](const QString& text) -> std::optional<QString> {
                QStringList addresses;
                for (const QString& part : text.split(u','))
                    addresses.push_back(part.trimmed());
                for (const QString& address : addresses)
                    if (!isNumericAddress(address))
                        return QStringLiteral(
                            "takes numeric IPv4 or IPv6 addresses separated by commas");
                if (QSet<QString>(addresses.begin(), addresses.end()).size() != addresses.size())
                    return QStringLiteral("takes each address once");
                m_config.listen = addresses;
                return std::nullopt;
            } },
        { QStringLiteral("users"), path(m_config.usersFile) },
        { QStringLiteral("audit-file"), path(m_config.auditFile) },
        { QStringLiteral("max-clients"), count(limits.maxClients, 1, 100'000) },
        { QStringLiteral("max-clients-per-address"),
            count(limits.maxClientsPerAddress, 1, 100'000) },
        { QStringLiteral("max-header-bytes"), count(limits.maxHeaderBytes, 1024, 65536) },
        { QStringLiteral("max-requests-per-second"),
            count(limits.maxRequestsPerSecond, 1, 100'000) },
        { QStringLiteral("idle-timeout"), time(limits.idleTimeout) },
        { QStringLiteral("login-expiry"), time(limits.loginExpiry) },
        { QStringLiteral("max-age"), time(limits.maxAge) },
        { QStringLiteral("control-idle"), time(limits.controlIdle) },
        { QStringLiteral("web-port"),
            [this](const QString& text) -> std::optional<QString> {
                // webPort is an optional, which port() cannot fill directly; it stays empty when
                // the value is bad, and the clash check in run() is then skipped.
                int value = 0;
                if (auto problem = port(value)(text))
                    return problem;
                m_config.webPort = value;
                return std::nullopt;
            } },
        { QStringLiteral("metrics-login"), onOffSetter(m_config.metricsLogin) },
        { QStringLiteral("tls-certificate"), path(m_config.tlsCertificate) },
        { QStringLiteral("tls-key"), path(m_config.tlsKey) },
    };
}

// The Setters refer to an element of m_config.instruments. The next header's push_back may move
// that vector's elements, so a table must not be kept from one section to the next.
std::map<QString, Setter> Parser::instrumentKeys(InstrumentConfig& instrument)
{
    return {
        { QStringLiteral("address"),
            [&instrument](const QString& text) -> std::optional<QString> {
                if (!isHost(text))
                    return QStringLiteral("takes a host name or a numeric address");
                instrument.address = text;
                return std::nullopt;
            } },
        { QStringLiteral("port"), port(instrument.port) },
        { QStringLiteral("user"),
            [&instrument](const QString& text) -> std::optional<QString> {
                if (text.isEmpty() || text.size() > 64 || hasControlChar(text))
                    return QStringLiteral("takes a user name of 1 to 64 characters");
                instrument.user = text;
                return std::nullopt;
            } },
        { QStringLiteral("password-file"), path(instrument.passwordFile) },
        { QStringLiteral("credential"),
            [&instrument](const QString& text) -> std::optional<QString> {
                // The rule for instrument names serves here as well. It leaves out '/' and '.', so
                // a credential name cannot be a path that leads out of its folder.
                if (!isName(text))
                    return QStringLiteral("takes a credential name of letters, digits, '-' and "
                                          "'_', at most 32");
                instrument.credential = text;
                return std::nullopt;
            } },
        { QStringLiteral("serve-port"), port(instrument.servePort) },
        { QStringLiteral("exclusive-control"), onOffSetter(instrument.exclusiveControl) },
        { QStringLiteral("record-dir"), path(instrument.recordDir) },
        { QStringLiteral("record"), onOffSetter(instrument.record) },
    };
}

void Parser::startSection(int line, const QString& header)
{
    // First of all, while m_in, m_section and instruments.back() still describe the section that
    // ends here.
    endSection();
    m_section = Section { line, {} };
    // Without the brackets: "[instrument lab1]" gives "instrument lab1". The trim also takes the
    // blank from "[instrument ]", which then lacks the prefix looked for below and is reported as
    // an unknown section.
    const QString inside = header.mid(1, header.size() - 2).trimmed();
    if (inside == u"server") {
        m_in = In::Server;
        // A second [server] is an error but is still read, so that mistakes in its keys are
        // reported in the same run.
        if (m_sawServer)
            error(line, QStringLiteral("[server] is given twice"));
        m_sawServer = true;
        return;
    }
    if (inside.startsWith(QStringLiteral("instrument "))) {
        // 11 is the length of "instrument " with its blank.
        const QString name = inside.mid(11).trimmed();
        if (!isName(name)) {
            // No InstrumentConfig is added for a bad name. In::Unknown keeps takeKey and
            // endSection away from instruments.back(), which would be the instrument before, or
            // nothing at all.
            m_in = In::Unknown;
            error(line,
                QStringLiteral("[instrument NAME] takes a name of letters, digits, '-' and '_', "
                               "at most 32, not \"%1\"")
                    .arg(name));
            return;
        }
        m_in = In::Instrument;
        // The map keeps the line of the first header, so a third one of the same name also points
        // there. The repeated section still gets its own entry below and has its keys checked.
        if (const auto seen = m_instrumentLines.find(name); seen != m_instrumentLines.end())
            error(line,
                QStringLiteral("instrument \"%1\" is given twice (first on line %2)")
                    .arg(name)
                    .arg(seen->second));
        else
            m_instrumentLines[name] = line;
        InstrumentConfig instrument;
        instrument.name = name;
        m_config.instruments.push_back(instrument);
        return;
    }
    m_in = In::Unknown;
    error(line,
        QStringLiteral("unknown section \"%1\" (there are [server] and [instrument NAME])")
            .arg(header));
}

void Parser::takeKey(int line, const QString& key, const QString& value)
{
    if (m_in == In::Unknown)
        return; // its header has been reported; its keys would only repeat that
    if (m_in == In::Nothing) {
        error(line, QStringLiteral("\"%1\" is outside any section").arg(key));
        return;
    }
    // Built anew for each key, because its Setters point into the configuration as it stands now.
    auto keys = m_in == In::Server ? serverKeys() : instrumentKeys(m_config.instruments.back());
    const auto setter = keys.find(key);
    const QString section = m_in == In::Server
        ? QStringLiteral("[server]")
        : QStringLiteral("[instrument %1]").arg(m_config.instruments.back().name);
    if (setter == keys.end()) {
        error(line, QStringLiteral("unknown key \"%1\" in %2").arg(key, section));
        return;
    }
    // Checked before the value is set: the first value given stays and the repeated one is not
    // looked at.
    if (const auto seen = m_section.keys.find(key); seen != m_section.keys.end()) {
        error(line,
            QStringLiteral("\"%1\" is given twice in %2 (first on line %3)")
                .arg(key, section)
                .arg(seen->second));
        return;
    }
    // Noted before the value is checked. With `address = -x` the one error is the bad address;
    // endSection does not add that the section has no address.
    m_section.keys[key] = line;
    if (m_in == In::Server && key == u"web-port")
        m_webPortLine = line;
    if (m_in == In::Server)
        m_serverKeys[key] = line;
    // Kept in the configuration itself, as the Parser's line maps are gone once run() has
    // returned.
    if (m_in == In::Instrument && key == u"record-dir")
        m_config.instruments.back().recordDirLine = line;
    if (const auto problem = setter->second(value))
        error(line, QStringLiteral("%1 %2, not \"%3\"").arg(key, *problem, value));
}

// Checks what can be told only once a section is complete. It must run exactly once for an
// instrument, else its serve-port would clash with itself: startSection calls it before the next
// section, run() after the last line.
void Parser::endSection()
{
    if (m_in != In::Instrument)
        return;
    const InstrumentConfig& instrument = m_config.instruments.back();
    const auto has
        = [this](const char* key) { return m_section.keys.contains(QLatin1String(key)); };
    const QString section = QStringLiteral("[instrument %1]").arg(instrument.name);
    if (!has("address"))
        error(m_section.line, QStringLiteral("%1 has no address").arg(section));
    // Equal means both or neither, and both cases are the same error.
    if (has("password-file") == has("credential"))
        error(m_section.line,
            QStringLiteral("%1 needs exactly one of password-file and credential").arg(section));
    // record is off by default, so it can be on only through its key, and at() finds that key's
    // line.
    if (instrument.record && !has("record-dir"))
        error(m_section.keys.at(QStringLiteral("record")),
            QStringLiteral("record = on needs a record-dir in %1").arg(section));
    if (!has("serve-port"))
        error(m_section.line, QStringLiteral("%1 has no serve-port").arg(section));
    else if (const auto seen = m_servePorts.find(instrument.servePort); seen != m_servePorts.end())
        error(m_section.keys.at(QStringLiteral("serve-port")),
            QStringLiteral("serve-port %1 is already instrument \"%2\"'s (line %3)")
                .arg(instrument.servePort)
                .arg(seen->second.first)
                .arg(seen->second.second));
    else
        m_servePorts[instrument.servePort]
            = { instrument.name, m_section.keys.at(QStringLiteral("serve-port")) };
}

// Goes through the lines, then makes the checks that need the whole file. Line numbers count blank
// lines and comments too, so they match what an editor shows.
ConfigOutcome Parser::run(const QByteArray& text)
{
    QByteArray bytes = text;
    // A UTF-8 byte order mark, as some editors write, would otherwise stand before the first key
    // or header.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QList<QByteArray> lines = bytes.split('\n');
    int number = 0;
    for (QByteArray raw : lines) {
        ++number;
        if (raw.endsWith('\r'))
            raw.chop(1);
        // A fresh decoder for each line, so broken bytes in one line do not mark the following
        // ones. The conversion to QString does the decoding, so hasError() means something only
        // after it.
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString line = QString(decode(raw)).trimmed();
        if (decode.hasError()) {
            error(number, QStringLiteral("is not UTF-8 text"));
            continue;
        }
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (hasControlChar(line)) {
            error(number, QStringLiteral("holds a control character"));
            continue;
        }
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']')) {
                error(number, QStringLiteral("a section header ends in ]"));
                m_in = In::Unknown;
                continue;
            }
            startSection(number, line);
            continue;
        }
        // The first '=' divides, so a value may hold more of them: "a = b=c" has the value "b=c".
        // At position 0 there is no key, which is as wrong as no '=' at all.
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0) {
            error(number, QStringLiteral("is neither \"key = value\" nor a [section]"));
            continue;
        }
        takeKey(number, line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    // No header follows the last section, so it is closed here. The checks below rely on
    // m_servePorts, which this call may still add to.
    endSection();
    if (m_config.webPort && m_webPortLine > 0)
        if (const auto clash = m_servePorts.find(*m_config.webPort); clash != m_servePorts.end())
            error(m_webPortLine,
                QStringLiteral("web-port %1 is already instrument \"%2\"'s serve-port (line %3)")
                    .arg(*m_config.webPort)
                    .arg(clash->second.first)
                    .arg(clash->second.second));
    // The line of the key, or 0 when it is not given. The line is there for a bad value too, so a
    // mistyped path is not also reported as a missing partner.
    const auto tlsLine = [this](const char* key) {
        const auto it = m_serverKeys.find(QLatin1String(key));
        return it == m_serverKeys.end() ? 0 : it->second;
    };
    const int certificateLine = tlsLine("tls-certificate");
    const int keyLine = tlsLine("tls-key");
    if (certificateLine > 0 && keyLine == 0)
        error(certificateLine, QStringLiteral("tls-certificate needs tls-key, its private key"));
    if (keyLine > 0 && certificateLine == 0)
        error(keyLine, QStringLiteral("tls-key needs tls-certificate, its certificate"));
    if ((certificateLine > 0 || keyLine > 0) && m_webPortLine == 0)
        error(certificateLine > 0 ? certificateLine : keyLine,
            QStringLiteral("%1 needs web-port: only the web port speaks TLS")
                .arg(certificateLine > 0 ? QStringLiteral("tls-certificate")
                                         : QStringLiteral("tls-key")));
    if (m_config.instruments.empty())
        error(std::max(1, text.endsWith('\n') ? number - 1 : number),
            QStringLiteral("no [instrument NAME] section: there is nothing to serve"));

    ConfigOutcome outcome;
    // Errors about missing keys carry their header's line but are found at the section's end,
    // after those of its keys. The stable sort moves them up and keeps the order found within a
    // line.
    std::stable_sort(m_errors.begin(), m_errors.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [line, text] : m_errors)
        outcome.errors.push_back(text);
    if (m_errors.empty())
        outcome.config = m_config;
    return outcome;
}

} // namespace

std::optional<std::chrono::milliseconds> parseConfigTime(const QString& text)
{
    QString number = text;
    double unit = 1;
    // Tried before the single letters, because "250ms" also ends in 's' and would leave "250m",
    // which is no number.
    if (number.endsWith(QStringLiteral("ms"))) {
        number.chop(2);
        unit = 0.001;
    } else {
        const std::pair<char16_t, double> units[] = { { u's', 1 }, { u'm', 60 }, { u'h', 3600 } };
        for (const auto& [letter, seconds] : units)
            if (number.endsWith(QChar(letter))) {
                number.chop(1);
                unit = seconds;
                break;
            }
    }
    // Digits and one point only: no sign, exponent, blank or "inf" between number and unit.
    if (number.isEmpty())
        return std::nullopt;
    for (const QChar c : number)
        if ((c < u'0' || c > u'9') && c != u'.')
            return std::nullopt;
    bool ok = false;
    // The C locale takes '.' as the decimal point whatever the system's language is. "1.2.3"
    // passes the character test above and fails here. "1.5h" gives 1.5 * 3600 = 5400 seconds.
    const double seconds = QLocale::c().toDouble(number, &ok) * unit;
    if (!ok || !std::isfinite(seconds) || seconds > 86400)
        return std::nullopt;
    // The bound above keeps the product well inside what llround can return. Rounding may reach 0:
    // "0.4ms" is 0.0004 s and is refused, while "0.6ms" becomes 1 ms.
    const auto ms = std::chrono::milliseconds(std::llround(seconds * 1000));
    if (ms.count() <= 0)
        return std::nullopt;
    return ms;
}

ConfigOutcome parseServerConfig(const QByteArray& text, const QString& path)
{
    return Parser(path).run(text);
}

ConfigOutcome loadServerConfig(const QString& path)
{
    ConfigOutcome outcome;
    QFile file(path);
    struct stat status
    {
    };
    const QByteArray native = QFile::encodeName(path);
    // Asked before opening, as opening a FIFO for reading would wait for a writer. stat follows
    // symbolic links, so a link to a regular file is accepted. If stat itself fails, the open
    // below reports why.
    if (::stat(native.constData(), &status) == 0 && !S_ISREG(status.st_mode)) {
        outcome.errors.push_back(QStringLiteral("%1: is not a regular file").arg(path));
        return outcome;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        outcome.errors.push_back(
            QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString()));
        return outcome;
    }
    // One byte more than allowed tells a file of exactly 1 MiB, which is accepted, from a larger
    // one without reading that one whole.
    const QByteArray text = file.read(MostConfigBytes + 1);
    if (text.size() > MostConfigBytes) {
        outcome.errors.push_back(QStringLiteral("%1: is larger than 1 MiB").arg(path));
        return outcome;
    }
    return parseServerConfig(text, path);
}
