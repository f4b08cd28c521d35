#pragma once

#include "core/http_client.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace pelican {

// HTTP and WebSockets over Qt Network live in the network module next to the program: Qt
// Network, Qt WebSockets and the libraries below them (Kerberos, the proxy library) load at the
// first exchange, not at start. `HttpClient` and `WsConnection` reach them through these.

/// What `HttpClient` hands its exchanges to.
class HttpEngine {
public:
    virtual ~HttpEngine() = default;
    /// `HttpClient::streamWithHead`, with `onHead` and `onChunk` each optional.
    virtual Task<HttpResponse> run(HttpRequest request,
        std::function<void(const HttpResponse&)> onHead, std::function<void(QByteArray)> onChunk,
        QPointer<RequestScope> scope)
        = 0;
};

/// One WebSocket as `WsConnection` drives it: opened once, text frames both ways, binary frames
/// upward. Incoming messages and frames above the bound it was made with are refused.
class WsSocket : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /// Starts the handshake with extra header lines (repeated names joined with ", ").
    virtual void open(const QUrl& url, const HttpHeaders& headers) = 0;
    virtual bool isConnected() const = 0;
    virtual qint64 sendText(const QString& text) = 0;
    virtual qint64 sendBinary(const QByteArray& bytes) = 0;
    virtual void close(int code, const QString& reason) = 0;
    virtual void abort() = 0;
    /// The close frame's code and reason once disconnected.
    virtual int closeCode() const = 0;
    virtual QString closeReason() const = 0;

Q_SIGNALS:
    void connected();
    /// The socket failed (`tls`: in the TLS handshake or its certificates).
    void failed(bool tls);
    void disconnected();
    void textReceived(const QString& text);
};

struct NetworkImplementation {
    /// Over `shared` when given (not owned), else over a manager of its own made now.
    std::unique_ptr<HttpEngine> (*makeHttpEngine)(QNetworkAccessManager* shared) = nullptr;
    WsSocket* (*makeWsSocket)(qint64 maxIncomingMessageBytes, QObject* parent) = nullptr;
};

/// The implementation, loading the network module at the first call; none when it could not,
/// with the reason in `failure`.
const NetworkImplementation* networkImplementation(QString* failure = nullptr);

/// Called by the module's entry, and by programs that link the implementation themselves.
void registerNetworkImplementation(const NetworkImplementation& implementation);

} // namespace pelican
