#pragma once

#include "core/clock.h"
#include "core/http_client.h"
#include "core/life_guard.h"
#include "net/im/im_room_channel.h"
#include "protocol/im/im_error_kind.h"
#include "protocol/im/im_ws_ticket.h"

#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace pelican {

class ImClient;
class WsConnection;
struct ImMessage;

/// The room channel over one WebSocket at the IM base path plus "/ws". Before every connection
/// attempt it asks for a fresh ticket, and it resumes after the highest room sequence it has
/// delivered. Lost connections and failed tickets are retried after 1, 2, 4, 8, 16 and then
/// 30 s (30 s at once after a rate-limited ticket); any frame resets the wait to 1 s. A ticket
/// refused with `sessionInvalid` or `notMember` stops the channel for good and reaches
/// `onFatal` once. A message frame that fails to decode is dropped (reported as a crash) and
/// the connection stays. Every continuation re-checks the attempt generation, so a late answer
/// of an earlier attempt never acts.
class ImLiveRoomChannel final : public ImRoomChannel {
    Q_OBJECT
public:
    using MessageHandler = std::function<void(const ImMessage&)>;
    using FatalHandler = std::function<void(ImErrorKind)>;
    /// What a room controller receives to open the channels of the rooms it shows.
    using Opener = std::function<std::shared_ptr<ImRoomChannel>(
        QString roomId, qint64 resumeFromSeq, MessageHandler onMessage, FatalHandler onFatal)>;

    /// Where each connection attempt gets its ticket.
    using TicketSource = std::function<Task<ImWsTicket>(QString roomId)>;

    /// Everything a channel needs; `open` takes it from an `ImClient`.
    struct Settings {
        /// The IM base address; the socket goes to its path plus "/ws".
        QString baseUrl;
        /// Sent with every connection request.
        HttpHeaders headers;
        qint64 connectTimeoutMs = 15000;
        TicketSource tickets;
        QString roomId;
        qint64 resumeFromSeq = 0;
        MessageHandler onMessage;
        FatalHandler onFatal;
    };

    static constexpr qint64 kInitialBackoffMs = 1000;
    static constexpr qint64 kMaxBackoffMs = 30000;
    static constexpr qint64 kRateLimitedBackoffMs = 30000;
    /// How long `close` waits for the server's side of the closing handshake.
    static constexpr qint64 kCloseWaitMs = 2000;
    /// The largest frame taken: one message with its projections (a rich body alone may take
    /// 64 KiB), with a wide margin.
    static constexpr qint64 kMaxIncomingMessageBytes = 4 * 1024 * 1024;

    /// A channel that is connecting already, kept by `core` so that closing the client closes it.
    static std::shared_ptr<ImRoomChannel> open(std::shared_ptr<ImClient> core, QString roomId,
        qint64 resumeFromSeq, MessageHandler onMessage, FatalHandler onFatal);
    /// A channel over `settings` that is connecting already.
    static std::shared_ptr<ImLiveRoomChannel> start(Settings settings);
    /// `open` bound to `core`.
    static Opener opener(std::shared_ptr<ImClient> core);

    /// POST "/ws.ticket" with the query "room_id" and no body. Fails with `ImApiException`.
    static Task<ImWsTicket> requestTicket(std::shared_ptr<ImClient> core, QString roomId);
    /// The base address with "ws"/"wss" for "http"/"https", "/ws" after its path and exactly the
    /// query "ticket" and "resume_from_seq".
    static QUrl wsUrlFor(const QString& baseUrl, const QString& ticket, qint64 resumeFromSeq);

    ~ImLiveRoomChannel() override;

    bool send(QString text, QString corrId, std::vector<ImMention> mentions,
        std::optional<QString> msgType, std::optional<qint64> replyTo) override;
    void ack(qint64 upToSeq) override;
    Task<> close() override;
    bool connected() const override { return m_connected; }

    /// The room sequence the next connection resumes after.
    qint64 resumeFromSeq() const { return m_resumeFromSeq; }

private:
    explicit ImLiveRoomChannel(Settings settings);

    void startAttempt();
    Task<> runAttempt();
    void onTicketFailure(quint64 generation, ImErrorKind kind);
    void scheduleReconnect(bool rateLimited);
    void onSocketDown(quint64 generation);
    void onFrame(quint64 generation, const QString& text);
    void setConnected(bool value);
    void retireSocket();

    TicketSource m_tickets;
    QString m_baseUrl;
    QString m_roomId;
    MessageHandler m_onMessage;
    FatalHandler m_onFatal;
    qint64 m_resumeFromSeq;
    HttpHeaders m_headers;
    qint64 m_connectTimeoutMs;
    qint64 m_backoffMs = kInitialBackoffMs;
    bool m_connected = false;
    bool m_closed = false;
    bool m_stopped = false;
    quint64 m_attempt = 0;
    QPointer<WsConnection> m_socket;
    Timer m_reconnect;
    LifeGuard m_life;
};

} // namespace pelican
