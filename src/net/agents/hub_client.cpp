/*
 * Keeps one WebSocket to a hub open and matches commands sent over it with their results. An
 * attempt obtains a ticket when there is a provider, opens the socket and sends a hello; the first
 * frame received, not the open, marks the client connected. Lost connections are retried with a
 * growing delay, while a rejected credential gets one new exchange before reconnecting stops.
 * Signals and awaits may end the client or let a newer attempt overtake, so the code checks a life
 * token, the attempt number or the socket pointer before it goes on.
 */
#include "net/agents/hub_client.h"

#include "core/completer.h"
#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "core/ws_connection.h"
#include "log/log.h"

#include <QUrl>

#include <memory>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kHubLogTag = u"net"_s;

// State shared by the two ways a command can end: the reply listener cancels the timer, and the
// timer removes the listener.
struct HubCommandWait {
    Completer<std::optional<Envelope>> done;
    HubClient::ListenerId listener = 0;
    Timer timer;
};

} // namespace

HubClient::HubClient(HubConfig config, DeviceTest mayControl, DeviceTest mayObserve,
    HubTicketProvider ticketProvider, QObject* parent)
    : ControllerBase(parent)
    , m_config(std::move(config))
    , m_mayControl(std::move(mayControl))
    , m_mayObserve(std::move(mayObserve))
    , m_ticketProvider(std::move(ticketProvider))
{
}

HubClient::~HubClient()
{
    m_closed = true;
    stopTransport();
}

// 1008 is the general WebSocket policy close, so the reason text must match too; a 1008 with
// another reason is retried like any lost connection.
bool HubClient::isAuthRejected(int closeCode, const QString& closeReason)
{
    return closeCode == 1008 && closeReason == u"unauthorized";
}

// Returns false when the client did not survive the signal's handlers; the caller must then return
// without touching a member. An unchanged value emits nothing and returns true.
bool HubClient::setConnected(bool value)
{
    if (m_connected == value)
        return true;
    m_connected = value;
    const auto life = token();
    Q_EMIT connectedChanged(value);
    return bool(life);
}

// Same contract as setConnected: on false the caller must stop at once.
bool HubClient::setEnabled(bool value)
{
    if (m_enabled == value)
        return true;
    m_enabled = value;
    const auto life = token();
    Q_EMIT enabledChanged(value);
    return bool(life);
}

void HubClient::connect(std::function<void()> onAuthRejected,
    std::function<void(const Envelope&)> onSnapshot,
    std::function<void(const QString&)> onTicketRejected)
{
    if (isDisposed())
        return;
    m_onAuthRejected = std::move(onAuthRejected);
    m_onSnapshot = std::move(onSnapshot);
    m_onTicketRejected = std::move(onTicketRejected);
    // Calling connect() again therefore revives a client that was closed or stopped by an auth
    // rejection, and grants it a new re-exchange.
    m_closed = m_suspended = m_terminated = m_reexchangeUsed = false;
    if (!setEnabled(true))
        return;
    m_ticketToken.reset();
    // Restarts the silence clock, as the watchdog would otherwise measure from an old frame and
    // could drop the new socket on its first tick.
    m_lastFrameMicros = clock().nowMicros();
    startWatchdog();
    open();
}

// The control right covers every kind, the observe right only request_transcript. A test that was
// not supplied counts as a refusal.
bool HubClient::authorized(const QString& kind, const QString& deviceId) const
{
    if (!m_enabled)
        return false;
    if (m_mayControl && m_mayControl(deviceId))
        return true;
    return kind == u"request_transcript" && m_mayObserve && m_mayObserve(deviceId);
}

bool HubClient::authorizedInbound(const Envelope& e) const
{
    if (!m_enabled)
        return false;
    // Only transcript data is tested per device, and against the observe right alone: being
    // allowed to control a device does not let its transcripts in.
    const bool transcript = e.kind == u"transcript_chunk"
        || (e.kind == u"command_result" && e.payloadString("op") == u"request_transcript"_s);
    if (!transcript)
        return true;
    return m_mayObserve && m_mayObserve(e.deviceId);
}

void HubClient::send(const Envelope& envelope)
{
    // The envelope is dropped without an error to the caller; for sendCommandForResult such a loss
    // shows up as a timeout.
    if (!authorized(envelope.kind, envelope.deviceId) || !m_socket)
        return;
    try {
        if (!m_socket->sendText(envelope.toFrameText()))
            Log::d(kHubLogTag, u"send on dead socket"_s);
    } catch (const std::exception&) {
        Log::d(kHubLogTag, u"send on dead socket"_s);
    }
}

// Ends with the matching command_result, with an empty optional after timeoutMs, or with a locally
// built refusal. The parameters are taken by value because the coroutine may outlive the caller's
// arguments.
Task<std::optional<Envelope>> HubClient::sendCommandForResult(
    QString kind, Json payload, QString deviceId, QString sessionId, qint64 timeoutMs)
{
    if (!authorized(kind, deviceId)) {
        // Shaped like a hub reply with ok false, so classifyTypedResult reports it as Reply and
        // callers need no separate path for it.
        Envelope refusal;
        refusal.deviceId = deviceId;
        refusal.sessionId = sessionId;
        refusal.kind = u"command_result"_s;
        refusal.ts = hubEnvelopeTs(clock().nowMicros());
        Json body = Json::object();
        body["op"] = json::toStd(kind);
        body["ok"] = false;
        body["error"] = "只读设备不可操作";
        refusal.payload = std::make_shared<const Json>(std::move(body));
        co_return refusal;
    }
    const QString id = hubCorrelationId(u"c-"_s, clock().nowMicros(), m_commandCounter++);
    const auto wait = std::make_shared<HubCommandWait>();
    QPointer<HubClient> self(this);
    // Registered before the send, so a quick reply cannot be missed. The weak pointer keeps a
    // listener left in the list from holding the wait alive.
    wait->listener = addEnvelopeListener([self, id, weak = std::weak_ptr<HubCommandWait>(wait)](
                                             const Envelope& e) {
        const auto w = weak.lock();
        if (!w || e.kind != u"command_result" || e.corrId != id)
            return;
        Log::d(kHubLogTag, u"cmd result corr="_s + id);
        // Erases the entry of the listener now running, which works because onFrame calls a copy
        // of the list.
        if (self)
            self->removeEnvelopeListener(w->listener);
        w->timer.cancel();
        w->done.complete(std::optional<Envelope>(e));
    });
    Log::d(kHubLogTag, u"cmd send kind=%1 corr=%2 dev=%3"_s.arg(kind, id, deviceId));
    // The wait is not owned by the client, hence the QPointer: if the timer fires after the client
    // has gone, the waiter still gets its empty result.
    wait->timer.start(timeoutMs, [self, kind, id, wait] {
        if (self)
            self->removeEnvelopeListener(wait->listener);
        if (!wait->done.isCompleted()) {
            Log::w(kHubLogTag, u"cmd timeout kind=%1 corr=%2"_s.arg(kind, id));
            wait->done.complete(std::optional<Envelope>());
        }
    });
    Envelope command;
    command.deviceId = deviceId;
    command.sessionId = sessionId;
    command.kind = kind;
    command.corrId = id;
    command.ts = hubEnvelopeTs(clock().nowMicros());
    command.payload = std::make_shared<const Json>(std::move(payload));
    send(command);
    auto future = wait->done.future();
    co_return co_await future;
}

// Reply covers both a refusal (ok false, no data pointer) and a success with an object; ok true
// without data is Unsupported. The returned pointer leads into the envelope's payload and is valid
// only as long as that payload lives.
HubClient::TypedOutcome HubClient::classifyTypedResult(
    const QString& kind, const std::optional<Envelope>& e)
{
    if (!e)
        return { HubTypedResultKind::Timeout };
    if (e->kind != u"command_result" || !e->payload || e->payloadString("op") != kind
        || !e->payloadBool("ok"))
        return { HubTypedResultKind::Malformed };
    if (!*e->payloadBool("ok"))
        return { HubTypedResultKind::Reply };
    const auto data = e->payload->find("data");
    if (data == e->payload->end() || data->is_null())
        return { HubTypedResultKind::Unsupported };
    if (!data->is_object())
        return { HubTypedResultKind::Malformed };
    return { HubTypedResultKind::Reply, &*data };
}

HubClient::ListenerId HubClient::addEnvelopeListener(EnvelopeListener listener)
{
    const ListenerId id = m_nextListenerId++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void HubClient::removeEnvelopeListener(ListenerId id)
{
    std::erase_if(m_listeners, [id](const auto& entry) { return entry.first == id; });
}

void HubClient::open()
{
    spawn(openAttempt());
}

Task<> HubClient::openAttempt()
{
    if (!mayAct())
        co_return;
    // Taking a new number retires older attempts: one still waiting for its ticket finds the
    // mismatch when it resumes and gives up.
    const quint64 attempt = ++m_attempt;
    if (!m_ticketProvider) {
        co_await openSocket(std::nullopt, attempt);
        co_return;
    }
    const auto life = token();
    std::optional<HubTicket> ticket;
    try {
        ticket = co_await m_ticketProvider();
    } catch (const std::exception& e) {
        if (!life || attempt != m_attempt || !mayAct())
            co_return;
        Log::w(kHubLogTag, u"ticket exchange failed: "_s + exceptionTypeName(e));
        // A failed exchange is retried until the one re-exchange is spent; after that it ends
        // reconnecting. Received frames do not restore the re-exchange.
        if (m_reexchangeUsed)
            terminateAuthRejected(u"re-exchange failed"_s);
        else
            scheduleBackoff();
        co_return;
    }
    if (!life || attempt != m_attempt || !mayAct())
        co_return;
    // Unlike an exception, an empty ticket is taken as a final answer and is not retried.
    if (!ticket) {
        terminateAuthRejected(u"ticket provider returned no credential"_s);
        co_return;
    }
    co_await openSocket(std::move(ticket), attempt);
}

Task<> HubClient::openSocket(std::optional<HubTicket> ticket, quint64 attempt)
{
    if (!mayAct() || attempt != m_attempt)
        co_return;
    const auto life = token();
    // Detaches the previous socket before m_socket is overwritten, so there is at most one current
    // socket and the old one's close is not handled as a lost connection.
    dropSocket();
    auto* socket = new WsConnection(this);
    socket->setMaxIncomingMessageBytes(kMaxIncomingMessageBytes);
    m_socket = socket;
    // Kept so that a 1008 close can name the ticket that was refused; empty when the configured
    // token is used.
    m_ticketToken = ticket ? std::optional<QString>(ticket->token) : std::nullopt;
    QObject::connect(socket, &WsConnection::textReceived, this, [this, socket](const QString& text) {
        if (socket == m_socket)
            guarded([&] { onFrame(text); });
    });
    QObject::connect(socket, &WsConnection::disconnected, this, [this, socket] {
        if (socket == m_socket)
            guarded([&] { onSocketClosed(socket); });
    });
    armExpiryTimer(ticket);
    Log::d(kHubLogTag, u"ws opening "_s + m_config.hubUrl);
    Envelope hello;
    hello.deviceId = m_config.clientId;
    hello.kind = u"hello"_s;
    hello.ts = hubHelloTs(clock().nowMicros());
    hello.payload = std::make_shared<const Json>(
        HelloPayload { ticket ? ticket->token : m_config.token,
            m_config.userId.isNull() ? std::nullopt : std::optional<QString>(m_config.userId) }
            .toJson());
    try {
        co_await socket->open(QUrl(m_config.hubUrl), {}, 0, &requests());
    } catch (const std::exception& e) {
        // The socket may have been replaced or dropped during the await. Whoever did that has
        // taken over the cleanup, so this attempt must not touch the newer state.
        if (!life || socket != m_socket)
            co_return;
        Log::w(kHubLogTag, u"connect failed → reconnect: "_s + exceptionTypeName(e));
        dropSocket();
        m_ticketToken.reset();
        m_expiryTimer.cancel();
        if (attempt == m_attempt && mayAct())
            scheduleBackoff();
        co_return;
    }
    if (!life || socket != m_socket)
        co_return;
    socket->sendText(hello.toFrameText());
}

void HubClient::armExpiryTimer(const std::optional<HubTicket>& ticket)
{
    m_expiryTimer.cancel();
    if (!ticket)
        return;
    const qint64 now = clock().nowMicros();
    // Fires one margin before expiry: with 600 s left the delay is 600000 ms less
    // kTicketRefreshMarginMs, and a ticket already inside the margin gives 0.
    qint64 delayMs = std::max<qint64>(
        0, (ticket->expiresAtMicros - now) / 1000 - kTicketRefreshMarginMs);
    // Without this floor, a provider that keeps returning nearly expired tickets would cause
    // reconnects back to back. If the last smooth reconnect was 20 s ago, the delay is at least
    // the spacing less 20000 ms.
    if (m_lastSmoothReconnectMicros)
        delayMs = std::max(delayMs,
            (*m_lastSmoothReconnectMicros - now) / 1000 + kMinSmoothReconnectSpacingMs);
    m_expiryTimer.start(delayMs, [this] {
        if (!mayAct())
            return;
        guarded([this] {
            Log::i(kHubLogTag, u"ticket nearing expiry → smooth reconnect"_s);
            m_lastSmoothReconnectMicros = clock().nowMicros();
            forceReconnect();
        });
    });
}

void HubClient::onFrame(const QString& text)
{
    if (m_suspended)
        return;
    // Any frame proves the link works, even one that fails to parse below, so the backoff and the
    // silence clock are reset first.
    m_backoffSeconds = 1;
    m_lastFrameMicros = clock().nowMicros();
    if (!m_connected) {
        Log::i(kHubLogTag, u"connected (frame received)"_s);
        if (!setConnected(true))
            return;
    }
    std::optional<Envelope> envelope;
    try {
        envelope = Envelope::parseFrame(text);
    } catch (const std::exception&) {
        Log::d(kHubLogTag, u"drop malformed frame"_s);
        return;
    }
    if (!authorizedInbound(*envelope))
        return;
    // Snapshot kinds go to the snapshot callback alone; envelope listeners do not see them.
    if (envelope->kind == u"full_snapshot" || envelope->kind == u"projection_begin"
        || envelope->kind == u"projection_end") {
        // A copy: the owner may destroy the client, and the callback with it, from here.
        if (const auto onSnapshot = m_onSnapshot)
            onSnapshot(*envelope);
        return;
    }
    const auto life = token();
    // Listeners may add or remove entries while they run, so a copy is walked. One removed during
    // this round is still called for this frame.
    const auto listeners = m_listeners;
    for (const auto& [id, listener] : listeners) {
        guarded([&] { listener(*envelope); });
        if (!life)
            return;
    }
}

void HubClient::onSocketClosed(WsConnection* socket)
{
    if (!m_socket || socket != m_socket)
        return;
    // Read now, because dropSocket closes the socket and schedules its deletion.
    const int code = socket->closeCode();
    const QString reason = socket->closeReason();
    Log::i(kHubLogTag, u"ws closed code=%1 reason=%2"_s.arg(code).arg(reason));
    dropSocket();
    m_expiryTimer.cancel();
    const auto rejectedToken = std::exchange(m_ticketToken, std::nullopt);
    if (!setConnected(false) || m_closed || m_suspended)
        return;
    if (isAuthRejected(code, reason)) {
        // The owner learns which ticket was refused before another is requested. A refused
        // configured token has no ticket to report.
        if (const auto onTicketRejected = m_onTicketRejected; rejectedToken && onTicketRejected) {
            const auto life = token();
            onTicketRejected(*rejectedToken);
            if (!life)
                return;
        }
        if (!m_ticketProvider || m_reexchangeUsed) {
            terminateAuthRejected(u"1008 unauthorized (no re-exchange left)"_s);
            return;
        }
        // Set before the exchange starts, so a second 1008 ends in termination instead of a loop.
        m_reexchangeUsed = true;
        spawn(reexchangeOnce(rejectedToken.value_or(QString())));
        return;
    }
    scheduleBackoff();
}

// Unlike openAttempt, this has no backoff path: an exception leaves the ticket empty and ends in
// termination, just as a missing ticket does.
Task<> HubClient::reexchangeOnce(QString rejectedToken)
{
    const quint64 attempt = ++m_attempt;
    const auto life = token();
    std::optional<HubTicket> ticket;
    try {
        ticket = co_await m_ticketProvider();
    } catch (const std::exception& e) {
        if (!life)
            co_return;
        Log::w(kHubLogTag, u"post-1008 re-exchange failed: "_s + exceptionTypeName(e));
    }
    if (!life || attempt != m_attempt || !mayAct())
        co_return;
    if (!ticket) {
        terminateAuthRejected(u"post-1008 re-exchange produced no credential"_s);
        co_return;
    }
    // Opening with the same ticket would only repeat the rejection.
    if (ticket->token == rejectedToken) {
        terminateAuthRejected(u"re-exchange returned the rejected ticket"_s);
        co_return;
    }
    Log::i(kHubLogTag, u"post-1008 re-exchange ok → one unique reopen"_s);
    m_backoffSeconds = 1;
    m_lastFrameMicros = clock().nowMicros();
    co_await openSocket(std::move(ticket), attempt);
}

// Each scheduling doubles the next delay: from 1 it waits 1 s, then 2 s, up to kMaxBackoffSeconds.
// A retry already pending is kept, so failures arriving together neither stack nor lengthen the
// delay.
void HubClient::scheduleBackoff()
{
    if (!mayAct() || m_reconnectTimer.isActive())
        return;
    Log::i(kHubLogTag, u"reconnect in %1s"_s.arg(m_backoffSeconds));
    m_reconnectTimer.start(m_backoffSeconds * 1000, [this] { guarded([this] { open(); }); });
    m_backoffSeconds = std::clamp<qint64>(m_backoffSeconds * 2, 1, kMaxBackoffSeconds);
}

void HubClient::startWatchdog()
{
    m_watchdog.cancel();
    m_watchdog.startRepeating(kWatchdogPeriodMs, [this] {
        // With no socket there is no silence to judge; a pending ticket exchange or backoff is
        // left to finish.
        if (m_closed || !m_socket)
            return;
        if ((clock().nowMicros() - m_lastFrameMicros) / 1000 > kStaleLimitMs) {
            guarded([this] {
                Log::w(kHubLogTag, u"watchdog stale >120s → force reconnect"_s);
                forceReconnect();
            });
        }
    });
}

// Returns true only when it forced a reconnect. No member is touched after that call, since its
// signal may end the client.
bool HubClient::reconnectIfSilentFor()
{
    if (!mayAct() || !m_socket)
        return false;
    if ((clock().nowMicros() - m_lastFrameMicros) / 1000 < kSilentLimitMs)
        return false;
    Log::w(kHubLogTag, u"stalled read, silent >8s → reconnect"_s);
    forceReconnect();
    return true;
}

// Reconnects at once, without backoff. Dropping the socket also cuts its signals, so
// onSocketClosed will not run and the connected state must be cleared here.
void HubClient::forceReconnect()
{
    if (!mayAct())
        return;
    // A retry left pending would later start a second attempt over the new one.
    m_reconnectTimer.cancel();
    m_expiryTimer.cancel();
    dropSocket();
    m_ticketToken.reset();
    m_backoffSeconds = 1;
    if (!setConnected(false))
        return;
    m_lastFrameMicros = clock().nowMicros();
    open();
}

void HubClient::terminateAuthRejected(const QString& reason)
{
    if (m_closed || m_terminated)
        return;
    Log::w(kHubLogTag, u"auth rejected (%1) → stop reconnect"_s.arg(reason));
    // Makes the rejection reach the owner once, and keeps resumeAfterIdentityRefresh from reviving
    // the client; connect() clears it.
    m_terminated = true;
    m_reconnectTimer.cancel();
    m_expiryTimer.cancel();
    if (!setEnabled(false))
        return;
    // Last, and a copy: the owner may destroy the client from here.
    if (const auto onAuthRejected = m_onAuthRejected)
        onAuthRejected();
}

void HubClient::suspendForIdentityRefresh()
{
    if (m_closed || m_suspended)
        return;
    m_suspended = true;
    // Retires an exchange still under way, so a ticket requested before the refresh is not used
    // after the resume.
    ++m_attempt;
    if (!setEnabled(false))
        return;
    stopTransport();
}

void HubClient::resumeAfterIdentityRefresh()
{
    // Undoes a suspension only; a close or an auth rejection in the meantime takes precedence.
    if (!m_suspended || m_closed || m_terminated)
        return;
    m_suspended = false;
    if (!setEnabled(true))
        return;
    m_backoffSeconds = 1;
    m_lastFrameMicros = clock().nowMicros();
    startWatchdog();
    open();
}

void HubClient::close()
{
    m_closed = true;
    m_suspended = false;
    ++m_attempt;
    // If a handler destroyed the client, the destructor has already stopped the transport, so
    // returning leaves nothing running.
    if (!setEnabled(false))
        return;
    stopTransport();
}

void HubClient::dispose()
{
    if (isDisposed())
        return;
    close();
    ControllerBase::dispose();
}

void HubClient::dropSocket()
{
    if (!m_socket)
        return;
    // The member is cleared and the signals are cut before close(), so closing cannot lead back
    // into onSocketClosed. Deletion is deferred because this may run inside one of the socket's
    // own signals.
    WsConnection* socket = m_socket;
    m_socket = nullptr;
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->close();
    socket->deleteLater();
}

void HubClient::stopTransport()
{
    m_watchdog.cancel();
    m_reconnectTimer.cancel();
    m_expiryTimer.cancel();
    dropSocket();
    m_ticketToken.reset();
    // Must stay last: a handler of this signal may destroy the client, and the result is not
    // checked.
    setConnected(false);
}

} // namespace pelican
