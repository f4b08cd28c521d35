#pragma once

#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/push/agent_notification_intent.h"
#include "state/push/notification_coordinator.h"

#include <QString>

#include <functional>
#include <optional>

namespace pelican {

/// Where an opened agent notification stands (the home page's hint reads it).
enum class AgentNotificationOpenState { Idle, Waiting, Checking, Unavailable };

/// Holds an opened agent notification until the agent hub is available for the identity it
/// belongs to and its binding matches the registered one, then opens it. Notifies whenever the
/// state changes. UI thread only.
class AgentNotificationCoordinator : public ControllerBase {
    Q_OBJECT
public:
    /// True while the coordinator still waits for this very opening.
    using IsCurrent = std::function<bool()>;
    /// Opens the intent for the identity of `epoch` and the principal's cache directory name;
    /// a failure counts as `RetryLater`.
    using Open = std::function<Task<NotificationOpenResult>(
        AgentNotificationIntent intent, quint64 epoch, QString principal, IsCurrent isCurrent)>;

    explicit AgentNotificationCoordinator(Open open, QObject* parent = nullptr);
    ~AgentNotificationCoordinator() override;

    void configure(bool compassAvailable, std::optional<QString> bindingId, std::optional<quint64> epoch,
        std::optional<QString> principal, bool unavailable);
    void receive(AgentNotificationIntent intent);
    void invalidateIdentity(quint64 epoch);
    /// Runs the drain again (the notice's "重试").
    void retry();

    AgentNotificationOpenState state() const { return m_state; }
    const std::optional<AgentNotificationIntent>& pendingIntent() const { return m_pending; }

    void dispose() override;

private:
    void setState(AgentNotificationOpenState state);
    void drain();
    Task<> runOpen(quint64 generation, AgentNotificationIntent intent, quint64 epoch, QString principal);

    Open m_open;
    std::optional<AgentNotificationIntent> m_pending;
    std::optional<quint64> m_epoch;
    std::optional<QString> m_principal;
    std::optional<QString> m_bindingId;
    bool m_compassAvailable = false;
    bool m_unavailable = false;
    bool m_inFlight = false;
    bool m_disposed = false;
    quint64 m_generation = 0;
    AgentNotificationOpenState m_state = AgentNotificationOpenState::Idle;
};

} // namespace pelican
