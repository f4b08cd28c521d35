#pragma once

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>

#include <optional>

class QSslServer;
class QSslSocket;
class QTcpServer;

namespace pelican::test {

class FakeWsServer;

/// The one TLS address of the stand-in. A server's HTTP calls and its WebSocket share an
/// address (the IM base serves both), so the front reads each connection's request head and
/// hands an upgrade to the WebSocket server and relays everything else, decrypted, to the HTTP
/// server on its own loopback port. A second port is an HTTP proxy that tunnels every CONNECT
/// into the same front, whatever host it names: a client built for the real servers reaches the
/// stand-in through it (an application proxy) once it trusts a certificate for their names.
class StandInFront : public QObject {
    Q_OBJECT
public:
    /// Listens on 127.0.0.1 and `port` (0: any free port) with the certificate and key (PEM).
    /// Throws `std::runtime_error` when it cannot listen.
    StandInFront(QByteArray certificatePem, QByteArray privateKeyPem, quint16 httpPort,
        FakeWsServer& ws, quint16 port = 0, QObject* parent = nullptr);
    ~StandInFront() override;

    quint16 port() const;
    /// The HTTP proxy's port on 127.0.0.1.
    quint16 proxyPort() const;

    /// Largest request head read before routing; a longer one is dropped.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

private:
    /// The request head without its blank line once it is complete, peeked; none before (or
    /// never, for a head past `kMaxHeadBytes`, whose connection is dropped).
    std::optional<QByteArray> requestHead(QSslSocket* socket);
    void onConnection();
    void onProxyConnection();
    void tunnel(QSslSocket* socket);
    void route(QSslSocket* socket);
    void relay(QSslSocket* socket);

    QSslConfiguration m_config;
    QSslServer* m_server;
    QTcpServer* m_proxy;
    quint16 m_httpPort;
    FakeWsServer& m_ws;
};

} // namespace pelican::test
