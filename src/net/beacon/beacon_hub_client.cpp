/*
 * Keeps one WebSocket to the hub and runs commands, heartbeats and chat events over it. A command
 * waits for the shared open, registers itself as pending and writes its frame; the answer finds it
 * again by correlation id. `m_attempt` numbers the opens and also rises on close, so a resumed
 * coroutine can tell that its open is out of date, and handlers compare their socket with
 * `m_socket` for the same reason. Coroutines check the life token before touching members after a
 * wait. Losing the socket fails the pending commands, and a client that has subscribed before then
 * reconnects by timer.
 */
#include "net/beacon/beacon_hub_client.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/deferred.h"
#include "core/json_write.h"
#include "core/shared_task.h"
#include "core/spawn.h"
#include "core/ws_connection.h"
#include "log/log.h"
#include "net/beacon/beacon_hub_client_exception.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <array>
#include <string_view>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

constexpr auto kBeaconClientTag = "beacon-hub";
constexpr auto kSubscribeKind = "beacon_chat_events_sub";
constexpr int kBeaconCloseNormal = 1000;
constexpr int kBeaconCloseProtocol = 1002;
constexpr int kBeaconClosePolicy = 1008;

constexpr std::array<std::string_view, 12> kBeaconCommandKinds { "beacon_chat_send",
    "beacon_chat_history", "beacon_chat_conversation_list", "beacon_chat_conversation_archive_set",
    "beacon_chat_events_sub", "status_request", "beacon_artifact_upload_prepare",
    "beacon_artifact_upload_finalize", "beacon_artifact_resolve", "beacon_artifact_revoke",
    "beacon_plugin_query", "beacon_plugin_command" };

// An inbound frame with any other key is rejected and costs the connection, so a new envelope
// field must be added here before the hub sends it.
constexpr std::array<std::string_view, 9> kBeaconEnvelopeKeys { "node_id", "epoch", "routing_key",
    "fallback_routing_keys", "kind", "corr_id", "seq", "ts", "payload" };

/// Constructed clients of the process; makes instance tags unique.
quint64 g_beaconClientCount = 0;

BeaconHubClientException beaconFailure(
    BeaconHubClientFailure failure, std::optional<BeaconHubClientFailureStage> stage = std::nullopt)
{
    return BeaconHubClientException(failure, stage);
}

bool isBeaconCommandKind(const QString& kind)
{
    const std::string wanted = json::toStd(kind);
    for (std::string_view known : kBeaconCommandKinds) {
        if (known == wanted)
            return true;
    }
    return false;
}

/// Absent, null or text; anything else throws `text`.
std::optional<QString> beaconOptionalText(const Json& object, std::string_view key, const char* text)
{
    const Json& value = json::fieldOrNull(object, key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        throw FormatError(QString::fromLatin1(text));
    return json::stringText(value);
}

qint64 beaconSeconds(qint64 micros) { return micros / 1000000; }

// A free coroutine with its own copy of the provider, so a slow provider can finish after the
// client is gone. Its result or its exception goes to `got`.
Task<> beaconFeedTicket(BeaconHubTicketProvider provider, bool forceRefresh,
    Completer<std::optional<BeaconHubTicket>> got)
{
    try {
        auto asking = provider(forceRefresh);
        got.complete(co_await std::move(asking));
    } catch (...) {
        got.fail(std::current_exception());
    }
}

const QRegularExpression& beaconContractIdPattern()
{
    static const QRegularExpression pattern(u"^[a-z][a-z0-9_]{0,63}$"_s);
    return pattern;
}

void validateBeaconStatusContracts(const Json& payload)
{
    const Json& contracts = json::fieldOrNull(payload, "contracts");
    if (contracts.is_null())
        return;
    if (!contracts.is_array() || qsizetype(contracts.size()) > BeaconHubClient::kMaxStatusContracts)
        throw FormatError(u"invalid status contracts"_s);
    std::optional<QString> previous;
    for (const Json& entry : contracts) {
        // Two entries with both names present means exactly these keys and no others.
        if (!entry.is_object() || entry.size() != 2 || !entry.contains("id")
            || !entry.contains("revision"))
            throw FormatError(u"invalid status contract"_s);
        const Json& id = entry["id"];
        const std::optional<qint64> revision = json::integerLiteral(entry["revision"]);
        if (!id.is_string() || !revision || *revision < 1)
            throw FormatError(u"invalid status contract"_s);
        const QString text = json::stringText(id);
        // Ids must rise strictly, which also rules out duplicates: "a", "b" passes, while "a", "a"
        // and "b", "a" both throw.
        if (!beaconContractIdPattern().match(text).hasMatch() || (previous && !(*previous < text)))
            throw FormatError(u"invalid status contract"_s);
        previous = text;
    }
}

} // namespace

struct BeaconHubClient::Envelope {
    QString kind;
    Json payload;
    std::optional<QString> nodeId;
    std::optional<qint64> epoch;
    std::optional<QString> routingKey;
    std::optional<QString> correlationId;

    /// Throws `FormatError` with the violation's text.
    static Envelope parse(const QString& text)
    {
        const std::optional<Json> parsed = json::parseJsonText(text);
        if (!parsed || !parsed->is_object())
            throw FormatError(u"envelope is not an object"_s);
        const Json& frame = *parsed;
        for (const auto& [key, value] : frame.items()) {
            bool known = false;
            for (std::string_view allowed : kBeaconEnvelopeKeys)
                known = known || allowed == key;
            if (!known)
                throw FormatError(u"invalid envelope shape"_s);
        }
        const Json& kind = json::fieldOrNull(frame, "kind");
        const Json& payload = json::fieldOrNull(frame, "payload");
        // "seq" and "ts" must be present as integers but are not kept; nothing later orders frames
        // by them.
        if (!kind.is_string() || !json::integerLiteral(json::fieldOrNull(frame, "seq"))
            || !json::integerLiteral(json::fieldOrNull(frame, "ts")) || !payload.is_object())
            throw FormatError(u"invalid envelope shape"_s);
        Envelope envelope;
        envelope.kind = json::stringText(kind);
        envelope.nodeId = beaconOptionalText(frame, "node_id", "invalid envelope string");
        envelope.routingKey = beaconOptionalText(frame, "routing_key", "invalid envelope string");
        envelope.correlationId = beaconOptionalText(frame, "corr_id", "invalid envelope string");
        const Json& epoch = json::fieldOrNull(frame, "epoch");
        if (!epoch.is_null()) {
            envelope.epoch = json::integerLiteral(epoch);
            if (!envelope.epoch)
                throw FormatError(u"invalid envelope epoch"_s);
        }
        // Only the shape of the fallback routes is checked; their values are not stored.
        const Json& routes = json::fieldOrNull(frame, "fallback_routing_keys");
        if (!routes.is_null()) {
            if (!routes.is_array())
                throw FormatError(u"invalid fallback routes"_s);
            for (const Json& route : routes) {
                if (!route.is_string())
                    throw FormatError(u"invalid fallback routes"_s);
            }
        }
        // A copy, because `payload` refers into `parsed`, which ends with this function.
        envelope.payload = payload;
        return envelope;
    }
};

// Takes over the socket: whatever state it is in, it is deleted later unless something else has
// destroyed it during the wait. A null socket is nothing to do.
Task<> closeBeaconSocket(WsConnection* socket, int code)
{
    if (!socket)
        co_return;
    const QPointer<WsConnection> guard(socket);
    if (socket->isOpen()) {
        Completer<> ended;
        // Resumed from the event loop: the socket may be inside its own signal.
        QObject::connect(
            socket, &WsConnection::disconnected, socket,
            [ended] { runDeferred([ended]() mutable { ended.complete(); }); },
            Qt::SingleShotConnection);
        // A peer that never answers the close must not hold whoever waits for it.
        Timer grace;
        grace.start(BeaconHubClient::kCloseGraceMs, [ended, guard]() mutable {
            if (guard)
                guard->abort();
            runDeferred([ended]() mutable { ended.complete(); });
        });
        // Comes after the signal connection and the timer, so that a socket that ends at once is
        // still noticed.
        socket->close(code);
        const SharedFuture<> closing = ended.future();
        co_await closing;
    } else {
        // A socket that is not open has no closing handshake to wait for.
        socket->abort();
    }
    if (guard)
        guard->deleteLater();
}

// The tag joins the time in base 36 with a process-wide count, so two clients made in the same
// microsecond still differ.
BeaconHubClient::BeaconHubClient(
    BeaconHubCredential credential, BeaconHubTicketProvider ticketProvider, QObject* parent)
    : BeaconHubTransport(parent)
    , m_credential(std::move(credential))
    , m_ticketProvider(std::move(ticketProvider))
    , m_instanceTag(QString::number(clock().nowMicros(), 36) + u'-'
          + QString::number(g_beaconClientCount++))
{
}

BeaconHubClient::~BeaconHubClient()
{
    // Comes first because the failures and aborts below can resume coroutines, which must see a
    // dead token before they would touch a member.
    m_life.kill();
    m_closed = true;
    m_heartbeat.cancel();
    m_renewal.cancel();
    m_recovery.cancel();
    // Waiters resume here and find the client gone.
    failPending(BeaconHubClientFailure::Closed);
    // The list is taken out before the loop, so a resumed waiter cannot change what is being
    // iterated.
    for (auto& [serial, wait] : std::exchange(m_ticketWaits, {}))
        wait.fail(std::make_exception_ptr(beaconFailure(BeaconHubClientFailure::Closed)));
    // `detachSocket` removes the parent, so the socket has to be deleted here by hand.
    if (WsConnection* socket = detachSocket())
        delete socket;
    // A socket still connecting remains a child of this object and is deleted with it; the abort
    // ends its attempt right away.
    if (m_opening)
        m_opening->abort();
}

QString BeaconHubClient::routingValue() const { return u"compass:staff:"_s + m_credential.staffId; }

// Checked in this order, so a client that was refused and then closed reports that it is closed.
void BeaconHubClient::throwIfTerminal() const
{
    if (m_closed)
        throw beaconFailure(BeaconHubClientFailure::Closed);
    if (m_authRejected)
        throw beaconFailure(BeaconHubClientFailure::AuthRejected);
}

// All arguments are checked before the connection is touched, so a bad call opens nothing and
// sends nothing.
Task<BeaconHubCommandResult> BeaconHubClient::request(QString kind, Json payload, qint64 timeoutMs)
{
    if (!isBeaconCommandKind(kind))
        throw ArgumentError(u"kind"_s, u"unsupported Beacon Hub kind"_s, kind);
    if (!payload.is_object())
        throw ArgumentError(u"payload"_s, u"must be an object"_s);
    if (payload.contains("staff_id") || payload.contains("routing_key"))
        throw ArgumentError(
            u"payload"_s, u"dynamic clients must not self-assert staff_id or routing_key"_s);
    if (timeoutMs <= 0)
        throw ArgumentError(u"timeout"_s, u"must be positive"_s, QString::number(timeoutMs));
    auto sending = sendCommand(std::move(kind), std::move(payload), timeoutMs, std::nullopt);
    co_return co_await std::move(sending);
}

// Sends one command and waits for its answer. A fixed correlation id is used by the event
// subscription, whose events come back under the same id; other commands get a fresh one.
Task<BeaconHubCommandResult> BeaconHubClient::sendCommand(
    QString kind, Json payload, qint64 timeoutMs, std::optional<QString> fixedCorrelationId)
{
    const auto life = m_life.token();
    auto connecting = ensureConnected();
    co_await std::move(connecting);
    if (!life)
        throw beaconFailure(BeaconHubClientFailure::Closed);
    // The client may have been closed or refused while this call waited for the connection.
    throwIfTerminal();
    const QString correlationId = fixedCorrelationId ? *fixedCorrelationId : nextCorrelationId();
    // Two pending commands under one id could not be told apart when an answer arrives, so the
    // second is turned away.
    if (findPending(correlationId))
        throw beaconFailure(BeaconHubClientFailure::Unavailable);
    Completer<BeaconHubCommandResult> done;
    // The serial tells apart commands that reuse an id, as subscription renewals on one connection
    // do. Without it, the late cleanup of an old command could remove the entry of a newer one.
    const quint64 serial = ++m_nextSerial;
    // Registered before the write, so that the entry is there whenever the answer comes.
    m_pending.emplace_back(correlationId, PendingCommand { kind, done, serial });

    Json frame = Json::object();
    frame["kind"] = json::toStd(kind);
    frame["corr_id"] = json::toStd(correlationId);
    frame["seq"] = ++m_seq;
    frame["ts"] = beaconSeconds(clock().nowMicros());
    frame["payload"] = std::move(payload);
    if (!writeFrame(frame)) {
        removePending(correlationId, serial);
        // A refused or closed client gives the more precise failure; otherwise the command is
        // simply unavailable.
        throwIfTerminal();
        throw beaconFailure(BeaconHubClientFailure::Unavailable);
    }

    Timer limit;
    // The limit starts after the write, so connecting is not part of it: with 5000 ms allowed and
    // 3 s spent connecting, the call can last 8 s.
    limit.start(timeoutMs, [done]() mutable {
        done.fail(std::make_exception_ptr(beaconFailure(BeaconHubClientFailure::Timeout)));
    });
    std::exception_ptr error;
    std::optional<BeaconHubCommandResult> result;
    try {
        const SharedFuture<BeaconHubCommandResult> answer = done.future();
        result.emplace(co_await answer);
    } catch (...) {
        error = std::current_exception();
    }
    if (!life)
        throw beaconFailure(BeaconHubClientFailure::Closed);
    // Needed after a timeout, when the entry is still listed. After an answer it has already been
    // removed, and this does nothing.
    removePending(correlationId, serial);
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*result);
}

Task<> BeaconHubClient::ensureConnected()
{
    throwIfTerminal();
    if (m_socket) {
        const qint64 now = clock().nowMicros();
        // The margin is in milliseconds and the clock in microseconds, hence the factor 1000. A
        // connection without a ticket has no expiry and is not retired for it.
        const bool nearExpiry
            = m_ticketExpiryMicros && now >= *m_ticketExpiryMicros - kTicketRefreshMarginMs * 1000;
        // A minimum age keeps a ticket that is already close to expiry from causing a new
        // connection on every call.
        const bool settled = now >= m_socketOpenedMicros + kMinimumSocketLifeMs * 1000;
        // The socket is replaced only when its ticket is running out, it is old enough and nothing
        // is pending; otherwise it is used as it is.
        if (!nearExpiry || !settled || !m_pending.empty())
            co_return;
        retireTicketConnection(m_socket);
    }
    // Copied first: an open that fails at once has cleared itself before `spawn` returns.
    SharedFuture<> opening = m_openInFlight ? *m_openInFlight : SharedFuture<>();
    // Callers that arrive during an open join it, so they share one socket and one outcome.
    if (!m_openInFlight) {
        const quint64 attempt = ++m_attempt;
        Completer<> done;
        opening = done.future();
        m_openInFlight = opening;
        spawn(runOpen(done, attempt));
    }
    co_await opening;
}

Task<> BeaconHubClient::runOpen(Completer<> done, quint64 attempt)
{
    const auto life = m_life.token();
    std::exception_ptr error;
    try {
        auto opening = open(attempt);
        co_await std::move(opening);
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared before the waiters resume, so that they see the outcome and not a stale open.
    if (life)
        m_openInFlight.reset();
    // The open runs detached, so this completer is the only way its outcome reaches those waiting
    // in `ensureConnected`.
    if (error)
        done.fail(error);
    else
        done.complete();
}

Task<std::optional<BeaconHubTicket>> BeaconHubClient::askTicket(bool forceRefresh)
{
    const auto life = m_life.token();
    throwIfTerminal();
    Completer<std::optional<BeaconHubTicket>> got;
    // `close` fails the wait; the provider ends on its own bounds and is dropped.
    const quint64 serial = ++m_nextSerial;
    m_ticketWaits.emplace_back(serial, got);
    spawn(beaconFeedTicket(m_ticketProvider, forceRefresh, got));
    const SharedFuture<std::optional<BeaconHubTicket>> answer = got.future();
    std::exception_ptr error;
    std::optional<BeaconHubTicket> ticket;
    try {
        ticket = co_await answer;
    } catch (...) {
        error = std::current_exception();
    }
    if (!life)
        throw beaconFailure(BeaconHubClientFailure::Closed);
    // When `close` has already emptied the list, there is nothing left to erase and this has no
    // effect.
    std::erase_if(m_ticketWaits, [&](const auto& wait) { return wait.first == serial; });
    if (error)
        std::rethrow_exception(error);
    co_return ticket;
}

// Gets a usable token, connects, installs the socket and sends the hello, in that order. After
// each wait it checks that the client still lives and that this attempt is still the current one,
// since `close` raises the number.
Task<> BeaconHubClient::open(quint64 attempt)
{
    const auto life = m_life.token();
    WsConnection* socket = nullptr;
    try {
        // Without a ticket provider the credential's own token is used, and no expiry is recorded.
        QString token = m_credential.token;
        std::optional<qint64> expiry;
        if (m_ticketProvider) {
            auto asking = askTicket(false);
            std::optional<BeaconHubTicket> ticket = co_await std::move(asking);
            if (!life || m_closed || attempt != m_attempt)
                throw beaconFailure(BeaconHubClientFailure::Closed);
            // The first request allows a ticket the provider already has; only one within the
            // refresh margin of its end is asked for again with force.
            if (ticket
                && clock().nowMicros() >= ticket->expiresAtMicros - kTicketRefreshMarginMs * 1000) {
                auto refreshing = askTicket(true);
                ticket = co_await std::move(refreshing);
                if (!life || m_closed || attempt != m_attempt)
                    throw beaconFailure(BeaconHubClientFailure::Closed);
            }
            // The final check uses the minimum life instead of the refresh margin, so a ticket is
            // judged here by whether it lasts long enough to be used at all.
            if (!ticket
                || clock().nowMicros() >= ticket->expiresAtMicros - kTicketMinimumLifeMs * 1000)
                throw beaconFailure(
                    BeaconHubClientFailure::Unavailable, BeaconHubClientFailureStage::Ticket);
            token = ticket->token;
            expiry = ticket->expiresAtMicros;
        }

        auto connecting = connectWithRetry(QUrl(m_credential.hubUrl), attempt);
        socket = co_await std::move(connecting);
        if (!life) {
            delete socket;
            throw beaconFailure(BeaconHubClientFailure::Closed);
        }
        if (m_closed || attempt != m_attempt) {
            // Removed from its parent so that the closing handshake can go on even if the client
            // is destroyed meanwhile.
            socket->setParent(nullptr);
            spawn(closeBeaconSocket(std::exchange(socket, nullptr), kBeaconCloseNormal));
            throw beaconFailure(BeaconHubClientFailure::Closed);
        }

        // Installed only after the checks above. From here on the handlers treat this socket as
        // the live one and ignore signals from any other.
        m_socket = socket;
        m_ticketExpiryMicros = expiry;
        m_socketOpenedMicros = clock().nowMicros();
        connect(socket, &WsConnection::textReceived, this,
            [this, socket](const QString& text) { guarded([&] { onFrame(socket, text); }); });
        connect(socket, &WsConnection::disconnected, this,
            [this, socket] { guarded([&] { onSocketEnded(socket); }); });

        Json capabilities = Json::array();
        for (const char* capability : { "beacon_chat_send", "beacon_chat_history",
                 "beacon_chat_conversation_list", "beacon_chat_conversation_archive_set",
                 "beacon_chat_events_sub", "contract_negotiation_v1", "artifact_contract_v1" })
            capabilities.push_back(capability);
        Json hello = Json::object();
        hello["kind"] = "hello";
        // The hello carries 0, while commands and heartbeats take their numbers from the running
        // counter, which is raised before use.
        hello["seq"] = 0;
        hello["ts"] = beaconSeconds(clock().nowMicros());
        Json payload = Json::object();
        payload["role"] = "client";
        payload["client_id"] = json::toStd(m_credential.clientId);
        payload["instance_id"] = json::toStd(m_credential.instanceId);
        payload["token"] = json::toStd(token);
        payload["version"] = "pelican/1";
        payload["capabilities"] = std::move(capabilities);
        hello["payload"] = std::move(payload);
        // This error is caught by the general handler below, which takes the socket down again and
        // reports a failure of the connect stage.
        if (!writeFrame(hello))
            throw StateError(u"hello not written"_s);

        m_heartbeat.startRepeating(kHeartbeatIntervalMs, [this, socket] {
            if (socket == m_socket)
                guarded([&] { sendHeartbeat(socket); });
        });
    } catch (const BeaconHubClientException&) {
        // These already name their failure and stage and pass through unchanged; everything else
        // is reported as a connect failure.
        throw;
    } catch (...) {
        if (life && socket) {
            // Detached before closing, so that the end of this socket is not handled a second time
            // as a lost connection.
            if (m_socket == socket)
                detachSocket();
            socket->setParent(nullptr);
            spawn(closeBeaconSocket(socket, kBeaconCloseNormal));
        }
        throw beaconFailure(BeaconHubClientFailure::Unavailable, BeaconHubClientFailureStage::Connect);
    }
}

// Tries a limited number of times, each with a new socket, and gives the open one to the caller.
// It stops early when the client is closed or refused.
Task<WsConnection*> BeaconHubClient::connectWithRetry(QUrl url, quint64 attempt)
{
    const auto life = m_life.token();
    QString lastError = u"none"_s;
    for (int tryNumber = 1; tryNumber <= kConnectAttempts; ++tryNumber) {
        // Also the place where an open ends after `close` has woken it from its back-off.
        throwIfTerminal();
        if (attempt != m_attempt)
            throw beaconFailure(BeaconHubClientFailure::Closed);
        auto* socket = new WsConnection(this);
        socket->setMaxIncomingMessageBytes(kMaxIncomingMessageBytes);
        // Remembered so that `close` and the destructor can abort a connect that is still running.
        m_opening = socket;
        bool opened = false;
        try {
            auto opening = socket->open(url, {}, kConnectTimeoutMs);
            co_await std::move(opening);
            opened = true;
        } catch (const std::exception& e) {
            lastError = exceptionTypeName(e);
        }
        if (!life)
            throw beaconFailure(BeaconHubClientFailure::Closed);
        if (m_opening == socket)
            m_opening = nullptr;
        if (opened)
            co_return socket;
        socket->deleteLater();
        // A close that aborted this try ends the open now, not after the back-off.
        throwIfTerminal();
        if (attempt != m_attempt)
            throw beaconFailure(BeaconHubClientFailure::Closed);
        if (tryNumber < kConnectAttempts) {
            // The wait grows with each try: one unit after the first, two after the second. The
            // last try is not followed by a wait.
            auto waiting = m_backoffs.delay(tryNumber * kConnectBackoffMs);
            co_await std::move(waiting);
            if (!life)
                throw beaconFailure(BeaconHubClientFailure::Closed);
            m_backoffs.prune();
        }
    }
    Log::d(QString::fromLatin1(kBeaconClientTag), u"Beacon Hub connect failed: "_s + lastError);
    throw beaconFailure(BeaconHubClientFailure::Unavailable, BeaconHubClientFailureStage::Connect);
}

Task<> BeaconHubClient::ensureEventSubscription()
{
    auto subscribing = subscribe(false);
    co_await std::move(subscribing);
}

Task<> BeaconHubClient::subscribe(bool force)
{
    SharedFuture<> subscribing = m_subscribeInFlight ? *m_subscribeInFlight : SharedFuture<>();
    // A caller that finds a subscription under way waits for that one, whatever its own `force`
    // says.
    if (!m_subscribeInFlight) {
        Completer<> done;
        subscribing = done.future();
        m_subscribeInFlight = subscribing;
        spawn(runSubscribe(done, force));
    }
    co_await subscribing;
}

Task<> BeaconHubClient::runSubscribe(Completer<> done, bool force)
{
    const auto life = m_life.token();
    std::exception_ptr error;
    try {
        auto subscribing = subscribeOnce(force);
        co_await std::move(subscribing);
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared before the completion, so that a waiter that subscribes again at once starts a new
    // run and does not join the finished one.
    if (life)
        m_subscribeInFlight.reset();
    if (error)
        done.fail(error);
    else
        done.complete();
}

Task<> BeaconHubClient::subscribeOnce(bool force)
{
    const auto life = m_life.token();
    auto connecting = ensureConnected();
    co_await std::move(connecting);
    if (!life)
        throw beaconFailure(BeaconHubClientFailure::Closed);
    // The subscription belongs to one connection. After a loss the stored number is -1, which
    // matches no attempt, so the command is sent again.
    if (!force && m_subscribedAttempt == qint64(m_attempt))
        co_return;
    const quint64 attempt = m_attempt;
    // True only for a new connection after an earlier subscription: subscribed on attempt 3, lost,
    // then reopened as 4. A renewal on the same connection gives false.
    const bool restore = m_subscribedOnce && qint64(attempt) != m_subscribedAttempt;
    Json payload = Json::object();
    // Left out until a first event has been accepted; after that it names the latest one.
    if (m_lastEventId)
        payload["last_event_id"] = json::toStd(*m_lastEventId);
    payload["lease_seconds"] = kEventLeaseSeconds;
    auto sending = sendCommand(QString::fromLatin1(kSubscribeKind), std::move(payload),
        kSubscribeTimeoutMs, subscriptionCorrelationId());
    const BeaconHubCommandResult result = co_await std::move(sending);
    if (!life)
        throw beaconFailure(BeaconHubClientFailure::Closed);
    // The connection may have been replaced during the wait. A success on an old one must not be
    // recorded for the current one.
    if (!result.ok || result.op != QLatin1String(kSubscribeKind) || !m_socket
        || m_attempt != attempt || m_closed)
        throw beaconFailure(BeaconHubClientFailure::Unavailable);
    m_subscribedAttempt = qint64(attempt);
    m_subscribedOnce = true;
    // Started at the first success and kept running across reconnects, which makes it the fallback
    // when a recovery fails. It forces the command, since an unforced one would return early on
    // the same connection.
    if (!m_renewal.isActive()) {
        m_renewal.startRepeating(kRenewalIntervalMs, [this] {
            if (m_closed || m_authRejected)
                return;
            // The client is passed as a parameter because a coroutine lambda does not keep its
            // captures: they belong to the lambda object, which is gone once the coroutine is
            // suspended.
            spawn([](BeaconHubClient* self) -> Task<> {
                try {
                    auto renewing = self->subscribe(true);
                    co_await std::move(renewing);
                } catch (...) {
                    // The next tick tries again.
                }
            }(this));
        });
    }
    // Events may have been missed between the two connections, so listeners are told to reconcile.
    // It comes last, once the state is complete.
    if (restore) {
        Q_EMIT eventReceived(BeaconHubEvent { std::nullopt, u"reconcile"_s, std::nullopt,
            std::make_shared<const Json>(Json { { "reason", "connection_restored" } }) });
    }
}

bool BeaconHubClient::writeFrame(const Json& frame)
{
    if (!m_socket)
        return false;
    return m_socket->sendText(QString::fromUtf8(json::writeCompact(frame)));
}

void BeaconHubClient::sendHeartbeat(WsConnection* socket)
{
    Json frame = Json::object();
    frame["kind"] = "heartbeat";
    frame["seq"] = ++m_seq;
    frame["ts"] = beaconSeconds(clock().nowMicros());
    frame["payload"] = Json::object();
    // A heartbeat that cannot be written is treated like a disconnect, so commands fail now and do
    // not wait for their own limits.
    if (!writeFrame(frame))
        onSocketEnded(socket);
}

void BeaconHubClient::onFrame(WsConnection* socket, const QString& text)
{
    // A frame from a socket that has since been replaced must not reach the current commands.
    if (socket != m_socket)
        return;
    // A malformed or unexpected frame is not skipped: the whole connection is dropped, because
    // later frames can no longer be relied on.
    try {
        handleFrame(Envelope::parse(text));
    } catch (const FormatError& e) {
        Log::w(QString::fromLatin1(kBeaconClientTag), u"dropped connection: "_s + e.message());
        failConnection(socket);
    }
}

// Sorts a frame by kind. An inbound heartbeat is accepted without any action, and an unknown kind
// counts as a protocol violation.
void BeaconHubClient::handleFrame(const Envelope& envelope)
{
    if (envelope.kind == u"command_result"_s)
        onCommandResult(envelope);
    else if (envelope.kind == u"status_response"_s)
        onStatusResponse(envelope);
    else if (envelope.kind == u"beacon_chat_event"_s)
        onBeaconEvent(envelope);
    else if (envelope.kind != u"heartbeat"_s)
        throw FormatError(u"unexpected inbound kind"_s);
}

void BeaconHubClient::onCommandResult(const Envelope& envelope)
{
    if (!envelope.correlationId)
        throw FormatError(u"missing corr_id"_s);
    PendingCommand* pending = findPending(*envelope.correlationId);
    // An answer may arrive after its command timed out, so an unknown id is ignored and not
    // treated as a violation.
    if (!pending)
        return;
    const Json& op = json::fieldOrNull(envelope.payload, "op");
    const Json& ok = json::fieldOrNull(envelope.payload, "ok");
    // The answer must name the kind that was sent. When this throws, the command is still pending
    // and fails together with the connection.
    if (!op.is_string() || json::stringText(op) != pending->kind || !ok.is_boolean())
        throw FormatError(u"invalid command_result"_s);
    // Only a success must carry this client's route; a refusal is accepted without it.
    if (ok.get<bool>() && envelope.routingKey != routingValue())
        throw FormatError(u"result route mismatch"_s);
    const std::optional<QString> errorCode
        = beaconOptionalText(envelope.payload, "error_code", "invalid error_code");
    const Json& data = json::fieldOrNull(envelope.payload, "data");
    BeaconHubCommandResult result { json::stringText(op), ok.get<bool>(), errorCode,
        data.is_null() ? nullptr : std::make_shared<const Json>(data) };
    // Copied first, because `pending` points into the list and the removal destroys the entry.
    // Completion comes last, since it may resume a caller that sends the next command.
    Completer<BeaconHubCommandResult> done = pending->done;
    removePending(*envelope.correlationId, pending->serial);
    done.complete(std::move(result));
}

void BeaconHubClient::onStatusResponse(const Envelope& envelope)
{
    if (!envelope.correlationId)
        throw FormatError(u"missing corr_id"_s);
    PendingCommand* pending = findPending(*envelope.correlationId);
    if (!pending)
        return;
    if (pending->kind != u"status_request"_s)
        throw FormatError(u"status correlation mismatch"_s);
    // Runs while the command is still listed, so an invalid answer fails it as a bad response
    // instead of leaving it without an outcome.
    validateBeaconStatusContracts(envelope.payload);
    Completer<BeaconHubCommandResult> done = pending->done;
    removePending(*envelope.correlationId, pending->serial);
    // A status answer has no "ok" or "data" field of its own, so it counts as a success with the
    // whole payload as data.
    done.complete(BeaconHubCommandResult { u"status_request"_s, true, std::nullopt,
        std::make_shared<const Json>(envelope.payload) });
}

void BeaconHubClient::onBeaconEvent(const Envelope& envelope)
{
    // The correlation id contains the attempt number, so on attempt 4 an event still labelled for
    // attempt 3 is refused.
    if (envelope.routingKey != routingValue() || envelope.correlationId != subscriptionCorrelationId()
        || !envelope.nodeId || !envelope.epoch || *envelope.epoch <= 0)
        throw FormatError(u"event route mismatch"_s);
    const Json& payload = envelope.payload;
    const Json& staffId = json::fieldOrNull(payload, "staff_id");
    const Json& eventId = json::fieldOrNull(payload, "event_id");
    const Json& event = json::fieldOrNull(payload, "event");
    if (!staffId.is_string() || json::stringText(staffId) != m_credential.staffId
        || !eventId.is_string() || eventId.get_ref<const std::string&>().empty()
        || !event.is_string() || event.get_ref<const std::string&>().empty())
        throw FormatError(u"event identity mismatch"_s);
    const std::optional<QString> conversationId
        = beaconOptionalText(payload, "conversation_id", "invalid event payload");
    const std::optional<QString> turnId
        = beaconOptionalText(payload, "turn_id", "invalid event payload");
    // Only the type matters here; the value is checked and dropped.
    beaconOptionalText(payload, "created_at", "invalid event payload");
    const Json& data = json::fieldOrNull(payload, "data");
    if (!data.is_null() && !data.is_object())
        throw FormatError(u"invalid event payload"_s);
    // Updated after every check has passed, so a rejected event does not move the position sent
    // with the next subscription.
    m_lastEventId = json::stringText(eventId);
    Q_EMIT eventReceived(BeaconHubEvent { conversationId, json::stringText(event), turnId,
        data.is_null() ? nullptr : std::make_shared<const Json>(data) });
}

// Clears all state tied to the current connection and passes the socket to the caller, who must
// close or delete it. With the signals cut, it no longer calls back into this client.
WsConnection* BeaconHubClient::detachSocket()
{
    WsConnection* socket = std::exchange(m_socket, nullptr);
    m_ticketExpiryMicros.reset();
    m_heartbeat.cancel();
    m_subscribedAttempt = -1;
    if (socket) {
        disconnect(socket, nullptr, this, nullptr);
        socket->setParent(nullptr);
    }
    return socket;
}

void BeaconHubClient::onSocketEnded(WsConnection* socket)
{
    if (socket != m_socket)
        return;
    // The policy code alone is not enough: only together with the reason "unauthorized" does it
    // end the client for good. Other closes lead to a reconnect.
    const bool rejected
        = socket->closeCode() == kBeaconClosePolicy && socket->closeReason() == u"unauthorized"_s;
    detachSocket();
    // We may be inside one of its own signals.
    socket->deleteLater();
    // Set before the commands fail, so that a resumed caller that tries again is refused at once.
    if (rejected)
        m_authRejected = true;
    failPending(rejected ? BeaconHubClientFailure::AuthRejected : BeaconHubClientFailure::Unavailable);
    if (rejected && !m_closed) {
        Q_EMIT eventReceived(BeaconHubEvent { std::nullopt, u"connection_error"_s, std::nullopt,
            std::make_shared<const Json>(Json { { "reason", "auth_rejected" } }) });
    } else {
        scheduleRecovery();
    }
}

void BeaconHubClient::failConnection(WsConnection* socket)
{
    if (socket != m_socket)
        return;
    // Detached before the commands fail, so a caller that retries opens a new connection and does
    // not write to this one.
    detachSocket();
    failPending(BeaconHubClientFailure::BadResponse);
    spawn(closeBeaconSocket(socket, kBeaconCloseProtocol));
    scheduleRecovery();
}

void BeaconHubClient::retireTicketConnection(WsConnection* socket)
{
    // Commands waiting for an answer would lose it, so a busy connection is left in place.
    if (socket != m_socket || !m_pending.empty())
        return;
    detachSocket();
    spawn(closeBeaconSocket(socket, kBeaconCloseNormal));
    scheduleRecovery();
}

void BeaconHubClient::scheduleRecovery()
{
    // Only a client that has subscribed reconnects by itself; others do so with their next
    // command. An active timer is left alone, so repeated losses do not push the retry back.
    if (m_closed || m_authRejected || !m_subscribedOnce || m_recovery.isActive())
        return;
    m_recovery.start(kRecoveryDelayMs, [this] {
        if (m_closed || m_authRejected)
            return;
        spawn([](BeaconHubClient* self) -> Task<> {
            try {
                auto subscribing = self->subscribe(false);
                co_await std::move(subscribing);
            } catch (...) {
                // Not rescheduled: the renewal tick tries again.
            }
        }(this));
    });
}

void BeaconHubClient::failPending(BeaconHubClientFailure failure)
{
    // Moved out first, because failing a command can resume a caller that changes `m_pending`
    // during the loop.
    auto taken = std::move(m_pending);
    m_pending.clear();
    for (auto& [id, command] : taken)
        command.done.fail(std::make_exception_ptr(beaconFailure(failure)));
}

// The pointer is valid only until `m_pending` changes, so callers copy what they need before
// removing the entry.
BeaconHubClient::PendingCommand* BeaconHubClient::findPending(const QString& correlationId)
{
    for (auto& [id, command] : m_pending) {
        if (id == correlationId)
            return &command;
    }
    return nullptr;
}

void BeaconHubClient::removePending(const QString& correlationId, quint64 serial)
{
    std::erase_if(m_pending, [&](const auto& entry) {
        return entry.first == correlationId && entry.second.serial == serial;
    });
}

QString BeaconHubClient::nextCorrelationId()
{
    // The counter keeps ids apart even within one microsecond; it is written in hexadecimal, so 10
    // appears as "a".
    return u"pelican-"_s + QString::number(clock().nowMicros(), 36) + u'-'
        + QString::number(m_correlationCounter++, 16);
}

QString BeaconHubClient::subscriptionCorrelationId() const
{
    // Stays the same for all renewals on one connection and changes with the next open. Inbound
    // events are matched against it.
    return u"pelican-sub-"_s + m_instanceTag + u'-' + QString::number(m_attempt);
}

Task<> BeaconHubClient::close()
{
    // Only the first call does the work; later ones wait for the same closing.
    if (!m_closeFuture) {
        m_closed = true;
        // Makes any open in flight out of date, so it gives up its socket at the next check.
        ++m_attempt;
        m_heartbeat.cancel();
        m_renewal.cancel();
        m_recovery.cancel();
        failPending(BeaconHubClientFailure::Closed);
        auto waits = std::move(m_ticketWaits);
        m_ticketWaits.clear();
        for (auto& [serial, wait] : waits)
            wait.fail(std::make_exception_ptr(beaconFailure(BeaconHubClientFailure::Closed)));
        if (m_opening)
            m_opening->abort();
        // Ends a back-off early, so a connect between two tries does not outlast the close by the
        // rest of its wait.
        m_backoffs.wakeAll();
        // With no socket the task ends at once. Otherwise it lasts until the peer answers or the
        // grace period is over.
        m_closeFuture = shareTask(closeBeaconSocket(detachSocket(), kBeaconCloseNormal));
        Q_EMIT eventsEnded();
    }
    const SharedFuture<> closing = *m_closeFuture;
    co_await closing.settled();
}

} // namespace pelican
