#include "support/fake_tls_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <stdexcept>

namespace pelican::test {

namespace {

// A P-256 key and a certificate for 127.0.0.1 valid until 2126; they protect nothing.
constexpr char kCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBkDCCATagAwIBAgIUbYt1X7r7UsdxfS5UAI8z+kINKWgwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNTA4MzI1MVoYDzIxMjYxMTIx
MDgzMjUxWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAQjlF/KxExyI1UKJJhLbOLcebjSr6ZaEfpAaaKpZv+D9j1F/yDh7WBN
7o0oZiMfVhucQyCiG+y7R4w0zoPJCxcUo2QwYjAdBgNVHQ4EFgQUNp9N+s6GPtlK
t0kMTert/5N6ytEwHwYDVR0jBBgwFoAUNp9N+s6GPtlKt0kMTert/5N6ytEwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0gAMEUC
IHc2fYJuAZ0/VkMAPHgIb8E8s/+XfBTWvApF+J+J2ySGAiEApg8o5X0de97d8wYR
y65XeETNwtF6rFmSCacMUSRQ9Tk=
-----END CERTIFICATE-----
)";
constexpr char kPrivateKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgXs4ZHZ3N4bHsMu1b
iJU/kzFGFrx64JmM79f/36ti6R2hRANCAAQjlF/KxExyI1UKJJhLbOLcebjSr6Za
EfpAaaKpZv+D9j1F/yDh7WBN7o0oZiMfVhucQyCiG+y7R4w0zoPJCxcU
-----END PRIVATE KEY-----
)";

} // namespace

FakeTlsServer::FakeTlsServer(QObject* parent)
    : QObject(parent)
    , m_server(new QSslServer(this))
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(QByteArray(kCertificate), QSsl::Pem));
    config.setPrivateKey(QSslKey(QByteArray(kPrivateKey), QSsl::Ec, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(config);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeTlsServer::onConnection);
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("FakeTlsServer could not listen");
}

FakeTlsServer::~FakeTlsServer() = default;

quint16 FakeTlsServer::port() const { return m_server->serverPort(); }

QUrl FakeTlsServer::url(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

void FakeTlsServer::trustOn(QNetworkAccessManager& manager)
{
    connect(&manager, &QNetworkAccessManager::sslErrors, this,
        [](QNetworkReply* reply, const QList<QSslError>&) { reply->ignoreSslErrors(); });
}

void FakeTlsServer::onConnection()
{
    while (auto* socket = qobject_cast<QSslSocket*>(m_server->nextPendingConnection())) {
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n"))
                return;
            buffer->clear();
            ++m_requests;
            socket->write(m_answer);
            socket->disconnectFromHost();
        });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    }
}

} // namespace pelican::test
