#pragma once

#include "core/errors.h"
#include "core/http_client.h"
#include "core/life_guard.h"
#include "core/task.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace pelican {

class RequestScope;
class WsSocket;

/// Why opening a WebSocket failed.
enum class WsErrorKind {
    Timeout, ///< the handshake did not finish within the connect time-out
    Connect, ///< refused, unknown host, upgrade rejected by the server, dropped
    Tls, ///< TLS handshake or certificate failure
    Aborted, ///< closed, aborted by its `RequestScope`, or the connection object went away
};

QString wsErrorKindName(WsErrorKind kind);

/// A WebSocket that could not be opened. The message never holds the query or a header value.
class WsException : public DomainException {
public:
    WsException(WsErrorKind kind, QString message);
    WsErrorKind kind() const { return m_kind; }
    QString toString() const override;

private:
    WsErrorKind m_kind;
};

/// One WebSocket connection over the network module's socket (`QWebSocket`): text frames both
/// ways, binary frames upward only. Main thread only.
/// `open()` may be called again after a disconnect; each open uses a fresh socket.
/// An incoming message or frame above the connection's limit is refused before it is read:
/// the socket closes with "too much data" (1009) and `disconnected` follows.
class WsConnection : public QObject {
    Q_OBJECT
public:
    /// RFC 6455 code used when the connection ended without a close frame.
    static constexpr int kAbnormalClose = 1006;
    /// RFC 6455 code of a message too big to take.
    static constexpr int kTooMuchData = 1009;
    /// The largest incoming message (and frame) unless the owner sets another.
    static constexpr qint64 kDefaultMaxIncomingMessageBytes = 1024 * 1024;

    explicit WsConnection(QObject* parent = nullptr);
    ~WsConnection() override;

    /// Opens the connection with extra handshake headers. Throws `WsException` (timeout on the
    /// ambient clock after `timeoutMs`; 0 means none), `StateError` while open or opening.
    Task<> open(QUrl url, HttpHeaders headers = {}, qint64 timeoutMs = 15000,
        RequestScope* scope = nullptr);
    bool isOpen() const;
    /// The largest incoming message, and frame, the next `open()` accepts (at least 1).
    void setMaxIncomingMessageBytes(qint64 bytes);
    qint64 maxIncomingMessageBytes() const { return m_maxIncomingMessageBytes; }
    /// Sends a text frame; false when not open.
    bool sendText(const QString& text);
    /// Sends a binary frame; false when not open.
    bool sendBinary(const QByteArray& bytes);
    /// Starts the closing handshake; `disconnected` follows. No-op when not open.
    void close(int code = 1000, const QString& reason = QString());
    /// Drops the connection without a closing handshake; `disconnected` follows.
    void abort();

    /// Close code of the last connection: the peer's (or our own) close frame, or
    /// `kAbnormalClose` when it dropped without one. 0 before any disconnect.
    int closeCode() const { return m_closeCode; }
    QString closeReason() const { return m_closeReason; }

Q_SIGNALS:
    void textReceived(const QString& text);
    /// An opened connection ended (closed by either side, dropped or aborted).
    void disconnected();

private:
    struct Pending;
    Task<> openImpl(QUrl url, HttpHeaders headers, qint64 timeoutMs, QPointer<RequestScope> scope);
    void onDisconnected();
    void dropSocket();

    WsSocket* m_socket = nullptr;
    std::shared_ptr<Pending> m_pending;
    bool m_open = false;
    bool m_sawError = false;
    std::optional<int> m_ownCloseCode;
    QString m_ownCloseReason;
    int m_closeCode = 0;
    QString m_closeReason;
    qint64 m_maxIncomingMessageBytes = kDefaultMaxIncomingMessageBytes;
    LifeGuard m_life;
};

} // namespace pelican
