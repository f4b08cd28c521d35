#pragma once

#include "auth/credentials/beacon_hub_credential.h"
#include "auth/tokens/hub_ticket.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/json.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "core/wakeable_delays.h"
#include "net/beacon/beacon_hub_client_exception.h"
#include "net/beacon/beacon_hub_transport.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace pelican {

class WsConnection;

/// The one WebSocket link of one staff member's credential to the Beacon hub. Commands are
/// JSON frames matched to their results by correlation id; the socket opens on first use with
/// "hello" carrying the token, stays alive with heartbeats, holds a renewable chat event
/// subscription and comes back 250 ms after a loss once it had subscribed ("reconcile" then
/// tells listeners to look the history up). Every inbound frame is checked: a frame that breaks
/// the protocol drops the socket (1002) and fails the pending commands `BadResponse`. The hub's
/// refusal of the credential (1008 "unauthorized") is final for this client. Every wait ends on
/// its own bound or on `close`, which itself ends within `kCloseGraceMs`. UI thread only.
class BeaconHubClient final : public BeaconHubTransport {
    Q_OBJECT
public:
    static constexpr qint64 kHeartbeatIntervalMs = 30000;
    static constexpr qint64 kRenewalIntervalMs = 30000;
    static constexpr int kEventLeaseSeconds = 90;
    static constexpr qint64 kSubscribeTimeoutMs = 10000;
    static constexpr int kConnectAttempts = 3;
    static constexpr qint64 kConnectBackoffMs = 250;
    static constexpr qint64 kRecoveryDelayMs = 250;
    /// One handshake try; a hub that takes the connection and never upgrades it is given up.
    static constexpr qint64 kConnectTimeoutMs = 15000;
    /// A ticket this close to its expiry is refreshed before use, and an idle socket is retired.
    static constexpr qint64 kTicketRefreshMarginMs = 210000;
    /// A ticket this close to its expiry is not used at all.
    static constexpr qint64 kTicketMinimumLifeMs = 30000;
    /// A socket is never retired for its ticket this soon after it opened, so short tickets
    /// cannot make every command reconnect.
    static constexpr qint64 kMinimumSocketLifeMs = 30000;
    /// The longest a socket's closing handshake is waited for before it is aborted.
    static constexpr qint64 kCloseGraceMs = 5000;
    static constexpr qint64 kMaxIncomingMessageBytes = 8 * 1024 * 1024;
    static constexpr qsizetype kMaxStatusContracts = 16;

    /// Nothing is opened until the first request or subscription. With a ticket provider, its
    /// tickets are the token of "hello"; without, the credential's own token.
    explicit BeaconHubClient(BeaconHubCredential credential,
        BeaconHubTicketProvider ticketProvider = {}, QObject* parent = nullptr);
    ~BeaconHubClient() override;

    /// Refuses, before any socket, a kind outside the hub's command set ("kind"), a payload
    /// naming "staff_id" or "routing_key" ("payload") and a time-out that is not positive
    /// ("timeout") with `ArgumentError`; otherwise fails only with `BeaconHubClientException`.
    /// A result with ok false is returned.
    Task<BeaconHubCommandResult> request(
        QString kind, Json payload, qint64 timeoutMs = kDefaultRequestTimeoutMs) override;
    Task<> ensureEventSubscription() override;
    /// Idempotent: every call answers the same close.
    Task<> close() override;

    bool isClosed() const { return m_closed; }
    bool isAuthRejected() const { return m_authRejected; }
    /// "compass:staff:" and the staff id.
    QString routingValue() const;

private:
    struct PendingCommand {
        QString kind;
        Completer<BeaconHubCommandResult> done;
        quint64 serial = 0;
    };
    struct Envelope;

    Task<BeaconHubCommandResult> sendCommand(
        QString kind, Json payload, qint64 timeoutMs, std::optional<QString> fixedCorrelationId);
    Task<> ensureConnected();
    Task<> runOpen(Completer<> done, quint64 attempt);
    Task<> open(quint64 attempt);
    Task<std::optional<BeaconHubTicket>> askTicket(bool forceRefresh);
    Task<WsConnection*> connectWithRetry(QUrl url, quint64 attempt);
    Task<> subscribe(bool force);
    Task<> runSubscribe(Completer<> done, bool force);
    Task<> subscribeOnce(bool force);

    void throwIfTerminal() const;
    bool writeFrame(const Json& frame);
    void sendHeartbeat(WsConnection* socket);
    void onFrame(WsConnection* socket, const QString& text);
    void handleFrame(const Envelope& envelope);
    void onCommandResult(const Envelope& envelope);
    void onStatusResponse(const Envelope& envelope);
    void onBeaconEvent(const Envelope& envelope);
    void onSocketEnded(WsConnection* socket);
    void failConnection(WsConnection* socket);
    void retireTicketConnection(WsConnection* socket);
    /// Forgets the current socket and what belongs to it; the socket is handed back.
    WsConnection* detachSocket();
    void scheduleRecovery();
    void failPending(BeaconHubClientFailure failure);
    PendingCommand* findPending(const QString& correlationId);
    void removePending(const QString& correlationId, quint64 serial);
    QString nextCorrelationId();
    QString subscriptionCorrelationId() const;

    BeaconHubCredential m_credential;
    BeaconHubTicketProvider m_ticketProvider;
    std::vector<std::pair<QString, PendingCommand>> m_pending;
    WsConnection* m_socket = nullptr;
    /// The socket of an open in flight, aborted by `close`.
    WsConnection* m_opening = nullptr;
    std::optional<SharedFuture<>> m_openInFlight;
    std::optional<SharedFuture<>> m_subscribeInFlight;
    Timer m_heartbeat;
    Timer m_renewal;
    Timer m_recovery;
    bool m_subscribedOnce = false;
    bool m_closed = false;
    bool m_authRejected = false;
    quint64 m_attempt = 0;
    qint64 m_subscribedAttempt = -1;
    qint64 m_seq = 0;
    quint64 m_correlationCounter = 0;
    std::optional<QString> m_lastEventId;
    std::optional<qint64> m_ticketExpiryMicros;
    qint64 m_socketOpenedMicros = 0;
    QString m_instanceTag;
    quint64 m_nextSerial = 0;
    /// Ticket waits in flight; `close` fails them (the provider runs on to its own end).
    std::vector<std::pair<quint64, Completer<std::optional<BeaconHubTicket>>>> m_ticketWaits;
    /// The connect back-offs; a close ends them at once.
    WakeableDelays m_backoffs;
    std::optional<SharedFuture<>> m_closeFuture;
    LifeGuard m_life;
};

/// Closes `socket` with `code`, waits for its end at most `BeaconHubClient::kCloseGraceMs` on
/// the ambient clock, then aborts it, and deletes it. The socket must have no parent.
Task<> closeBeaconSocket(WsConnection* socket, int code);

} // namespace pelican
