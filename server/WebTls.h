#pragma once

#include <QString>

#include <memory>

namespace boost::asio::ssl {
class context;
}

// The web port's TLS: its certificate and private key, read and checked, in a server context
// of TLS 1.2 and later with the library's default ciphers, no compression and no
// renegotiation. The certificate file holds the server's certificate first and then any
// chain (as certbot's fullchain.pem does); the key file is checked as a password file is
// (regular, not a link, the service's own, mode 0600 or 0400) and must not be encrypted: the
// server asks no one for a passphrase.
struct WebTls
{
    std::shared_ptr<boost::asio::ssl::context> context; // none when refused
    QString validUntil; // the certificate's end, as "2026-01-31 12:00:00 UTC"
    // Why there is none, naming the file: "certificate file <path> <why>", "key file <path>
    // <why>".
    QString refusal;
};

WebTls loadWebTls(const QString& certificateFile, const QString& keyFile);
