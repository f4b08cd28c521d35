#pragma once

#include "assembly/home_agent_notifications.h"
#include "core/life_guard.h"
#include "core/required.h"
#include "core/task.h"
#include "protocol/push/notification_intent.h"
#include "protocol/push/push_notification_event.h"
#include "state/im/im_session_access.h"
#include "state/push/notification_coordinator.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ChannelHost;
class HubPushApi;
class ImPushApi;
class ImPushClient;
class PushRegistrar;
class PushSecureStore;
class ViewingFence;

/// Plays the notification sound on the push channel; a missing handler or a platform failure
/// is ignored.
Task<> playNotificationSound(ChannelHost& host);

/// What the push wiring asks of the home page.
struct HomePushInputs {
    /// Where the push installations and the revoke journal are kept.
    Required<std::shared_ptr<PushSecureStore>> secureStore;
    /// None (no runner): no system push and no notification sound.
    ChannelHost* channels = nullptr;
    Required<ViewingFence*> fence;
    /// Revokes installations by lease, without a user token (over `ImClient::leaseOnly`); none:
    /// only revokes under a signed-in user's token are tried.
    std::shared_ptr<ImPushClient> leaseRevoker {};
    /// Completes when the IM runtime's current start has settled; none: not waited for.
    std::function<Task<>()> imReady {};
    /// Switches the desktop shell to its messages area; none: the shell stays.
    std::function<void()> showDesktopMessages {};
    /// A notice on the root navigator's snack bar host; false when there is none. An empty hook:
    /// no notice.
    std::function<bool(const QString& text, int durationMs)> showRootNotice {};
    /// Before the push identity goes: the conversation groups are torn down and the desktop
    /// unread badge cleared. None: nothing to tear down.
    std::function<void()> tearDownConversationGroups {};
    /// The hub address of the compass mode while it is active; none falls back to the built-in
    /// default.
    std::function<std::optional<QString>()> compassHubUrl {};
    /// Empty: the build's own.
    QString defaultAgentHubUrl {};
    HomeAgentNotificationInputs agent {};
};

/// The home page's push objects and their wiring to the identity and IM: which server the
/// installation is registered with, activation and deactivation of the registrar as
/// identities come and go, the routing of native notification events, the opening of a tapped
/// IM notification's room and the in-app hints for messages that arrive in front. UI thread.
class HomePushWiring {
public:
    HomePushWiring(ImSessionAccess& home, HomePushInputs host);
    ~HomePushWiring();
    HomePushWiring(const HomePushWiring&) = delete;
    HomePushWiring& operator=(const HomePushWiring&) = delete;

    PushRegistrar& registrar() const { return *m_registrar; }
    NotificationCoordinator& notifications() const { return *m_notifications; }
    HomeAgentNotifications& agent() const { return *m_agent; }
    const std::optional<QString>& pushTransportKey() const { return m_transportKey; }

    /// Called by the IM start right after the coordinator's `activateIdentity`.
    void activatePushForIm(std::shared_ptr<ImClient> client, quint64 epoch, const PrincipalCacheNamespace& ns);
    void syncPushTransport();
    void invalidatePushIdentity(quint64 epoch);
    void onPushNotificationEvent(const PushNotificationEvent& event);
    Task<NotificationOpenResult> openNotificationIntent(NotificationIntent intent, quint64 epoch);
    void showNotificationNotVisible();
    void showForegroundNotificationHint();
    /// The final epoch: coordinators invalidated, fence cleared, registrar and coordinators
    /// disposed. The home page calls it in its own teardown, before its members go.
    void shutdown(quint64 epoch);

private:
    bool compassCapable() const;
    void endOwned();

    ImSessionAccess& m_home;
    HomePushInputs m_host;
    std::unique_ptr<PushRegistrar> m_registrar;
    std::unique_ptr<NotificationCoordinator> m_notifications;
    std::unique_ptr<HomeAgentNotifications> m_agent;
    std::optional<QString> m_transportKey;
    std::shared_ptr<ImPushApi> m_pushApi;
    std::shared_ptr<HubPushApi> m_hubPushApi;
    std::shared_ptr<ServiceTokenCache> m_transportTokens;
    std::optional<QString> m_compassUnavailableKey;
    std::shared_ptr<ServiceTokenCache> m_compassUnavailableTokens;
    bool m_shutDown = false;
    LifeGuard m_life;
};

} // namespace pelican
