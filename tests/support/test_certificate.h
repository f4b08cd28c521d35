#pragma once

#include <QByteArray>
#include <QStringList>

namespace pelican::test {

/// A self-signed certificate for 127.0.0.1 and localhost with its key, made once per process.
struct TestCertificate {
    QByteArray certificatePem;
    QByteArray privateKeyPem;

    static const TestCertificate& shared();
    /// A new certificate for 127.0.0.1, localhost and `hostNames` (a stand-in of named servers).
    static TestCertificate forHosts(const QStringList& hostNames);
    /// Adds the certificate to the CAs of Qt's default TLS configuration (idempotent), so that
    /// clients trust the loopback HTTPS fakes and nothing else changes.
    static void trustInQt();
    /// The same for this certificate.
    void trustThisInQt() const;
};

} // namespace pelican::test
