#pragma once

#include "auth/identity/hub_config.h"
#include "auth/tokens/hub_ticket.h"
#include "core/clock.h"
#include "core/controller_base.h"
#include "core/json.h"
#include "core/json_object.h"
#include "core/task.h"
#include "protocol/agents/hub_envelope.h"
#include "protocol/agents/hub_typed_result.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace pelican {

class WsConnection;

/// The one WebSocket link to the agent-session hub for the signed-in principal: "hello" with a
/// ticket (or the configured token), back-off, a watchdog for silent sockets, a smooth reconnect
/// before the ticket expires, one re-exchange after a rejected ticket, and commands matched to
/// their "command_result" by correlation id. Two permission tests of the owner decide what may
/// be observed or controlled. UI thread only.
class HubClient : public ControllerBase {
    Q_OBJECT
public:
    using DeviceTest = std::function<bool(const QString& deviceId)>;
    using EnvelopeListener = std::function<void(const Envelope&)>;
    using ListenerId = quint64;

    static constexpr qint64 kTicketRefreshMarginMs = 60000;
    static constexpr qint64 kStaleLimitMs = 120000;
    static constexpr qint64 kWatchdogPeriodMs = 15000;
    static constexpr qint64 kSilentLimitMs = 8000;
    static constexpr qint64 kMaxBackoffSeconds = 30;
    /// Smooth reconnects for expiring tickets never follow each other faster than this, so a
    /// ticket of 60 s or less cannot make the link reconnect in a loop.
    static constexpr qint64 kMinSmoothReconnectSpacingMs = 30000;
    static constexpr qint64 kDefaultCommandTimeoutMs = 30000;
    /// The largest frame taken from the hub: a session file read answers up to 5 MiB as
    /// base64 (about 7 MiB) in one envelope; twice that and more leaves room for the rest.
    static constexpr qint64 kMaxIncomingMessageBytes = 16 * 1024 * 1024;

    HubClient(HubConfig config, DeviceTest mayControl, DeviceTest mayObserve,
        HubTicketProvider ticketProvider = {}, QObject* parent = nullptr);
    ~HubClient() override;

    /// Installs the callbacks and starts the link.
    void connect(std::function<void()> onAuthRejected, std::function<void(const Envelope&)> onSnapshot,
        std::function<void(const QString& rejectedToken)> onTicketRejected);
    /// Sends when permitted and a socket exists; otherwise drops silently.
    void send(const Envelope& envelope);
    /// The matching "command_result", or none on time-out. A command to a device that may not be
    /// controlled answers at once with a local failed result "只读设备不可操作".
    Task<std::optional<Envelope>> sendCommandForResult(QString kind, Json payload, QString deviceId,
        QString sessionId = {}, qint64 timeoutMs = kDefaultCommandTimeoutMs);

    template <typename T>
    Task<HubTypedResult<T>> sendTypedCommandForResult(QString kind, Json payload,
        std::function<T(const Json& data)> decode, QString deviceId, qint64 timeoutMs,
        QString sessionId = {}, std::function<bool(const T&)> validateData = {});

    ListenerId addEnvelopeListener(EnvelopeListener listener);
    void removeEnvelopeListener(ListenerId id);

    void forceReconnect();
    /// Reconnects and answers true when nothing arrived for 8 s or more.
    bool reconnectIfSilentFor();
    void suspendForIdentityRefresh();
    void resumeAfterIdentityRefresh();
    void close();
    void dispose() override;

    static bool isAuthRejected(int closeCode, const QString& closeReason);

    bool isConnected() const { return m_connected; }
    bool isEnabled() const { return m_enabled; }
    const HubConfig& config() const { return m_config; }
    /// Current back-off delay in seconds (the next reconnect waits this long).
    qint64 backoffSeconds() const { return m_backoffSeconds; }

Q_SIGNALS:
    void connectedChanged(bool connected);
    void enabledChanged(bool enabled);

private:
    struct TypedOutcome {
        HubTypedResultKind kind;
        const Json* data = nullptr; ///< set for a reply with an object "data"
    };
    static TypedOutcome classifyTypedResult(const QString& kind, const std::optional<Envelope>& e);

    bool mayAct() const { return !m_closed && !m_terminated && !m_suspended; }
    bool authorized(const QString& kind, const QString& deviceId) const;
    bool authorizedInbound(const Envelope& e) const;
    /// Emit the change; false when a receiver destroyed or disposed the client meanwhile.
    bool setConnected(bool value);
    bool setEnabled(bool value);
    void open();
    Task<> openAttempt();
    Task<> openSocket(std::optional<HubTicket> ticket, quint64 attempt);
    Task<> reexchangeOnce(QString rejectedToken);
    void armExpiryTimer(const std::optional<HubTicket>& ticket);
    void onFrame(const QString& text);
    void onSocketClosed(WsConnection* socket);
    void scheduleBackoff();
    void startWatchdog();
    void terminateAuthRejected(const QString& reason);
    void dropSocket();
    void stopTransport();

    HubConfig m_config;
    DeviceTest m_mayControl;
    DeviceTest m_mayObserve;
    HubTicketProvider m_ticketProvider;
    bool m_connected = false;
    bool m_enabled = true;
    QPointer<WsConnection> m_socket;
    Timer m_reconnectTimer;
    Timer m_watchdog;
    Timer m_expiryTimer;
    qint64 m_lastFrameMicros = 0;
    std::optional<qint64> m_lastSmoothReconnectMicros;
    bool m_closed = false;
    bool m_suspended = false;
    bool m_terminated = false;
    bool m_reexchangeUsed = false;
    qint64 m_backoffSeconds = 1;
    quint64 m_attempt = 0;
    std::optional<QString> m_ticketToken;
    std::function<void(const Envelope&)> m_onSnapshot;
    std::function<void()> m_onAuthRejected;
    std::function<void(const QString&)> m_onTicketRejected;
    std::vector<std::pair<ListenerId, EnvelopeListener>> m_listeners;
    ListenerId m_nextListenerId = 1;
    quint64 m_commandCounter = 0;
};

template <typename T>
Task<HubTypedResult<T>> HubClient::sendTypedCommandForResult(QString kind, Json payload,
    std::function<T(const Json& data)> decode, QString deviceId, qint64 timeoutMs,
    QString sessionId, std::function<bool(const T&)> validateData)
{
    HubTypedResult<T> result;
    if (!m_connected) {
        result.kind = HubTypedResultKind::Offline;
        co_return result;
    }
    auto envelope = co_await sendCommandForResult(
        kind, std::move(payload), std::move(deviceId), std::move(sessionId), timeoutMs);
    const TypedOutcome outcome = classifyTypedResult(kind, envelope);
    result.kind = outcome.kind;
    result.envelope = std::move(envelope);
    if (outcome.kind == HubTypedResultKind::Reply && outcome.data) {
        try {
            T data = decode(*outcome.data);
            if (validateData && !validateData(data))
                result.kind = HubTypedResultKind::Malformed;
            else
                result.data = std::move(data);
        } catch (const std::exception&) {
            result.kind = HubTypedResultKind::Malformed;
        }
    }
    co_return result;
}

} // namespace pelican
