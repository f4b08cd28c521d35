#include "core/network/qt_network.h"
#include "core/network_module.h"
#include "core/program_module.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace pelican {

namespace {

/// "PELICAN_TEST_CA_FILE" names PEM certificates trusted besides the system's: the loopback
/// stand-in servers (scripts/stand-in) sign with a certificate made for each run.
void trustTestCertificates()
{
    const QString path = qEnvironmentVariable("PELICAN_TEST_CA_FILE");
    if (path.isEmpty())
        return;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem);
    if (certificates.isEmpty()) {
        qWarning("PELICAN_TEST_CA_FILE holds no certificate: nothing more is trusted");
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(config);
}

} // namespace

void registerQtNetwork()
{
    NetworkImplementation implementation;
    implementation.makeHttpEngine = makeQtHttpEngine;
    implementation.makeWsSocket = makeQtWsSocket;
    registerNetworkImplementation(implementation);
}

} // namespace pelican

// The app loads the module at its first exchange, before any connection is made.
PELICAN_MODULE_ENTRY void pelican_net_register()
{
    pelican::trustTestCertificates();
    pelican::registerQtNetwork();
}
