#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

// ostreld's configuration file, edited by hand by the lab's administrator:
//
//     # A comment: a line whose first non-blank character is '#' or ';'.
//     [server]
//     listen = 127.0.0.1, ::1
//     users = /etc/ostrel/users
//     max-age = 100ms
//
//     [instrument lab1]
//     address = 192.168.1.50
//     password-file = /etc/ostrel/lab1.password
//     serve-port = 8081
//
// One `key = value` a line, blanks around both dropped; no comment after a value (a path may
// hold '#'). Keys are lower case. Every key, section and value is checked; an unknown one, a
// key or section given twice, a missing required key: each is an error, and every error in
// the file is reported, as "<file>:<line>: <problem>". A file with any error gives no
// configuration at all.
//
// [server], optional, every key optional:
//   listen                   numeric IPv4 or IPv6 addresses, separated by commas
//                            (default 127.0.0.1, ::1: loopback only)
//   users                    the users file (default /etc/ostrel/users)
//   audit-file               a file the audit lines are added to as well (default none:
//                            the log only), one line each, written whole
//   max-clients              connections in all (default 200)
//   max-clients-per-address  connections from one address (default 20)
//   max-header-bytes         a request's head (default 8192, from 1024 to 65536)
//   max-requests-per-second  from one client (default 50)
//   idle-timeout             a connection that has not sent its whole request within
//                            this time is closed (default 5s: a request is one short line)
//   login-expiry             a login idle this long is forgotten (default 15m)
//   max-age                  how old a served channel page or reading may be (default 100ms)
//   control-idle             exclusive control ends after this idle time (default 60s)
//   web-port                 the port of the server's web pages (/metrics) on the listen
//                            addresses (default none: no web port); not a serve-port
//   metrics-login            on or off (default on): /metrics asks for a login (HTTP Basic)
//                            of any user of the users file
//   tls-certificate          the web port's certificate (PEM, the server's first, then any
//                            chain), and
//   tls-key                  its private key (PEM, unencrypted; a file only ostreld's user
//                            can read): both or neither, and only with web-port; with them
//                            the web port speaks HTTPS only (default none: plain HTTP)
// Times as "250ms", "90s", "15m", "8h" or "2.5" (seconds), above 0 and at most a day.
//
// [instrument NAME], at least one; NAME of letters, digits, '-' and '_', at most 32:
//   address            the instrument's host name or numeric address (required)
//   port               its web port (default 80)
//   user               the user it logs in as (default User)
//   password-file      a file only ostreld's user can read holding the password, or
//   credential         the name of a systemd credential (LoadCredential=) holding it:
//                      exactly one of the two
//   serve-port         the port ostreld serves this instrument on (required; one per
//                      instrument)
//   exclusive-control  on or off (default off): one control user holds the panel at a time
//   record-dir         the folder its recordings go to (default none: it is never recorded)
//   record             on or off (default off): record it from the start (needs record-dir)

struct ServerLimits
{
    int maxClients = 200;
    int maxClientsPerAddress = 20;
    int maxHeaderBytes = 8192;
    int maxRequestsPerSecond = 50;
    std::chrono::milliseconds idleTimeout { 5'000 };
    std::chrono::milliseconds loginExpiry { 15 * 60'000 };
    std::chrono::milliseconds maxAge { 100 };
    std::chrono::milliseconds controlIdle { 60'000 };

    bool operator==(const ServerLimits&) const = default;
};

struct InstrumentConfig
{
    QString name;
    QString address;
    int port = 80;
    QString user = QStringLiteral("User");
    // Exactly one of the two is set.
    QString passwordFile;
    QString credential;
    int servePort = 0;
    bool exclusiveControl = false;
    QString recordDir; // empty: no recordings
    int recordDirLine = 0; // the file's line that gave it
    bool record = false;
};

struct ServerConfig
{
    QString path;
    QStringList listen { QStringLiteral("127.0.0.1"), QStringLiteral("::1") };
    QString usersFile = QStringLiteral("/etc/ostrel/users");
    QString auditFile; // empty: the audit lines go to the log only
    ServerLimits limits;
    std::optional<int> webPort; // none: no web port
    bool metricsLogin = true;
    // Both or neither: the web port speaks HTTPS with them.
    QString tlsCertificate;
    QString tlsKey;
    std::vector<InstrumentConfig> instruments;
};

inline const QString DefaultConfigPath = QStringLiteral("/etc/ostrel/ostreld.conf");

// The configuration, or every error in it (then no configuration).
struct ConfigOutcome
{
    std::optional<ServerConfig> config;
    QStringList errors;
};

// `text` as the file named `path` (the name the errors give).
ConfigOutcome parseServerConfig(const QByteArray& text, const QString& path);
// Reads the file first: one that cannot be read, is no regular file or is over 1 MiB is an
// error of its own ("<file>: <why>").
ConfigOutcome loadServerConfig(const QString& path);

// A time as the file takes it, in milliseconds; nullopt for anything else. Exposed for the
// tests and the later parts that take the same forms.
std::optional<std::chrono::milliseconds> parseConfigTime(const QString& text);
