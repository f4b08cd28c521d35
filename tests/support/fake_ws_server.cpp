#include "support/fake_ws_server.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <stdexcept>

namespace pelican::test {

FakeWsServer::FakeWsServer(QObject* parent)
    : QObject(parent)
    , m_server(new QWebSocketServer(QStringLiteral("fake"), QWebSocketServer::NonSecureMode, this))
{
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("fake WebSocket server could not listen");
    connect(m_server, &QWebSocketServer::newConnection, this, &FakeWsServer::onNewConnection);
}

FakeWsServer::~FakeWsServer()
{
    for (auto& c : m_connections) {
        if (c->socket) {
            disconnect(c->socket, nullptr, this, nullptr);
            c->socket->abort();
            delete c->socket;
        }
    }
}

quint16 FakeWsServer::port() const { return m_server->serverPort(); }

QUrl FakeWsServer::url(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port()) + pathAndQuery);
}

void FakeWsServer::setAccepting(bool accepting)
{
    if (accepting)
        m_server->resumeAccepting();
    else
        m_server->pauseAccepting();
}

void FakeWsServer::adopt(QTcpSocket* socket) { m_server->handleConnection(socket); }

void FakeWsServer::onNewConnection()
{
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        const int index = int(m_connections.size());
        socket->setParent(this);
        auto c = std::make_unique<Connection>();
        Connection* raw = c.get();
        c->socket = socket;
        const QNetworkRequest request = socket->request();
        c->url = request.url();
        for (const QByteArray& name : request.rawHeaderList())
            c->headers.append({ name, request.rawHeader(name) });
        connect(socket, &QWebSocket::textMessageReceived, this, [this, index](const QString& text) {
            m_received.append(text);
            Q_EMIT textReceived(index, text);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, raw, socket, index] {
            raw->connected = false;
            raw->closeCode = int(socket->closeCode());
            raw->closeReason = socket->closeReason();
            Q_EMIT connectionClosed(index);
        });
        m_connections.push_back(std::move(c));
        Q_EMIT connectionOpened(index);
    }
}

const FakeWsServer::Connection& FakeWsServer::at(int connection) const
{
    const int index = connection < 0 ? int(m_connections.size()) - 1 : connection;
    if (index < 0 || index >= int(m_connections.size()))
        throw std::out_of_range("no such WebSocket connection");
    return *m_connections[size_t(index)];
}

FakeWsServer::Connection& FakeWsServer::at(int connection)
{
    return const_cast<Connection&>(std::as_const(*this).at(connection));
}

bool FakeWsServer::isConnected(int connection) const { return at(connection).connected; }

QUrl FakeWsServer::requestUrl(int connection) const { return at(connection).url; }

HttpHeaders FakeWsServer::requestHeaders(int connection) const { return at(connection).headers; }

QByteArray FakeWsServer::requestHeader(QByteArrayView name, int connection) const
{
    for (const auto& [key, value] : at(connection).headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

void FakeWsServer::sendText(const QString& text, int connection)
{
    if (auto& c = at(connection); c.socket)
        c.socket->sendTextMessage(text);
}

void FakeWsServer::close(int code, const QString& reason, int connection)
{
    if (auto& c = at(connection); c.socket)
        c.socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

void FakeWsServer::drop(int connection)
{
    if (auto& c = at(connection); c.socket)
        c.socket->abort();
}

int FakeWsServer::clientCloseCode(int connection) const { return at(connection).closeCode; }

QString FakeWsServer::clientCloseReason(int connection) const { return at(connection).closeReason; }

} // namespace pelican::test
