/*
 * Builds self-signed P-256 certificates in memory with OpenSSL and returns them with their keys as
 * PEM text. Both factories go through `make`: `shared` keeps one result for the life of the
 * process, while `forHosts` makes a new one per call and numbers it from a process-wide counter.
 * The trust methods add a certificate to Qt's default TLS configuration. That configuration is
 * read by connections made afterwards, so trust has to be set before a client connects.
 */
#include "support/test_certificate.h"

#include <QSslCertificate>
#include <QSslConfiguration>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace pelican::test {

namespace {

// `unique_ptr` skips its deleter for null, so a failed OpenSSL constructor needs no special care
// here. The lambda captures nothing, so the pointer carries no extra state.
template<typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

void addExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are the same certificate, because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("test certificate extension");
    // -1 appends at the end. The certificate takes a copy, so `ext` still has to be freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

QByteArray pemOf(BIO* bio)
{
    // The BIO lends its buffer and goes on owning it. The returned array is a copy, so it outlives
    // the BIO.
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(bio, &mem);
    return QByteArray(mem->data, qsizetype(mem->length));
}

// Each certificate is its own authority: certificates made in one process differ in name and
// serial, so a store that trusts several finds the right issuer.
TestCertificate make(const QStringList& hostNames, const char* commonName, long serial)
{
    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
    Owned<X509, X509_free> cert(X509_new());
    if (!key || !cert)
        throw std::runtime_error("test certificate");
    // The field counts from zero: 2 means X.509 version 3, the version that may carry extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365 * 20);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // An issuer equal to the subject marks the certificate as self-issued. The name is copied, so
    // its CN has to be in place by now.
    X509_set_issuer_name(cert.get(), name);
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    QByteArray names = "IP:127.0.0.1,DNS:localhost";
    for (const QString& host : hostNames)
        names += ",DNS:" + host.toLatin1();
    addExtension(cert.get(), NID_subject_alt_name, names.constData());
    // Signing comes last because the signature covers every field set above.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("test certificate signature");

    TestCertificate out;
    Owned<BIO, BIO_free_all> certBio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(certBio.get(), cert.get());
    out.certificatePem = pemOf(certBio.get());
    Owned<BIO, BIO_free_all> keyBio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    out.privateKeyPem = pemOf(keyBio.get());
    return out;
}

} // namespace

const TestCertificate& TestCertificate::shared()
{
    static const TestCertificate certificate = make({}, "127.0.0.1", 1);
    return certificate;
}

TestCertificate TestCertificate::forHosts(const QStringList& hostNames)
{
    static std::atomic<long> made { 0 };
    // Serial 1 belongs to `shared`, so the first call here gets 2.
    const long n = ++made + 1;
    const QByteArray name = "loopback stand-in " + QByteArray::number(qint64(n));
    return make(hostNames, name.constData(), n);
}

void TestCertificate::trustThisInQt() const
{
    auto config = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> mine = QSslCertificate::fromData(certificatePem, QSsl::Pem);
    if (config.caCertificates().contains(mine.value(0)))
        return;
    config.addCaCertificates(mine);
    QSslConfiguration::setDefaultConfiguration(config);
}

void TestCertificate::trustInQt()
{
    static const bool done = [] {
        shared().trustThisInQt();
        return true;
    }();
    (void)done;
}

} // namespace pelican::test
