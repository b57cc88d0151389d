/*
 * Turns a certificate file and a key file into a TLS server context, or into a refusal that says
 * which file is at fault and why. loadWebTls reads the certificate and its chain, then the key,
 * checks that the two belong together, and only then builds the context. Every failure returns
 * early with a null context. OpenSSL reports its errors through a queue per thread, so the helpers
 * empty it before returning.
 */
#include "server/WebTls.h"

#include "link/PercentEncode.h"
#include "server/Secrets.h"

#include <QFile>

#include <boost/asio/ssl/context.hpp>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <ctime>
#include <sys/stat.h>
#include <vector>

namespace {

// Bounds the memory a wrong path can take.
constexpr qint64 MostCertificateBytes = 1024 * 1024;

// These deleters let each early return free whatever was read so far.
struct FreeBio
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct FreeX509
{
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FreeKey
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Bio = std::unique_ptr<BIO, FreeBio>;
using Certificate = std::unique_ptr<X509, FreeX509>;
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;

// Never a prompt on the terminal for a passphrase: a service has no one to ask.
int noPassphrase(char*, int, int, void*) { return 0; }

// The library's reason for its last error, taken off its queue.
QString reason()
{
    // A code without a known text is shown as its number. Clearing the queue here means a second
    // call would no longer find the error.
    const unsigned long code = ERR_peek_last_error();
    const char* text = ERR_reason_error_string(code);
    ERR_clear_error();
    return text ? QString::fromLatin1(text) : QStringLiteral("error %1").arg(code);
}

WebTls refuse(const QString& what, const QString& why)
{
    // reason() is evaluated as an argument, before this runs, so its text is already taken when
    // the queue is emptied.
    ERR_clear_error();
    return { nullptr, {}, QStringLiteral("%1 %2").arg(what, why) };
}

QString endOf(const X509* certificate)
{
    // The broken-down time is in UTC, which is why the format can name that zone outright.
    std::tm end {};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &end) != 1)
        return QStringLiteral("an unreadable date");
    char text[32] {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &end);
    return QString::fromLatin1(text);
}

} // namespace

WebTls loadWebTls(const QString& certificateFile, const QString& keyFile)
{
    // An error left by earlier work on this thread must not be mistaken for one of this load.
    ERR_clear_error();
    const QString certificateWhat = QStringLiteral("certificate file %1").arg(certificateFile);
    // Looked at before opening, as opening a FIFO to read can block until a writer comes. When
    // stat itself fails, the open below fails or succeeds on its own and gives the reason.
    struct stat status
    {
    };
    // The certificate is no secret: a link to it (as certbot's live folder has) is followed.
    if (::stat(QFile::encodeName(certificateFile).constData(), &status) == 0
        && !S_ISREG(status.st_mode))
        return refuse(certificateWhat, QStringLiteral("is not a regular file"));
    QFile file(certificateFile);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(
            certificateWhat, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    // One byte over the limit is asked for, so a file of exactly 1 MiB passes and a larger one
    // shows itself without being read whole.
    const QByteArray pem = file.read(MostCertificateBytes + 1);
    if (pem.size() > MostCertificateBytes)
        return refuse(certificateWhat, QStringLiteral("is larger than 1 MiB"));

    // The BIO reads pem's bytes in place, so pem must stay alive and unchanged until the chain is
    // read.
    const Bio certificates(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    const Certificate leaf(
        PEM_read_bio_X509_AUX(certificates.get(), nullptr, noPassphrase, nullptr));
    if (!leaf)
        return refuse(certificateWhat,
            QStringLiteral("holds no PEM certificate, a block that begins \"-----BEGIN "
                           "CERTIFICATE-----\" (%1)")
                .arg(reason()));
    std::vector<Certificate> chain;
    // Reads on from where the first certificate ended. The reader returns null both at the end of
    // the data and at a damaged block; only the "no start line" error means the end, so a broken
    // chain is refused rather than served cut short.
    for (;;) {
        Certificate next(PEM_read_bio_X509(certificates.get(), nullptr, noPassphrase, nullptr));
        if (!next) {
            const unsigned long code = ERR_peek_last_error();
            if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
                ERR_clear_error(); // the end of the file
                break;
            }
            return refuse(certificateWhat,
                QStringLiteral("holds a certificate after the first that cannot be read (%1)")
                    .arg(reason()));
        }
        chain.push_back(std::move(next));
    }

    SecretOutcome keyText = readKeyFile(keyFile);
    if (!keyText.secret)
        return { nullptr, {}, keyText.refusal };
    const QString keyWhat = QStringLiteral("key file %1").arg(keyFile);
    // Tested before the text is wiped below. The word appears both in a "BEGIN ENCRYPTED PRIVATE
    // KEY" line and in the "Proc-Type: 4,ENCRYPTED" header of the older form.
    const bool encrypted = keyText.secret->contains("ENCRYPTED");
    Key key;
    {
        // The inner scope ends this BIO before the wipe, since it points into the secret's own
        // bytes.
        const Bio keyBio(BIO_new_mem_buf(keyText.secret->constData(), int(keyText.secret->size())));
        key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, noPassphrase, nullptr));
    }
    wipeBytes(*keyText.secret);
    // Comes before the test for a missing key, so an encrypted one gets this advice and not the
    // parser's error.
    if (encrypted)
        return refuse(keyWhat,
            QStringLiteral("is encrypted, and ostreld asks no one for a passphrase: store the "
                           "key unencrypted, readable by ostreld's user alone"));
    if (!key)
        return refuse(keyWhat, QStringLiteral("holds no PEM private key (%1)").arg(reason()));
    // Compares the public halves, so a renewed certificate paired with an old key is caught here,
    // with both files named.
    if (X509_check_private_key(leaf.get(), key.get()) != 1)
        return refuse(
            keyWhat, QStringLiteral("does not match the certificate of %1").arg(certificateFile));

    auto context
        = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    SSL_CTX* handle = context->native_handle();
    SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION);
    SSL_CTX_set_options(handle, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // The library's checks of the key's strength (its security level) apply here.
    if (SSL_CTX_use_certificate(handle, leaf.get()) != 1)
        return refuse(certificateWhat, QStringLiteral("cannot be served (%1)").arg(reason()));
    // Added in file order, which is the order they are sent in. add1 takes a reference of its own,
    // so the chain vector still frees its certificates.
    for (const Certificate& link : chain)
        if (SSL_CTX_add1_chain_cert(handle, link.get()) != 1)
            return refuse(certificateWhat,
                QStringLiteral("has a chain certificate that cannot be served (%1)").arg(reason()));
    if (SSL_CTX_use_PrivateKey(handle, key.get()) != 1 || SSL_CTX_check_private_key(handle) != 1)
        return refuse(keyWhat, QStringLiteral("cannot be served (%1)").arg(reason()));
    return { std::move(context), endOf(leaf.get()), {} };
}
