#pragma once

#include <QByteArray>

namespace pelican::test {

/// A self-signed certificate for 127.0.0.1 and localhost with its key, made once per process.
struct TestCertificate {
    QByteArray certificatePem;
    QByteArray privateKeyPem;

    static const TestCertificate& shared();
    /// Adds the certificate to the CAs of Qt's default TLS configuration (idempotent), so that
    /// clients trust the loopback HTTPS fakes and nothing else changes.
    static void trustInQt();
};

} // namespace pelican::test
