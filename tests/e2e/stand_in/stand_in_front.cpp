/*
 * Puts one TLS port in front of two plain test servers. A connection's request head is peeked at
 * to choose its way: WebSocket upgrades are handed to the WebSocket server, and other requests are
 * relayed byte by byte to the local HTTP port. A second listener acts as a proxy: it takes a
 * CONNECT in the clear, starts TLS on the same socket and then joins the same routing. The work is
 * driven by socket signals, so each step has to cope with data that arrives in pieces.
 */
#include "stand_in/stand_in_front.h"

#include "support/fake_ws_server.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <stdexcept>

namespace pelican::test {

namespace {

// Compares in lower case, line by line; trimming removes the '\r' that splitting at '\n' leaves
// behind.
bool isUpgrade(const QByteArray& head)
{
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray lower = line.trimmed().toLower();
        if (lower.startsWith("upgrade:") && lower.contains("websocket"))
            return true;
    }
    return false;
}

/// Hands out its connections as `QSslSocket`s that start in the clear.
class ProxyServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    // The default implementation creates a plain `QTcpSocket`, which cannot switch to TLS later
    // and would fail the cast in `onProxyConnection`. A socket must be queued here for
    // `nextPendingConnection` to return it.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

} // namespace

StandInFront::StandInFront(QByteArray certificatePem, QByteArray privateKeyPem, quint16 httpPort,
    FakeWsServer& ws, quint16 port, QObject* parent)
    : QObject(parent)
    , m_config(QSslConfiguration::defaultConfiguration())
    , m_server(new QSslServer(this))
    , m_proxy(new ProxyServer(this))
    , m_httpPort(httpPort)
    , m_ws(ws)
{
    m_config.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
    // The key is read as an elliptic curve key, so the PEM passed in must hold one.
    m_config.setPrivateKey(QSslKey(privateKeyPem, QSsl::Ec, QSsl::Pem));
    m_config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(m_config);
    // `QSslServer` queues a socket after its TLS handshake, and this signal follows the queueing;
    // `newConnection` could come too early. The proxy has no handshake at this point, so
    // `newConnection` suits it.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &StandInFront::onConnection);
    connect(m_proxy, &QTcpServer::newConnection, this, &StandInFront::onProxyConnection);
    // The proxy listens on port 0, which lets the system choose; `proxyPort` reports the result.
    if (!m_server->listen(QHostAddress::LocalHost, port) || !m_proxy->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("stand-in front could not listen: " + m_server->errorString().toStdString());
}

StandInFront::~StandInFront() = default;

quint16 StandInFront::port() const { return m_server->serverPort(); }

quint16 StandInFront::proxyPort() const { return m_proxy->serverPort(); }

// Returns the head without its closing blank line, or none while it is incomplete; callers then
// return and are called again on the next `readyRead`. The bytes stay in the socket. A head that
// fills the limit without ending aborts the connection.
std::optional<QByteArray> StandInFront::requestHead(QSslSocket* socket)
{
    const QByteArray bytes = socket->peek(kMaxHeadBytes);
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0) {
        if (bytes.size() >= kMaxHeadBytes)
            socket->abort();
        return std::nullopt;
    }
    // Complete: this connection's bytes are no longer the front's to wait for.
    disconnect(socket, &QIODevice::readyRead, this, nullptr);
    return bytes.left(end);
}

void StandInFront::onProxyConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (auto* socket = qobject_cast<QSslSocket*>(m_proxy->nextPendingConnection())) {
        socket->setParent(this);
        connect(socket, &QIODevice::readyRead, this, [this, socket] { tunnel(socket); });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// "CONNECT host:port" in the clear, then TLS with the front's certificate on the same socket.
void StandInFront::tunnel(QSslSocket* socket)
{
    const std::optional<QByteArray> head = requestHead(socket);
    if (!head)
        return;
    // Removes the head and its four-byte blank line, so that the TLS handshake begins at the next
    // byte. The host named in the CONNECT is not looked at: every tunnel ends at this front.
    socket->read(head->size() + 4);
    if (!head->startsWith("CONNECT ")) {
        socket->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    // Has to be written before encryption starts, as the client expects this answer in the clear.
    socket->write("HTTP/1.1 200 Connection established\r\n\r\n");
    socket->setSslConfiguration(m_config);
    // `requestHead` has dropped the earlier `readyRead` connection, so routing is attached again
    // once the socket is encrypted. Data that is already decrypted may bring no further signal,
    // hence the direct call.
    connect(socket, &QSslSocket::encrypted, this, [this, socket] {
        connect(socket, &QIODevice::readyRead, this, [this, socket] { route(socket); });
        if (socket->bytesAvailable() > 0)
            route(socket);
    });
    socket->startServerEncryption();
}

void StandInFront::onConnection()
{
    while (auto* socket = qobject_cast<QSslSocket*>(m_server->nextPendingConnection())) {
        socket->setParent(this);
        connect(socket, &QIODevice::readyRead, this, [this, socket] { route(socket); });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            route(socket);
    }
}

void StandInFront::route(QSslSocket* socket)
{
    // Peeked, not read: whoever takes the connection reads the request itself.
    const std::optional<QByteArray> head = requestHead(socket);
    if (!head)
        return;
    if (isUpgrade(*head)) {
        // The socket changes hands here, so the front's own deletion on disconnect must no longer
        // apply.
        disconnect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        m_ws.adopt(socket);
        return;
    }
    relay(socket);
}

// The back connection is a child of the client socket and is destroyed with it.
void StandInFront::relay(QSslSocket* socket)
{
    auto* back = new QTcpSocket(socket);
    connect(back, &QAbstractSocket::connected, socket, [socket, back] { back->write(socket->readAll()); });
    // Until the back connection is up, client bytes wait in the socket's buffer; the `connected`
    // handler then sends them together with the peeked head.
    connect(socket, &QIODevice::readyRead, back, [socket, back] {
        if (back->state() == QAbstractSocket::ConnectedState && socket->isOpen())
            back->write(socket->readAll());
    });
    connect(back, &QIODevice::readyRead, socket, [socket, back] { socket->write(back->readAll()); });
    // The HTTP server closes after each answer: the client's connection ends with it, its last
    // bytes written first.
    connect(back, &QAbstractSocket::disconnected, socket, [socket, back] {
        if (back->isOpen())
            socket->write(back->readAll());
        socket->disconnectFromHost();
    });
    // A close by the server is the normal end and is handled above. If the connection cannot be
    // made, the client is aborted instead of being left to wait.
    connect(back, &QAbstractSocket::errorOccurred, socket, [socket, back](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError && back->state() != QAbstractSocket::ConnectedState)
            socket->abort();
    });
    // When the client leaves first, the request to the HTTP server is dropped as well.
    connect(socket, &QAbstractSocket::disconnected, back, [back] { back->abort(); });
    back->connectToHost(QHostAddress::LocalHost, m_httpPort);
}

} // namespace pelican::test
