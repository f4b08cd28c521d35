/*
 * Wraps one QWebSocket as a `WsSocket`. Calls pass straight down to the Qt socket, and its signals
 * are relayed up as the interface's own. `open` starts the handshake, whose outcome arrives later
 * as `connected` or `failed`. No state is kept besides the Qt socket, so status, close code and
 * reason are read from it at each call.
 */
#include "core/network/qt_network.h"
#include "core/network_module.h"

#include <QNetworkRequest>
#include <QWebSocket>

namespace pelican {

namespace {

class QtWsSocket final : public WsSocket {
public:
    QtWsSocket(qint64 maxIncomingMessageBytes, QObject* parent)
        : WsSocket(parent)
        , m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
    {
        // A frame may not be larger than the message it belongs to.
        m_socket->setMaxAllowedIncomingMessageSize(quint64(maxIncomingMessageBytes));
        m_socket->setMaxAllowedIncomingFrameSize(quint64(maxIncomingMessageBytes));
        connect(m_socket, &QWebSocket::connected, this, &WsSocket::connected);
        // QWebSocket has a getter called `error` as well, so the signal overload must be picked by
        // its argument type.
        connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError error) {
                // Only a failed TLS handshake counts as `tls`; a refused connection, for example,
                // gives false.
                Q_EMIT failed(error == QAbstractSocket::SslHandshakeFailedError);
            });
        connect(m_socket, &QWebSocket::disconnected, this, &WsSocket::disconnected);
        connect(m_socket, &QWebSocket::textMessageReceived, this, &WsSocket::textReceived);
    }

    void open(const QUrl& url, const HttpHeaders& headers) override
    {
        QNetworkRequest request(url);
        for (const auto& [name, value] : headers) {
            // setRawHeader replaces an earlier value, so a repeated name is joined by hand: "a"
            // then "b" is sent as "a, b".
            const QByteArray previous = request.rawHeader(name);
            request.setRawHeader(name, previous.isEmpty() ? value : previous + ", " + value);
        }
        m_socket->open(request);
    }

    bool isConnected() const override
    {
        return m_socket->state() == QAbstractSocket::ConnectedState;
    }
    qint64 sendText(const QString& text) override { return m_socket->sendTextMessage(text); }
    qint64 sendBinary(const QByteArray& bytes) override
    {
        return m_socket->sendBinaryMessage(bytes);
    }
    void close(int code, const QString& reason) override
    {
        m_socket->close(QWebSocketProtocol::CloseCode(code), reason);
    }
    void abort() override { m_socket->abort(); }
    int closeCode() const override { return int(m_socket->closeCode()); }
    QString closeReason() const override { return m_socket->closeReason(); }

private:
    // A child of this object, which deletes it.
    QWebSocket* m_socket;
};

} // namespace

WsSocket* makeQtWsSocket(qint64 maxIncomingMessageBytes, QObject* parent)
{
    return new QtWsSocket(maxIncomingMessageBytes, parent);
}

} // namespace pelican
