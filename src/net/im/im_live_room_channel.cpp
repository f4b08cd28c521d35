/*
 * Keeps one room's WebSocket going: it requests a ticket, opens a socket that resumes after the
 * last seen sequence number, passes messages to the handler, and after a loss waits and starts
 * over with a new ticket. `m_attempt` numbers the attempts, and results carrying an older number
 * are ignored. Waits, signals and handlers can let the owner destroy the channel, so a life token
 * is checked before members are used again. `m_closed` and `m_stopped` both end the cycle; only
 * the latter comes from a fatal ticket failure.
 */
#include "net/im/im_live_room_channel.h"

#include "core/completer.h"
#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/spawn.h"
#include "core/ws_connection.h"
#include "log/log.h"
#include "net/im/im_client.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/im_down_frame.h"
#include "protocol/im/im_reaction.h"
#include "protocol/im/im_up_frame.h"

namespace pelican {

namespace {

const QString kImChannelTag = QStringLiteral("im");

QString channelFrameText(const Json& frame) { return QString::fromUtf8(json::writeCompact(frame)); }

} // namespace

ImLiveRoomChannel::ImLiveRoomChannel(Settings settings)
    : m_tickets(std::move(settings.tickets))
    , m_baseUrl(ImClient::normalizeBase(settings.baseUrl))
    , m_roomId(std::move(settings.roomId))
    , m_onMessage(std::move(settings.onMessage))
    , m_onFatal(std::move(settings.onFatal))
    , m_resumeFromSeq(settings.resumeFromSeq)
    , m_headers(std::move(settings.headers))
    , m_connectTimeoutMs(settings.connectTimeoutMs)
{
}

// The life guard goes first, so a suspended attempt that resumes later sees a dead token and
// leaves the members alone.
ImLiveRoomChannel::~ImLiveRoomChannel()
{
    m_life.kill();
    m_reconnect.cancel();
    retireSocket();
}

std::shared_ptr<ImLiveRoomChannel> ImLiveRoomChannel::start(Settings settings)
{
    // Checked up front because each attempt calls this function.
    if (!settings.tickets)
        throw ArgumentError(QStringLiteral("tickets"), QStringLiteral("must not be null"));
    std::shared_ptr<ImLiveRoomChannel> channel(new ImLiveRoomChannel(std::move(settings)));
    channel->startAttempt();
    return channel;
}

std::shared_ptr<ImRoomChannel> ImLiveRoomChannel::open(std::shared_ptr<ImClient> core,
    QString roomId, qint64 resumeFromSeq, MessageHandler onMessage, FatalHandler onFatal)
{
    if (!core)
        throw ArgumentError(QStringLiteral("core"), QStringLiteral("must not be null"));
    Settings settings;
    settings.baseUrl = core->baseUrl();
    for (const auto& [name, value] : core->clientMetadata().headers())
        settings.headers.append({ name.toUtf8(), value.toUtf8() });
    settings.connectTimeoutMs = core->requestTimeoutMs();
    // The lambda shares ownership of the core, so tickets can be requested for as long as the
    // channel keeps its settings.
    settings.tickets = [core](QString room) { return requestTicket(core, std::move(room)); };
    settings.roomId = std::move(roomId);
    settings.resumeFromSeq = resumeFromSeq;
    settings.onMessage = std::move(onMessage);
    settings.onFatal = std::move(onFatal);
    if (core->isDisposed()) {
        // A closed client has no tickets to give: the channel is closed from the start.
        std::shared_ptr<ImLiveRoomChannel> closed(new ImLiveRoomChannel(std::move(settings)));
        // No attempt is started; `close()` marks the channel closed, so `send()` answers false.
        spawn(closed->close());
        return closed;
    }
    auto channel = start(std::move(settings));
    // The core holds only a weak pointer, so this registration does not keep the channel alive.
    core->adoptChannel(channel);
    return channel;
}

ImLiveRoomChannel::Opener ImLiveRoomChannel::opener(std::shared_ptr<ImClient> core)
{
    return [core = std::move(core)](QString roomId, qint64 resumeFromSeq, MessageHandler onMessage,
               FatalHandler onFatal) {
        return open(
            core, std::move(roomId), resumeFromSeq, std::move(onMessage), std::move(onFatal));
    };
}

Task<ImWsTicket> ImLiveRoomChannel::requestTicket(std::shared_ptr<ImClient> core, QString roomId)
{
    // The room id travels in the query and the request has no body.
    const ImQuery query { { QStringLiteral("room_id"), roomId } };
    const auto answer = co_await core->request(
        QByteArrayLiteral("POST"), QStringLiteral("/ws.ticket"), std::nullopt, query);
    co_return ImWsTicket::fromJson(ImClient::answerObject(answer));
}

QUrl ImLiveRoomChannel::wsUrlFor(
    const QString& baseUrl, const QString& ticket, qint64 resumeFromSeq)
{
    // Maps https to wss and http to ws and leaves other schemes as they are. A base path of "/im"
    // becomes "/im/ws".
    QUrl url(ImClient::normalizeBase(baseUrl), QUrl::StrictMode);
    if (url.scheme() == QLatin1String("https"))
        url.setScheme(QStringLiteral("wss"));
    else if (url.scheme() == QLatin1String("http"))
        url.setScheme(QStringLiteral("ws"));
    // The path is read encoded and set in tolerant mode, so an existing "%20" is not encoded a
    // second time to "%2520".
    url.setPath(url.path(QUrl::FullyEncoded) + QStringLiteral("/ws"), QUrl::TolerantMode);
    // Percent-encoded in full: a "+" or "&" in a ticket must reach the server as itself.
    url.setQuery(QStringLiteral("ticket=") + QString::fromLatin1(QUrl::toPercentEncoding(ticket))
            + QStringLiteral("&resume_from_seq=") + QString::number(resumeFromSeq),
        QUrl::StrictMode);
    // WebSocket addresses must not carry a fragment.
    url.setFragment(QString());
    return url;
}

void ImLiveRoomChannel::startAttempt()
{
    if (m_closed || m_stopped)
        return;
    spawn(runAttempt());
}

Task<> ImLiveRoomChannel::runAttempt()
{
    const auto life = m_life.token();
    // Taking a new number makes any earlier attempt outdated. The token answers whether the
    // channel still exists, the number whether this attempt still counts.
    const quint64 generation = ++m_attempt;
    const QString roomId = m_roomId;

    std::optional<ImWsTicket> ticket;
    std::optional<ImErrorKind> failure;
    std::optional<QString> unexpected;
    try {
        auto pending = m_tickets(roomId);
        ticket = co_await std::move(pending);
    } catch (const ImApiException& e) {
        failure = e.kind();
    } catch (...) {
        // An unforeseen error counts as `Unknown`, which leads to an ordinary retry and not to a
        // fatal stop.
        failure = ImErrorKind::Unknown;
        unexpected = currentExceptionTypeName();
    }
    // `life` must be tested first: reading the members of a destroyed channel would be invalid. A
    // close or a newer attempt during the wait also ends this one.
    if (!life || m_closed || m_attempt != generation)
        co_return;
    if (unexpected)
        Log::w(kImChannelTag,
            QStringLiteral("ws ticket unexpected error room=") + roomId + QStringLiteral(": ")
                + *unexpected);
    if (failure) {
        onTicketFailure(generation, *failure);
        co_return;
    }

    auto* socket = new WsConnection();
    // Set before opening, so the limit holds from the first message.
    socket->setMaxIncomingMessageBytes(kMaxIncomingMessageBytes);
    m_socket = socket;
    // Both handlers carry this attempt's number, so a late signal from a replaced socket is
    // dropped by `onFrame` or `onSocketDown`.
    connect(socket, &WsConnection::textReceived, this,
        [this, generation](const QString& text) { onFrame(generation, text); });
    connect(socket, &WsConnection::disconnected, this,
        [this, generation] { onSocketDown(generation); });
    Log::d(kImChannelTag,
        QStringLiteral("ws opening room=") + roomId + QStringLiteral(" resume_from=")
            + QString::number(m_resumeFromSeq));

    bool opened = true;
    try {
        auto opening = socket->open(
            wsUrlFor(m_baseUrl, ticket->ticket, m_resumeFromSeq), m_headers, m_connectTimeoutMs);
        co_await std::move(opening);
    } catch (...) {
        opened = false;
    }
    if (!life)
        co_return;
    if (!opened) {
        // A failed opening is treated like a lost connection. If `disconnected` already reported
        // it, the number has moved on and this call does nothing.
        onSocketDown(generation);
        co_return;
    }
    // The socket may have gone down or the channel been closed while opening; it must not be
    // announced as connected then.
    if (m_closed || m_attempt != generation)
        co_return;
    setConnected(true);
}

void ImLiveRoomChannel::onTicketFailure(quint64 generation, ImErrorKind kind)
{
    if (m_closed || m_attempt != generation)
        return;
    // These two kinds are final for this channel, so no further ticket is requested. Other kinds
    // are retried.
    if (kind == ImErrorKind::SessionInvalid || kind == ImErrorKind::NotMember) {
        Log::w(kImChannelTag,
            QStringLiteral("ws fatal room=") + m_roomId + QStringLiteral(" kind=") + toString(kind)
                + QStringLiteral(" → stop retrying"));
        m_stopped = true;
        m_reconnect.cancel();
        // `setConnected` emits a signal, and a receiver may destroy or close the channel, hence
        // the check before the handler is read.
        const auto life = m_life.token();
        setConnected(false);
        if (!life || m_closed || !m_onFatal)
            return;
        // Last: the owner may close or drop the channel from here.
        const FatalHandler onFatal = m_onFatal;
        // Calls the local copy, which stays valid even if the handler destroys the channel.
        guarded([&] { onFatal(kind); });
        return;
    }
    if (kind == ImErrorKind::RateLimited) {
        Log::w(kImChannelTag,
            QStringLiteral("ws ticket rate-limited room=") + m_roomId
                + QStringLiteral(" → max backoff"));
        scheduleReconnect(true);
        return;
    }
    scheduleReconnect(false);
}

void ImLiveRoomChannel::scheduleReconnect(bool rateLimited)
{
    // An active timer is left alone, so two failures in a row neither shorten nor restart the
    // pending wait.
    if (m_closed || m_stopped || m_reconnect.isActive())
        return;
    if (rateLimited)
        m_backoffMs = kRateLimitedBackoffMs;
    Log::i(kImChannelTag,
        QStringLiteral("ws reconnect room=") + m_roomId + QStringLiteral(" in ")
            + QString::number(m_backoffMs) + QStringLiteral("ms"));
    m_reconnect.start(m_backoffMs, [this] { startAttempt(); });
    // Doubles the delay for the next failure, up to the cap: from a first delay d the waits are d,
    // 2d, 4d and so on. The current wait was already started with the old value.
    m_backoffMs = std::min(m_backoffMs * 2, kMaxBackoffMs);
}

void ImLiveRoomChannel::onSocketDown(quint64 generation)
{
    if (m_closed || generation != m_attempt)
        return;
    // Retires the number at once, so a second report about the same socket is ignored and only one
    // reconnect is scheduled.
    ++m_attempt;
    // Read before `retireSocket()`, which clears `m_socket`. A code of 0 is logged as "null".
    const int code = m_socket ? m_socket->closeCode() : 0;
    const QString reason = m_socket ? m_socket->closeReason() : QString();
    Log::i(kImChannelTag,
        QStringLiteral("ws down room=") + m_roomId + QStringLiteral(" code=")
            + (code ? QString::number(code) : QStringLiteral("null")) + QStringLiteral(" reason=")
            + (reason.isEmpty() ? QStringLiteral("null") : reason));
    retireSocket();
    const auto life = m_life.token();
    setConnected(false);
    if (!life)
        return;
    scheduleReconnect(false);
}

void ImLiveRoomChannel::onFrame(quint64 generation, const QString& text)
{
    if (m_closed || generation != m_attempt)
        return;
    const auto life = m_life.token();
    // Only a received frame resets the delay, even one that cannot be parsed. Opening alone does
    // not, so a server that accepts and drops at once still meets growing waits.
    m_backoffMs = kInitialBackoffMs;
    // A frame can arrive before `runAttempt` resumes from its opening wait. Connected is then
    // announced here, ahead of the frame; the later `setConnected(true)` changes nothing.
    if (!m_connected) {
        setConnected(true);
        if (!life || m_closed)
            return;
    }

    const auto json = json::parseJsonText(text);
    if (json) {
        // Reaction revisions are recognised before the ordinary frames. They go out as a signal
        // and do not move the resume position.
        if (const auto revision = imReactionRevision(*json, m_roomId)) {
            Q_EMIT reactionRevisionAnnounced(*revision);
            return;
        }
    }
    std::optional<ImDownFrame> frame;
    try {
        if (json)
            frame = ImDownFrame::tryFromJson(*json);
    } catch (...) {
        // One undecodable message must not end the process or the connection.
        reportCrash(QStringLiteral("zone"), currentExceptionTypeName());
        return;
    }
    if (!frame) {
        Log::d(kImChannelTag,
            QStringLiteral("ws drop unparsable frame room=") + m_roomId + QStringLiteral(" bytes=")
                + QString::number(text.size()));
        return;
    }
    if (!frame->isMessage())
        return;
    // The position only moves forward: at 40, a message with 43 sets 43, while one with 38 leaves
    // 40. The older message still reaches the handler.
    if (frame->block->roomSeq > m_resumeFromSeq)
        m_resumeFromSeq = frame->block->roomSeq;
    if (m_onMessage) {
        // Copied because the handler may destroy the channel, and its own function object with it,
        // during the call.
        const MessageHandler onMessage = m_onMessage;
        guarded([&] { onMessage(*frame->block); });
    }
}

void ImLiveRoomChannel::setConnected(bool value)
{
    // Repeated values emit nothing, so receivers see changes only.
    if (value == m_connected)
        return;
    m_connected = value;
    // Stays silent once closed; `close()` clears the flag directly and emits no signal.
    if (!m_closed)
        Q_EMIT connectedChanged(value);
}

bool ImLiveRoomChannel::send(QString text, QString corrId, std::vector<ImMention> mentions,
    std::optional<QString> msgType, std::optional<qint64> replyTo)
{
    // False means nothing was sent. True means only that the socket took the text, not that the
    // server has confirmed it.
    if (m_closed || !m_connected || !m_socket)
        return false;
    if (!m_socket->sendText(
            channelFrameText(ImUpFrame::send(text, corrId, mentions, msgType, replyTo)))) {
        Log::w(kImChannelTag,
            QStringLiteral("ws send failed room=") + m_roomId
                + QStringLiteral(": socket not open"));
        return false;
    }
    return true;
}

void ImLiveRoomChannel::ack(qint64 upToSeq)
{
    // An acknowledgement without a connection is dropped, not queued.
    if (m_closed || !m_connected || !m_socket)
        return;
    m_socket->sendText(channelFrameText(ImUpFrame::ack(upToSeq)));
}

Task<> ImLiveRoomChannel::close()
{
    // A repeated call ends at once and does not wait for the first one to finish.
    if (m_closed)
        co_return;
    // Flag, number and timer are settled before the first wait, so neither a running attempt nor a
    // pending reconnect can open a new socket meanwhile.
    m_closed = true;
    ++m_attempt;
    m_reconnect.cancel();
    m_connected = false;
    // Built before the wait because the owner may drop the channel during it; after the wait only
    // locals are used.
    const QString closedLine = QStringLiteral("ws closed by client room=") + m_roomId
        + QStringLiteral(" seq=") + QString::number(m_resumeFromSeq);

    QPointer<WsConnection> socket = m_socket;
    m_socket.clear();
    if (socket) {
        // From here no frame or loss of this socket reaches the channel.
        disconnect(socket, nullptr, this, nullptr);
        // A socket that is not open skips the closing handshake and is only deleted.
        if (socket->isOpen()) {
            Completer<> down;
            // The socket itself is the context object, so the wait can end even if the channel is
            // gone.
            connect(
                socket, &WsConnection::disconnected, socket, [down]() mutable { down.complete(); });
            Timer patience;
            // Bounds the wait: a peer that does not finish closing within `kCloseWaitMs` gets its
            // socket aborted.
            patience.start(kCloseWaitMs, [socket] {
                if (socket)
                    socket->abort();
            });
            // 1000 is the WebSocket code for a normal closure.
            socket->close(1000);
            co_await down.future();
        }
        // The socket is nobody's child: it outlives this channel if the owner drops it meanwhile.
        if (socket)
            socket->deleteLater();
    }
    Log::d(kImChannelTag, closedLine);
}

void ImLiveRoomChannel::retireSocket()
{
    QPointer<WsConnection> socket = m_socket;
    m_socket.clear();
    if (!socket)
        return;
    // Disconnected before the abort, so the abort cannot call back into `onSocketDown`.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    // Not deleted at once: this may run inside one of its own signals.
    socket->deleteLater();
}

} // namespace pelican
