#pragma once

#include "core/http_client.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace pelican::test {

/// Loopback WebSocket server on 127.0.0.1 and a free port, on the test's event loop.
/// Connections are numbered in the order they were accepted; -1 means the latest.
class FakeWsServer : public QObject {
    Q_OBJECT
public:
    explicit FakeWsServer(QObject* parent = nullptr);
    ~FakeWsServer() override;

    quint16 port() const;
    /// "ws://127.0.0.1:<port>" followed by `pathAndQuery`.
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;

    /// Stops (or resumes) accepting connections: a client then waits for its handshake.
    void setAccepting(bool accepting);
    /// Takes a connected socket whose upgrade request is not read yet (a front that shares one
    /// port between HTTP and WebSocket); it becomes a numbered connection once upgraded.
    void adopt(QTcpSocket* socket);

    int connectionCount() const { return int(m_connections.size()); }
    bool isConnected(int connection = -1) const;
    /// The upgrade request's address and header lines.
    QUrl requestUrl(int connection = -1) const;
    HttpHeaders requestHeaders(int connection = -1) const;
    QByteArray requestHeader(QByteArrayView name, int connection = -1) const;

    /// Text frames received from every client, in order of arrival.
    const QStringList& received() const { return m_received; }

    void sendText(const QString& text, int connection = -1);
    /// Sends a close frame with `code` and `reason`.
    void close(int code, const QString& reason, int connection = -1);
    /// Drops the TCP connection without a close frame.
    void drop(int connection = -1);
    /// Close code and reason a client sent (valid once that client disconnected).
    int clientCloseCode(int connection = -1) const;
    QString clientCloseReason(int connection = -1) const;

Q_SIGNALS:
    /// A connection finished its handshake.
    void connectionOpened(int connection);
    /// A text frame arrived (after `received()` has it).
    void textReceived(int connection, const QString& text);
    /// A connection ended, whichever side ended it.
    void connectionClosed(int connection);

private:
    struct Connection {
        QPointer<QWebSocket> socket;
        QUrl url;
        HttpHeaders headers;
        bool connected = true;
        int closeCode = 0;
        QString closeReason;
    };
    const Connection& at(int connection) const;
    Connection& at(int connection);
    void onNewConnection();

    QWebSocketServer* m_server = nullptr;
    std::vector<std::unique_ptr<Connection>> m_connections;
    QStringList m_received;
};

} // namespace pelican::test
