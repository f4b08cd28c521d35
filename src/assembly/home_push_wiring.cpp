/*
 * Connects push notifications to the home page: it picks the transport that push registration runs
 * on, routes incoming events and opens the message behind a tapped notification.
 * `syncPushTransport` chooses between the agent hub and the IM server and can be called
 * repeatedly, since it returns early while the transport in use still fits. An identity change
 * goes through `invalidatePushIdentity`, which clears that choice, and `shutdown` ends the wiring
 * for good. Asynchronous work holds a life token and compares the identity epoch after resuming,
 * because the page, the session or this object can change during any await.
 */
#include "assembly/home_push_wiring.h"

#include "auth/identity/auth_build_settings.h"
#include "auth/tokens/hub_ticket.h"
#include "auth/tokens/service_token_cache.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/method_channel.h"
#include "core/spawn.h"
#include "log/log.h"
#include "net/im/im_client.h"
#include "net/im/im_room_client.h"
#include "net/push/hub_push_api.h"
#include "net/push/im_push_client.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/im_history_page.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/im_store.h"
#include "state/im/viewing_fence.h"
#include "state/push/agent_notification_coordinator.h"
#include "state/push/push_registrar.h"
#include "state/push/push_secure_store.h"
#include "state/push/system_push_platform_bridge.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace pelican {

// A missing plugin or a platform error only means silence; other exceptions leave the task. `host`
// is a reference, so the task does not keep it alive.
Task<> playNotificationSound(ChannelHost& host)
{
    try {
        auto playing = host.invokeNative(
            QString::fromLatin1(SystemPushPlatformBridge::kChannel), u"playNotificationSound"_s, CodecValue());
        co_await std::move(playing);
    } catch (const MissingPluginException&) {
    } catch (const PlatformException&) {
    }
}

HomePushWiring::HomePushWiring(ImSessionAccess& home, HomePushInputs host)
    : m_home(home)
    , m_host(std::move(host))
{
    // The callbacks test the life token before touching `this`, as the coordinator may call them
    // once this object has ended.
    m_notifications = std::make_unique<NotificationCoordinator>(
        [this, life = m_life.token()](NotificationIntent intent, quint64 epoch) -> Task<NotificationOpenResult> {
            if (!life)
                co_return NotificationOpenResult::RetryLater;
            co_return co_await openNotificationIntent(std::move(intent), epoch);
        },
        [this, life = m_life.token()] {
            if (life)
                showNotificationNotVisible();
        });
    m_registrar = std::make_unique<PushRegistrar>(m_host.secureStore, m_host.channels);
    HomeAgentNotificationInputs agentHost = m_host.agent;
    // The default player is filled in only when the caller gave none. It captures the channels and
    // not `this`, so it needs no life check.
    if (!agentHost.playSound && m_host.channels)
        agentHost.playSound = [channels = m_host.channels] { spawn(playNotificationSound(*channels)); };
    m_agent = std::make_unique<HomeAgentNotifications>(m_home, *m_registrar, *m_host.fence, std::move(agentHost));
    if (m_host.leaseRevoker)
        spawn(m_registrar->retryPendingLeaseRevokes(m_host.leaseRevoker));
    // The registrar is the context object of both connections, so they end with it at the latest.
    QObject::connect(m_registrar.get(), &PushRegistrar::notificationEvent, m_registrar.get(),
        [this](const PushNotificationEvent& event) { guarded([&] { onPushNotificationEvent(event); }); });
    QObject::connect(m_host.fence, &ChangeNotifier::changed, m_registrar.get(), [this] {
        const auto& state = m_host.fence->state();
        spawn(m_registrar->publishPresentationContext(state.displayedRoomId, state.imActive));
    });
}

HomePushWiring::~HomePushWiring()
{
    // The home page may be half gone already: only what this object owns is ended.
    if (!m_shutDown)
        endOwned();
}

// Unlike the destructor this reaches into the fence, so it must run while the page's objects still
// exist. A second call does nothing.
void HomePushWiring::shutdown(quint64 epoch)
{
    if (m_shutDown)
        return;
    m_notifications->invalidateIdentity(epoch);
    m_agent->invalidateIdentity(epoch);
    if (m_host.fence) {
        // Cut before the two resets below, so that they do not publish a presentation context
        // through a registrar about to be disposed. `endOwned` drops only the connections where
        // the registrar is the sender, not this one.
        QObject::disconnect(m_host.fence, nullptr, m_registrar.get(), nullptr);
        m_host.fence->setImActive(false);
        m_host.fence->setDisplayedRoom(std::nullopt);
    }
    endOwned();
}

// The life token dies first, so a callback or coroutine that runs during the disposals below
// already finds it dead.
void HomePushWiring::endOwned()
{
    m_shutDown = true;
    m_life.kill();
    QObject::disconnect(m_registrar.get(), nullptr, nullptr, nullptr);
    m_agent->dispose();
    m_registrar->dispose();
    if (m_hubPushApi)
        m_hubPushApi->close();
    m_notifications->dispose();
}

bool HomePushWiring::compassCapable() const
{
    const auto me = m_home.me();
    return m_host.agent.supported && me && me->capabilities.compass;
}

// Activation may arrive late, so it counts only if client, epoch and namespace all still match the
// present session; otherwise it is dropped without a word.
void HomePushWiring::activatePushForIm(std::shared_ptr<ImClient> client, quint64 epoch, const PrincipalCacheNamespace& ns)
{
    const auto session = m_home.imSession();
    const auto now = m_home.principalNamespace();
    if (session && session->clients.core == client && m_home.identityEpoch() == epoch && now && *now == ns)
        syncPushTransport();
}

// Works out the wanted transport, returns early if it is already in place, and otherwise builds
// the new one, stores it and activates it through the registrar. Each path past the first check
// also syncs the agent notification identity.
void HomePushWiring::syncPushTransport()
{
    if (!m_life.isAlive() || !m_home.mounted())
        return;
    const auto ns = m_home.principalNamespace();
    if (!ns || !m_home.me()) {
        m_agent->syncAgentNotificationIdentity();
        return;
    }
    const quint64 e = m_home.identityEpoch();
    const QString d = ns->directoryName();
    // Epoch 3 with directory "u1" gives "3:u1", and the transport key becomes "3:u1:compass" or
    // "3:u1:im".
    const QString identityKey = QString::number(e) + u':' + d;
    const auto tokens = m_home.serviceTokens();
    const bool capable = compassCapable();
    // The mark holds only for the same identity and the same token cache, so a replaced cache
    // gives the hub another try.
    const bool markedUnavailable = m_compassUnavailableKey == identityKey && m_compassUnavailableTokens == tokens;
    const bool useHub = capable && tokens && !markedUnavailable;
    // True only when the hub should be usable but is not; a user without the capability is not
    // reported as unavailable.
    m_registrar->markCompassUnavailable(capable && (markedUnavailable || !tokens));

    QString key = identityKey + (useHub ? u":compass"_s : u":im"_s);
    const auto session = m_home.imSession();
    if (key == m_transportKey) {
        // An equal key is not enough: the token cache or the IM push client can be replaced under
        // the same identity, and the transport would then keep using the old one.
        const bool same = useHub ? m_transportTokens == tokens
                                 : (session && m_pushApi && m_pushApi == std::static_pointer_cast<ImPushApi>(session->clients.push));
        if (same) {
            m_agent->syncAgentNotificationIdentity();
            return;
        }
    }

    std::shared_ptr<ImPushApi> api;
    std::shared_ptr<HubPushApi> hubApi;
    if (useHub) {
        std::optional<QString> configured;
        if (m_host.compassHubUrl)
            configured = m_host.compassHubUrl();
        const QString url = configured.value_or(
            m_host.defaultAgentHubUrl.isEmpty() ? AuthBuildSettings::defaultAgentHubUrl() : m_host.defaultAgentHubUrl);
        // The callbacks are built before the API they ask about, so they share this holder, which
        // is filled in after construction. It is weak because the API holds the callbacks, and a
        // strong pointer would keep it alive in a cycle.
        auto self = std::make_shared<std::weak_ptr<HubPushApi>>();
        const auto life = m_life.token();
        auto isCurrent = [this, life, e, ns = *ns, self] {
            if (!life || !m_home.mounted() || m_home.identityEpoch() != e || m_home.principalNamespace() != ns || !compassCapable())
                return false;
            // The null test matters: with no hub in use and an expired `self`, two null pointers
            // would compare equal.
            return m_hubPushApi && m_hubPushApi == self->lock();
        };
        HubTicketProvider tickets = [this, life, e, ns = *ns]() -> Task<std::optional<HubTicket>> {
            // The cache is looked up when a ticket is asked for, not captured, and the life token
            // is read before `m_home`.
            const auto cache = life ? m_home.serviceTokens() : nullptr;
            if (!cache || m_home.identityEpoch() != e)
                co_return std::nullopt;
            auto provider = compassHubTicketProvider(
                [this, life, e, ns] {
                    return life && m_home.mounted() && m_home.identityEpoch() == e && m_home.principalNamespace() == ns
                        && compassCapable();
                },
                cache);
            co_return co_await provider();
        };
        auto onUnauthorized = [tokens](const QString& token) { tokens->invalidateIfCurrent(u"compass-hub"_s, token); };
        auto onUnavailable = [this, life, e, ns = *ns, self, identityKey] {
            if (!life || !m_home.mounted() || m_home.identityEpoch() != e || m_home.principalNamespace() != ns
                || m_hubPushApi != self->lock())
                return;
            m_compassUnavailableKey = identityKey;
            m_compassUnavailableTokens = m_home.serviceTokens();
            // Deferred by a zero delay, so the callback returns to the API before the sync
            // replaces that same API. The lambda captures nothing and takes parameters instead,
            // because those are copied into the coroutine frame while captures would die with the
            // temporary lambda.
            spawn([](LifeToken life, HomePushWiring* wiring) -> Task<> {
                co_await clock().delay(0);
                if (life)
                    wiring->syncPushTransport();
            }(life, this));
        };
        try {
            hubApi = std::make_shared<HubPushApi>(url, isCurrent, tickets, onUnauthorized, onUnavailable);
        } catch (const std::exception& e) {
            // A hub address that does not parse is a configuration fault: the IM server takes over.
            Log::w(u"push"_s, u"agent hub push unavailable error="_s + exceptionTypeName(e));
        }
        *self = hubApi;
        api = hubApi;
    }
    if (!api) {
        // The key must name the transport really used, also when the hub was wanted but could not
        // be built.
        key = identityKey + u":im"_s;
        // With no IM session to fall back on, the stored transport and key stay untouched, so a
        // later sync makes the choice again.
        if (!session) {
            m_agent->syncAgentNotificationIdentity();
            return;
        }
        api = session->clients.push;
    }
    // The new fields are stored before `activate` is called below, since `isCurrent` compares
    // against `m_hubPushApi` and would answer false for the new hub.
    std::shared_ptr<HubPushApi> previous = std::move(m_hubPushApi);
    m_hubPushApi = hubApi;
    m_pushApi = api;
    m_transportTokens = tokens;
    m_transportKey = key;
    m_agent->syncAgentNotificationIdentity();
    // The old hub is closed only once activation has finished or failed, and even if this object
    // is gone by then; `wiring` is used only after the life check.
    spawn([](Task<> activation, LifeToken life, HomePushWiring* wiring, std::shared_ptr<HubPushApi> previous) -> Task<> {
        try {
            co_await std::move(activation);
        } catch (...) {
        }
        if (previous)
            previous->close();
        if (life && wiring->m_home.mounted())
            wiring->m_agent->syncAgentNotificationIdentity();
    }(m_registrar->activate(api, d, m_host.leaseRevoker), m_life.token(), this, std::move(previous)));
}

void HomePushWiring::invalidatePushIdentity(quint64 epoch)
{
    if (!m_life.isAlive())
        return;
    // The epoch has already moved on: the session is the one the runtime still holds.
    const auto session = m_home.runtimeImSession();
    if (m_host.tearDownConversationGroups)
        m_host.tearDownConversationGroups();
    // Taken before the IM client goes, so the revoke still carries the leaving user's token.
    std::shared_ptr<PushInstallationRevoker> revoker = session && session->clients.push ? session->clients.push->capturePushRevoker() : nullptr;
    m_notifications->invalidateIdentity(epoch);
    m_agent->invalidateIdentity(epoch);
    // Without this reset, a sync that finds the same key could return early and leave push
    // deactivated. `m_hubPushApi` is kept, and the next switch closes it.
    m_transportKey.reset();
    m_compassUnavailableKey.reset();
    m_compassUnavailableTokens.reset();
    if (m_host.fence) {
        // The fence connection stays in place here, unlike in `shutdown`, so the registrar can
        // still hear of these changes.
        m_host.fence->setImActive(false);
        m_host.fence->setDisplayedRoom(std::nullopt);
    }
    spawn(m_registrar->deactivate(std::move(revoker), m_host.leaseRevoker));
}

// Agent events go to the agent part, and a tapped IM notification goes to the coordinator. What
// remains is a message arriving while the app runs, which may end in a sound and a hint.
void HomePushWiring::onPushNotificationEvent(const PushNotificationEvent& event)
{
    if (!m_life.isAlive() || !m_home.mounted())
        return;
    if (event.agentIntent) {
        m_agent->onPushEvent(event);
        return;
    }
    if (!event.imIntent)
        return;
    if (event.opened) {
        m_notifications->receive(*event.imIntent);
        return;
    }
    // The refresh comes before the settings are read, so the room list is updated even with
    // notifications turned off.
    if (const auto session = m_home.imSession(); session && session->store)
        spawn(session->store->refresh());
    const auto settings = m_registrar->settings();
    // Only an event with presentation `Unknown` goes on to the sound and hint; any other value
    // stops here.
    if (!settings.notificationsEnabled || event.presentation != PushNotificationPresentation::Unknown || !m_host.fence)
        return;
    if (m_host.fence->isViewingRoom(event.imIntent->roomId) || !m_host.fence->state().appResumed)
        return;
    if (settings.soundEnabled && m_host.channels)
        spawn(playNotificationSound(*m_host.channels));
    showForegroundNotificationHint();
}

// `RetryLater` stands for a state that may pass, such as no session or a failed request, and
// `NotVisible` for a message this user cannot see. The session is checked again after each await.
Task<NotificationOpenResult> HomePushWiring::openNotificationIntent(NotificationIntent intent, quint64 epoch)
{
    using R = NotificationOpenResult;
    const LifeToken life = m_life.token();
    auto live = [this, life, epoch] { return life && m_home.mounted() && m_home.identityEpoch() == epoch; };
    if (!live())
        co_return R::RetryLater;
    if (m_host.imReady)
        co_await m_host.imReady();
    if (!live())
        co_return R::RetryLater;
    const auto session = m_home.imSession();
    if (!session || !session->store || !session->clients.core)
        co_return R::RetryLater;
    const ImSession captured = *session;
    auto current = [this, live, captured] { return live() && m_home.isCurrentSession(captured); };
    co_await captured.store->refresh();
    // After a failed refresh a room absent from the list proves nothing, so the answer is to
    // retry, not `NotVisible`.
    if (!current() || captured.store->error())
        co_return R::RetryLater;
    std::optional<ImRoomSummary> room;
    for (const auto& row : captured.store->rooms()) {
        if (row.roomId == intent.roomId) {
            room = row;
            break;
        }
    }
    if (!room)
        co_return R::NotVisible;
    // The page before `roomSeq + 1` holds the message; past the last seq there is none to see.
    if (intent.roomSeq >= std::numeric_limits<qint64>::max())
        co_return R::NotVisible;
    ImHistoryPage page;
    try {
        // For `roomSeq` 41 this asks for one message before 42, which is 41 itself if it is
        // visible. The limit check above keeps the addition from overflowing.
        const std::optional<qint64> before = intent.roomSeq + 1;
        auto paging = captured.clients.rooms->historyPaginate(intent.roomId, 1, before);
        page = co_await std::move(paging);
    } catch (const ImApiException& e) {
        const auto kind = e.kind();
        co_return kind == ImErrorKind::NotMember || kind == ImErrorKind::NotFound || kind == ImErrorKind::CapabilityDenied
            ? R::NotVisible
            : R::RetryLater;
    } catch (const std::exception&) {
        co_return R::RetryLater;
    }
    if (!current())
        co_return R::RetryLater;
    // If 41 is gone, the page may hold an earlier message such as 40, so both the sequence and the
    // id must match.
    if (page.messages.size() != 1 || page.messages.front().roomSeq != intent.roomSeq
        || page.messages.front().msgId != intent.messageId)
        co_return R::NotVisible;
    // Goes null if the workspace is destroyed, which can happen during either await below.
    const QPointer<DesktopImWorkspaceController> workspace = captured.workspace;
    if (!workspace)
        co_return R::RetryLater;
    auto sameWorkspace = [this, current, workspace] {
        if (!current() || !workspace)
            return false;
        const auto now = m_home.imSession();
        return now && now->workspace == workspace;
    };
    if (m_host.showDesktopMessages)
        m_host.showDesktopMessages();
    co_await workspace->setActive(true);
    if (!sameWorkspace())
        co_return R::RetryLater;
    co_await workspace->selectRoom(*room);
    if (!sameWorkspace())
        co_return R::RetryLater;
    co_return R::Opened;
}

void HomePushWiring::showNotificationNotVisible()
{
    if (m_home.mounted() && m_host.showRootNotice)
        m_host.showRootNotice(u"该消息当前不可查看"_s, ImSessionAccess::kNoticeMs);
}

// Does not test `mounted`, because its caller already did and nothing is awaited in between.
void HomePushWiring::showForegroundNotificationHint()
{
    if (m_host.showRootNotice)
        m_host.showRootNotice(u"你有一条新消息"_s, ImSessionAccess::kNoticeMs);
}

} // namespace pelican
