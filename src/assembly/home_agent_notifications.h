#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "protocol/push/agent_notification_intent.h"
#include "protocol/push/push_notification_event.h"
#include "state/im/im_session_access.h"
#include "state/push/notification_coordinator.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class AgentNotificationCoordinator;
class HubClient;
class PushRegistrar;
class TruthStore;
class ViewingFence;
struct DeviceState;
struct SessionSnapshot;

/// What the agent notification wiring asks of the home page.
struct HomeAgentNotificationInputs {
    /// Agent notifications exist on mobile targets only; false on this build.
    bool supported = false;
    /// The agent-hub client while compass mode is active, else null; an empty hook: no hub, so
    /// a tapped notification opens nothing.
    std::function<HubClient*()> hubClient {};
    /// None: a tapped notification is opened without the truth store.
    std::function<QPointer<TruthStore>()> truthStore {};
    /// Pushes the agent session page of (device, session) on the home navigator; false when
    /// there is none for them. None: a tapped notification opens nothing.
    std::function<bool(const DeviceState& device, const SessionSnapshot& session)> openSessionPage {};
    /// The notification sound, when the user enabled it; none: silent.
    std::function<void()> playSound {};
};

/// The agent side of the push wiring: configures the agent notification coordinator after every
/// identity or registrar change, keeps the snack bar in step with its state and routes agent
/// push events. On a desktop target the coordinator stays unavailable and events are ignored.
/// UI thread.
class HomeAgentNotifications {
public:
    HomeAgentNotifications(ImSessionAccess& home, PushRegistrar& registrar, ViewingFence& fence, HomeAgentNotificationInputs host);
    ~HomeAgentNotifications();
    HomeAgentNotifications(const HomeAgentNotifications&) = delete;
    HomeAgentNotifications& operator=(const HomeAgentNotifications&) = delete;

    AgentNotificationCoordinator& coordinator() const { return *m_coordinator; }

    void syncAgentNotificationIdentity();
    /// An agent push event of the registrar.
    void onPushEvent(const PushNotificationEvent& event);
    void onAgentNotificationChanged();
    Task<NotificationOpenResult> openAgentNotificationIntent(
        AgentNotificationIntent intent, quint64 epoch, QString principal, std::function<bool()> isCurrent);
    void invalidateIdentity(quint64 epoch);
    void dispose();

private:
    bool hasCompass() const;

    ImSessionAccess& m_home;
    PushRegistrar& m_registrar;
    ViewingFence& m_fence;
    HomeAgentNotificationInputs m_host;
    std::unique_ptr<AgentNotificationCoordinator> m_coordinator;
    LifeGuard m_life;
};

} // namespace pelican
