/*
 * Runs one WebSocket at a time and turns its signals into an awaitable `open`, a `disconnected`
 * signal and a close code. Each attempt has a `Pending` that the handshake, an error, the timeout,
 * the request scope or the owner may settle; the first one decides, and the coroutine then resumes
 * from the event loop. Because the connection may be destroyed during that wait, `openImpl` checks
 * its life token before it touches a member again. After a successful `open`, `onDisconnected`
 * reports the end of the connection.
 */
#include "core/ws_connection.h"

#include "core/clock.h"
#include "core/completer.h"
#include "core/deferred.h"
#include "core/network_module.h"
#include "core/request_scope.h"

#include <utility>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// Keeps the query, fragment and user info, which may hold credentials, out of error messages.
QString describe(const QUrl& url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

} // namespace

// One open attempt; the awaiting coroutine resumes from the event loop once it is settled.
struct WsConnection::Pending : std::enable_shared_from_this<WsConnection::Pending> {
    Completer<> done;
    bool settled = false;
    std::optional<WsErrorKind> failure;
    Timer timer;

    // No `kind` means success. Later calls change nothing, so the disconnect that follows a
    // timeout's abort cannot turn the timeout into a connect failure.
    void settle(std::optional<WsErrorKind> kind)
    {
        if (settled)
            return;
        settled = true;
        failure = kind;
        timer.cancel();
        // The captured pointer keeps this object alive until the completion has run.
        runDeferred([self = shared_from_this()] { self->done.complete(); });
    }
};

QString wsErrorKindName(WsErrorKind kind)
{
    switch (kind) {
    case WsErrorKind::Timeout:
        return u"timeout"_s;
    case WsErrorKind::Connect:
        return u"connect"_s;
    case WsErrorKind::Tls:
        return u"tls"_s;
    case WsErrorKind::Aborted:
        break;
    }
    return u"aborted"_s;
}

WsException::WsException(WsErrorKind kind, QString message)
    : DomainException(std::move(message))
    , m_kind(kind)
{
}

QString WsException::toString() const
{
    return u"WsException("_s + wsErrorKindName(m_kind) + u"): "_s + message();
}

WsConnection::WsConnection(QObject* parent)
    : QObject(parent)
{
}

WsConnection::~WsConnection()
{
    // Killed before settling, so that the waiting coroutine finds the token dead when it resumes
    // and leaves this object alone.
    m_life.kill();
    if (m_pending)
        m_pending->settle(WsErrorKind::Aborted);
    // The owner may destroy us from a slot of the socket's own signal: the socket goes later.
    dropSocket();
}

Task<> WsConnection::open(QUrl url, HttpHeaders headers, qint64 timeoutMs, RequestScope* scope)
{
    return openImpl(std::move(url), std::move(headers), timeoutMs, QPointer<RequestScope>(scope));
}

Task<> WsConnection::openImpl(
    QUrl url, HttpHeaders headers, qint64 timeoutMs, QPointer<RequestScope> scope)
{
    // Taken before the wait, because `m_life` is gone if the connection is destroyed meanwhile.
    const auto life = m_life.token();
    if (m_pending || m_open)
        throw StateError(u"WebSocket already open or opening"_s);
    if (!url.isValid() || (url.scheme() != "ws"_L1 && url.scheme() != "wss"_L1)
        || url.host().isEmpty())
        throw ArgumentError(u"url"_s, u"must be an absolute ws or wss address"_s);

    // Clears what the previous connection left. An old `m_ownCloseCode` would otherwise be
    // reported as the new connection's close code.
    dropSocket();
    m_sawError = false;
    m_ownCloseCode.reset();
    m_ownCloseReason.clear();
    m_closeCode = 0;
    m_closeReason.clear();

    QString failure;
    const NetworkImplementation* network = networkImplementation(&failure);
    if (!network)
        throw WsException(
            WsErrorKind::Connect, u"WebSocket "_s + describe(url) + u" unavailable: "_s + failure);
    WsSocket* socket = network->makeWsSocket(m_maxIncomingMessageBytes, this);
    m_socket = socket;
    auto pending = std::make_shared<Pending>();
    // Stored before the socket opens, so that `close`, `abort` and the destructor can settle the
    // attempt, and a second `open` is refused.
    m_pending = pending;

    connect(socket, &WsSocket::connected, this, [pending] { pending->settle(std::nullopt); });
    connect(socket, &WsSocket::failed, this, [this, pending](bool tls) {
        // Makes `onDisconnected` report `kAbnormalClose`, unless we closed the connection
        // ourselves.
        m_sawError = true;
        pending->settle(tls ? WsErrorKind::Tls : WsErrorKind::Connect);
    });
    connect(socket, &WsSocket::disconnected, this, [this, pending] {
        // Counts only when the socket drops before the handshake ends; afterwards the attempt is
        // already settled.
        pending->settle(WsErrorKind::Connect);
        onDisconnected();
    });
    connect(socket, &WsSocket::textReceived, this, &WsConnection::textReceived);

    // The timer is a member of `Pending`, so a strong pointer in its callback would make the
    // object hold itself.
    const std::weak_ptr<Pending> weak = pending;
    if (timeoutMs > 0) {
        pending->timer.start(timeoutMs, [weak, target = QPointer<WsSocket>(socket)] {
            // Settles before aborting: a `disconnected` signal caused by the abort would otherwise
            // settle the attempt as `Connect`. The scope's callback below keeps the same order.
            if (auto p = weak.lock())
                p->settle(WsErrorKind::Timeout);
            if (target)
                target->abort();
        });
    }
    if (scope) {
        scope->add(socket, [weak, target = QPointer<WsSocket>(socket)] {
            if (auto p = weak.lock())
                p->settle(WsErrorKind::Aborted);
            if (target)
                target->abort();
        });
    }
    socket->open(url, headers);

    co_await pending->done.future();

    // If the connection is gone, only parameters and locals may be used here.
    if (!life)
        throw WsException(WsErrorKind::Aborted, u"WebSocket "_s + describe(url) + u" abandoned"_s);
    if (m_pending == pending)
        m_pending.reset();
    std::optional<WsErrorKind> outcome = pending->failure;
    // It may have dropped again between the handshake and now.
    if (!outcome && (m_socket != socket || !socket->isConnected()))
        outcome = WsErrorKind::Connect;
    if (outcome) {
        if (m_socket == socket)
            dropSocket();
        const QString what = *outcome == WsErrorKind::Timeout ? u" timed out"_s
            : *outcome == WsErrorKind::Aborted                ? u" aborted"_s
                                                              : u" failed"_s;
        throw WsException(*outcome, u"WebSocket "_s + describe(url) + what);
    }
    // Set only here, so a failed attempt ends with the exception and never emits `disconnected`.
    m_open = true;
}

void WsConnection::setMaxIncomingMessageBytes(qint64 bytes)
{
    if (bytes < 1)
        throw ArgumentError(u"bytes"_s, u"must be positive"_s, QString::number(bytes));
    // Takes effect with the next `open`, since the limit is handed over when the socket is made.
    m_maxIncomingMessageBytes = bytes;
}

bool WsConnection::isOpen() const { return m_open && m_socket && m_socket->isConnected(); }

bool WsConnection::sendText(const QString& text)
{
    if (!isOpen())
        return false;
    const qint64 written = m_socket->sendText(text);
    // An empty message may report 0 bytes written and still counts as sent.
    return text.isEmpty() || written > 0;
}

bool WsConnection::sendBinary(const QByteArray& bytes)
{
    if (!isOpen())
        return false;
    const qint64 written = m_socket->sendBinary(bytes);
    return bytes.isEmpty() || written > 0;
}

void WsConnection::close(int code, const QString& reason)
{
    if (!m_socket)
        return;
    // Closing during the handshake makes the waiting `open` throw `Aborted`.
    if (m_pending)
        m_pending->settle(WsErrorKind::Aborted);
    // Recorded before the socket closes, because `onDisconnected` prefers our own code and reason
    // to the socket's.
    m_ownCloseCode = code;
    m_ownCloseReason = reason;
    m_socket->close(code, reason);
}

void WsConnection::abort()
{
    if (!m_socket)
        return;
    if (m_pending)
        m_pending->settle(WsErrorKind::Aborted);
    // Set before the abort for the same reason as in `close`: the socket may signal the disconnect
    // during that call.
    m_ownCloseCode = kAbnormalClose;
    m_ownCloseReason.clear();
    m_socket->abort();
}

void WsConnection::onDisconnected()
{
    if (m_ownCloseCode) {
        m_closeCode = *m_ownCloseCode;
        m_closeReason = m_ownCloseReason;
    } else if (m_sawError || !m_socket) {
        // Dropped without a close frame.
        m_closeCode = kAbnormalClose;
        m_closeReason.clear();
    } else {
        m_closeCode = m_socket->closeCode();
        m_closeReason = m_socket->closeReason();
    }
    if (m_open) {
        // Cleared before the signal, so a slot sees the connection closed and may call `open`
        // again. Nothing here touches a member after the signal, as a slot may also destroy the
        // connection.
        m_open = false;
        Q_EMIT disconnected();
    }
}

void WsConnection::dropSocket()
{
    if (!m_socket)
        return;
    // The member is emptied and the signals are cut before the abort, so that dropping a socket
    // never reaches `onDisconnected`.
    WsSocket* socket = std::exchange(m_socket, nullptr);
    disconnect(socket, nullptr, this, nullptr);
    // Off our children, or our destructor would delete it at once after all.
    socket->setParent(nullptr);
    socket->abort();
    socket->deleteLater();
}

} // namespace pelican
