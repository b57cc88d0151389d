/*
 * Feeds configuration text to parseServerConfig and compares the outcome with exact values or the
 * exact list of error texts, line numbers included. Good texts are checked field by field, then
 * for the defaults that fill the gaps. Bad texts are rows of a table, each run as its own test
 * through errorsOf, which also checks that a config and errors exclude each other. The last tests
 * call parseConfigTime directly and give loadServerConfig paths it has to refuse before any line
 * is parsed.
 */
#include "server/ServerConfig.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Handed to the parser as the name to report. The expected texts in the BadFile rows spell it out
// before each line number, so a change here has to be made in those rows too.
const QString file = QStringLiteral("ostreld.conf");

// A good instrument section, for the cases whose fault is elsewhere.
const QByteArray lab = "[instrument lab]\naddress = 10.0.0.5\npassword-file = /etc/pw\n"
                       "serve-port = 8081\n";

// One error a line, so a failure shows the texts.
std::string errorsOf(const QByteArray& text)
{
    // The parser works on bytes in memory and uses the name for its messages, so no file has to
    // exist.
    const ConfigOutcome outcome = parseServerConfig(text, file);
    // An outcome holds a config exactly when it has no errors. Checking it here covers each bad
    // text without a line in its row.
    EXPECT_EQ(outcome.config.has_value(), outcome.errors.isEmpty());
    // Joining keeps the order, so errors that come out right but in another order still fail the
    // comparison.
    return outcome.errors.join(u'\n').toStdString();
}

// Covers the forms the parser accepts as well as the values: lines ending in CR LF and in LF
// alone, comment lines starting with # or ;, an empty line, and spaces after the commas of a list.
TEST(ServerConfig, AGoodFileGivesEveryValueItSetsAndTheDefaultsForTheRest)
{
    const ConfigOutcome outcome = parseServerConfig("# The lab's server\r\n"
                                                    "[server]\r\n"
                                                    "listen = 0.0.0.0, ::\r\n"
                                                    "users = /srv/ostrel/users\r\n"
                                                    "max-clients = 50\r\n"
                                                    "max-age = 250ms\r\n"
                                                    "login-expiry = 2h\r\n"
                                                    "control-idle = 1.5\r\n"
                                                    "web-port = 9100\r\n"
                                                    "metrics-login = off\r\n"
                                                    "tls-certificate = /etc/ostrel/web.crt\r\n"
                                                    "tls-key = /etc/ostrel/web.key\r\n"
                                                    "\r\n"
                                                    "; the bench\r\n"
                                                    "[instrument bench-1]\r\n"
                                                    "address = lia.lab.example.org\r\n"
                                                    "port = 8080\r\n"
                                                    "user = Operator\r\n"
                                                    "credential = bench-1\r\n"
                                                    "serve-port = 9001\r\n"
                                                    "exclusive-control = on\r\n"
                                                    "[instrument old]\n"
                                                    "address = fe80::1\n"
                                                    "password-file = /etc/ostrel/old # pw\n"
                                                    "serve-port = 9002\n",
        file);
    // Stops the test here when there is no config, since the next line dereferences it; the
    // parser's own errors say why.
    ASSERT_TRUE(outcome.config) << outcome.errors.join(u'\n').toStdString();
    const ServerConfig& config = *outcome.config;
    EXPECT_EQ(config.listen, QStringList({ "0.0.0.0", "::" }));
    EXPECT_EQ(config.usersFile, "/srv/ostrel/users");
    // Starts from the default limits and changes the four that the text sets. The one comparison
    // below therefore also proves that the limits left out of the text keep their defaults.
    ServerLimits limits;
    limits.maxClients = 50;
    limits.maxAge = 250ms;
    limits.loginExpiry = 2h;
    // A time without a unit counts as seconds and may have a fraction: "1.5" is 1500 ms.
    limits.controlIdle = 1500ms;
    EXPECT_EQ(config.limits, limits);
    EXPECT_EQ(config.webPort, 9100);
    EXPECT_FALSE(config.metricsLogin);
    EXPECT_EQ(config.tlsCertificate, "/etc/ostrel/web.crt");
    EXPECT_EQ(config.tlsKey, "/etc/ostrel/web.key");
    // Instruments keep the order of the file, bench-1 at 0 and old at 1. The size is asserted
    // first because both are then taken by index.
    ASSERT_EQ(config.instruments.size(), 2u);
    const InstrumentConfig& bench = config.instruments[0];
    EXPECT_EQ(bench.name, "bench-1");
    EXPECT_EQ(bench.address, "lia.lab.example.org");
    EXPECT_EQ(bench.port, 8080);
    EXPECT_EQ(bench.user, "Operator");
    EXPECT_EQ(bench.credential, "bench-1");
    // An instrument names either a credential or a password file; the one not given stays empty.
    EXPECT_TRUE(bench.passwordFile.isEmpty());
    EXPECT_EQ(bench.servePort, 9001);
    EXPECT_TRUE(bench.exclusiveControl);
    const InstrumentConfig& old = config.instruments[1];
    EXPECT_EQ(old.address, "fe80::1");
    // Neither port nor user is set in the [instrument old] section, so this and the next line pin
    // their defaults.
    EXPECT_EQ(old.port, 80);
    EXPECT_EQ(old.user, "User");
    // No comment after a value: a path may hold '#'.
    EXPECT_EQ(old.passwordFile, "/etc/ostrel/old # pw");
    EXPECT_FALSE(old.exclusiveControl);
}

// The text has an instrument section and nothing else, which also shows that [server] may be left
// out altogether.
TEST(ServerConfig, ListensOnLoopbackOnlyUnlessTheFileSaysOtherwise)
{
    const ConfigOutcome outcome = parseServerConfig(lab, file);
    ASSERT_TRUE(outcome.config);
    EXPECT_EQ(outcome.config->listen, QStringList({ "127.0.0.1", "::1" }));
    EXPECT_EQ(outcome.config->limits, ServerLimits());
    // The comparison above holds whatever the defaults are, since both sides come from the same
    // type. This one fixes a default by its number.
    EXPECT_EQ(outcome.config->limits.maxAge, 100ms);
    // No web port is a state of its own, an empty optional and not port 0, which the file may not
    // give either.
    EXPECT_EQ(outcome.config->webPort, std::nullopt);
    EXPECT_TRUE(outcome.config->metricsLogin);
}

// One row of the table. The name becomes part of the test's name, so it has to be unique and made
// of letters, digits or underscores. The text ends at its first zero byte, being a plain C string.
// The errors are listed in the order the parser reports them.
struct BadFile
{
    const char* name;
    const char* text;
    QStringList errors;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadFile. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const BadFile& bad, std::ostream* os) { *os << bad.name; }

// Adds nothing to the base; it gives the rows and the test body a common suite name.
class ServerConfigErrors : public ::testing::TestWithParam<BadFile>
{
};

// Both sides are whole joined lists, so an error too many fails a row just as a missing one does.
TEST_P(ServerConfigErrors, NamesTheLineAndTheProblemOfEachError)
{
    EXPECT_EQ(errorsOf(GetParam().text), GetParam().errors.join(u'\n').toStdString());
}

INSTANTIATE_TEST_SUITE_P(EachProblem, ServerConfigErrors,
    ::testing::Values(
        BadFile { "AKeyBeforeAnySection",
            "max-age = 1s\n[instrument a]\naddress = h\ncredential = c\nserve-port = 1\n",
            { "ostreld.conf:1: \"max-age\" is outside any section" } },
        BadFile { "AValueOutOfRangeAndAKeyGivenTwice", "[server]\nmax-age = 0\nmax-age = 5s\n",
            { "ostreld.conf:2: max-age takes a time such as 250ms, 90s, 15m, 8h or 2.5 "
              "(seconds), above 0 and at most a day, not \"0\"",
                "ostreld.conf:3: \"max-age\" is given twice in [server] (first on line 2)",
                "ostreld.conf:3: no [instrument NAME] section: there is nothing to serve" } },
        BadFile { "AnUnknownKeyAndSection", "[server]\nMax-Clients = 5\n[servers]\nlisten = x\n",
            { "ostreld.conf:2: unknown key \"Max-Clients\" in [server]",
                "ostreld.conf:3: unknown section \"[servers]\" (there are [server] and "
                "[instrument NAME])",
                "ostreld.conf:4: no [instrument NAME] section: there is nothing to serve" } },
        BadFile { "ABadInstrumentNameAndAnUnendedHeader",
            "[instrument a b]\naddress = h\n[instrument\n",
            { "ostreld.conf:1: [instrument NAME] takes a name of letters, digits, '-' and '_', "
              "at most 32, not \"a b\"",
                "ostreld.conf:3: a section header ends in ]",
                "ostreld.conf:3: no [instrument NAME] section: there is nothing to serve" } },
        BadFile { "MissingKeysAndBadPorts",
            "[instrument a]\nport = 65536\nserve-port = 0\nuser =\n",
            { "ostreld.conf:1: [instrument a] has no address",
                "ostreld.conf:1: [instrument a] needs exactly one of password-file and "
                "credential",
                "ostreld.conf:2: port takes a whole number from 1 to 65535, not \"65536\"",
                "ostreld.conf:3: serve-port takes a whole number from 1 to 65535, not \"0\"",
                "ostreld.conf:4: user takes a user name of 1 to 64 characters, not \"\"" } },
        BadFile { "BadAddressCredentialPathAndSwitch",
            "[instrument a]\naddress = -bad-.lab\ncredential = ../x\n"
            "password-file = relative\nserve-port = 80\nexclusive-control = maybe\n",
            { "ostreld.conf:1: [instrument a] needs exactly one of password-file and "
              "credential",
                "ostreld.conf:2: address takes a host name or a numeric address, not "
                "\"-bad-.lab\"",
                "ostreld.conf:3: credential takes a credential name of letters, digits, '-' "
                "and '_', at most 32, not \"../x\"",
                "ostreld.conf:4: password-file takes an absolute path (starting with /), not "
                "\"relative\"",
                "ostreld.conf:6: exclusive-control takes on or off, not \"maybe\"" } },
        BadFile { "AnInstrumentAndAServePortGivenTwice",
            "[instrument a]\naddress = h\ncredential = c\nserve-port = 81\n"
            "[instrument a]\naddress = h\ncredential = c\nserve-port = 81\n",
            { "ostreld.conf:5: instrument \"a\" is given twice (first on line 1)",
                "ostreld.conf:8: serve-port 81 is already instrument \"a\"'s (line 4)" } },
        BadFile { "AWebPortThatIsAServePortAndABadMetricsLogin",
            "[instrument a]\naddress = h\ncredential = c\nserve-port = 81\n"
            "[server]\nweb-port = 81\nmetrics-login = maybe\n",
            { "ostreld.conf:6: web-port 81 is already instrument \"a\"'s serve-port (line 4)",
                "ostreld.conf:7: metrics-login takes on or off, not \"maybe\"" } },
        BadFile { "RecordingOnWithoutAFolderAndABadFolder",
            "[instrument a]\naddress = h\ncredential = c\nserve-port = 81\nrecord = on\n"
            "[instrument b]\naddress = h\ncredential = c\nserve-port = 82\n"
            "record-dir = recordings\nrecord = maybe\n",
            { "ostreld.conf:5: record = on needs a record-dir in [instrument a]",
                "ostreld.conf:10: record-dir takes an absolute path (starting with /), not "
                "\"recordings\"",
                "ostreld.conf:11: record takes on or off, not \"maybe\"" } },
        BadFile { "AWebPortOutOfRange",
            "[server]\nweb-port = 0\n[instrument a]\naddress = h\n"
            "credential = c\nserve-port = 81\n",
            { "ostreld.conf:2: web-port takes a whole number from 1 to 65535, not \"0\"" } },
        BadFile { "ATlsKeyWithoutItsCertificate",
            "[server]\nweb-port = 9100\ntls-key = /k\n[instrument a]\naddress = h\n"
            "credential = c\nserve-port = 81\n",
            { "ostreld.conf:3: tls-key needs tls-certificate, its certificate" } },
        BadFile { "ATlsCertificateWithoutAWebPortAndARelativeKey",
            "[server]\ntls-certificate = /c\ntls-key = k\n[instrument a]\naddress = h\n"
            "credential = c\nserve-port = 81\n",
            { "ostreld.conf:2: tls-certificate needs web-port: only the web port speaks TLS",
                "ostreld.conf:3: tls-key takes an absolute path (starting with /), not \"k\"" } },
        BadFile { "ATlsCertificateWithoutItsKey",
            "[server]\nweb-port = 9100\ntls-certificate = /c\n[instrument a]\naddress = h\n"
            "credential = c\nserve-port = 81\n",
            { "ostreld.conf:3: tls-certificate needs tls-key, its private key" } },
        BadFile { "BadListenAddressesAndALineOfNoForm",
            "[server]\nlisten = 127.0.0.1, localhost\n[server]\nlisten = ::1, ::1\n"
            "idle-timeout = -1s\n[instrument a]\naddress = h\ncredential = c\n"
            "serve-port = 81\nno equals sign\n",
            { "ostreld.conf:2: listen takes numeric IPv4 or IPv6 addresses separated by "
              "commas, not \"127.0.0.1, localhost\"",
                "ostreld.conf:3: [server] is given twice",
                "ostreld.conf:4: listen takes each address once, not \"::1, ::1\"",
                "ostreld.conf:5: idle-timeout takes a time such as 250ms, 90s, 15m, 8h or 2.5 "
                "(seconds), above 0 and at most a day, not \"-1s\"",
                "ostreld.conf:10: is neither \"key = value\" nor a [section]" } },
        BadFile { "BytesThatAreNoTextAndControlCharacters",
            "[server]\nusers = /a\xff\n[instrument a]\naddress = h\ncredential = c\n"
            "serve-port = 81\nuser = a\x1b[2Jb\n",
            { "ostreld.conf:2: is not UTF-8 text", "ostreld.conf:7: holds a control character" } }),
    [](const auto& info) { return std::string(info.param.name); });

// The units are ms, s, m and h, and a bare number is seconds, so "2.5" is 2500 ms. The result is
// an optional; an unexpected refusal fails the comparison and nothing is dereferenced.
TEST(ServerConfig, TakesTimesAsTheCommandLineDoesAndMilliseconds)
{
    EXPECT_EQ(parseConfigTime("100ms"), 100ms);
    EXPECT_EQ(parseConfigTime("90s"), 90s);
    EXPECT_EQ(parseConfigTime("15m"), 15min);
    EXPECT_EQ(parseConfigTime("8h"), 8h);
    EXPECT_EQ(parseConfigTime("2.5"), 2500ms);
    // A whole day is still accepted, so the upper bound is inclusive; "25h" in the list below is
    // refused.
    EXPECT_EQ(parseConfigTime("24h"), 24h);
    // Refused are a missing number, zero, a tenth of a millisecond ("0.0001"), signs, inner spaces
    // and unknown units. Exponents, hex, "inf" and "nan" are here because general number parsers
    // such as strtod take them.
    for (const char* bad : { "", "ms", "0", "0.0001", "25h", "-1", "+1", "1e3", "inf", "nan", "1 s",
             "1d", "0x10", "1.2.3" })
        EXPECT_FALSE(parseConfigTime(QString::fromLatin1(bad))) << bad;
}

// These errors carry the path but no line number, as there is no text yet to point into.
TEST(ServerConfig, AFileThatCannotBeReadIsOneErrorNamingIt)
{
    // Removes itself with its contents at the end of the test, also after a failed assertion.
    QTemporaryDir dir;
    const QString missing = dir.filePath("none.conf");
    EXPECT_EQ(loadServerConfig(missing).errors,
        QStringList({ missing + ": cannot be read: No such file or directory" }));
    // The directory exists, so this reaches a different refusal from the missing file above.
    EXPECT_EQ(loadServerConfig(dir.path()).errors,
        QStringList({ dir.path() + ": is not a regular file" }));
    // The content is valid apart from its length: the good section ends in a newline, so the
    // filler is one long comment line. Together they are 1 MiB plus the length of that section,
    // and only the size is left to complain about.
    const QString big = dir.filePath("big.conf");
    QFile out(big);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(lab + QByteArray(1024 * 1024, '#'));
    // QFile buffers its writes; closing puts all bytes on disk before the loader looks at the
    // size.
    out.close();
    EXPECT_EQ(loadServerConfig(big).errors, QStringList({ big + ": is larger than 1 MiB" }));
}

} // namespace
