/*
 * Takes agent push events from arrival to an open session page, and reports progress through
 * notices on the home page. Registrar changes and explicit sync calls become one configure call on
 * the coordinator, which holds the tapped intent. The coordinator calls back into the opener given
 * to it at construction, and its change signal selects the notice to show. Opening is
 * asynchronous, so the identity, hub client, binding and pending intent are compared again before
 * a page is pushed. Disposal ends the life token that the callbacks test first.
 */
#include "assembly/home_agent_notifications.h"

#include "state/agents/truth_store.h"
#include "state/im/viewing_fence.h"
#include "state/push/agent_notification_authority.h"
#include "state/push/agent_notification_coordinator.h"
#include "state/push/push_registrar.h"

using namespace Qt::StringLiterals;

namespace pelican {

HomeAgentNotifications::HomeAgentNotifications(
    ImSessionAccess& home, PushRegistrar& registrar, ViewingFence& fence, HomeAgentNotificationInputs host)
    : m_home(home)
    , m_registrar(registrar)
    , m_fence(fence)
    , m_host(std::move(host))
{
    // The coordinator can call this opener after disposal, so the token is tested before any
    // member is used; a dead token answers RetryLater.
    m_coordinator = std::make_unique<AgentNotificationCoordinator>(
        [this, life = m_life.token()](AgentNotificationIntent intent, quint64 epoch, QString principal,
            AgentNotificationCoordinator::IsCurrent isCurrent) -> Task<NotificationOpenResult> {
            if (!life)
                co_return NotificationOpenResult::RetryLater;
            co_return co_await openAgentNotificationIntent(std::move(intent), epoch, std::move(principal), std::move(isCurrent));
        });
    // The coordinator is the context object of both connections, so Qt drops them when it is
    // destroyed, even though the registrar lives on.
    QObject::connect(m_coordinator.get(), &ChangeNotifier::changed, m_coordinator.get(), [this] { onAgentNotificationChanged(); });
    QObject::connect(&m_registrar, &ChangeNotifier::changed, m_coordinator.get(), [this] { syncAgentNotificationIdentity(); });
}

HomeAgentNotifications::~HomeAgentNotifications()
{
    dispose();
}

void HomeAgentNotifications::dispose()
{
    // An explicit dispose followed by the destructor runs the teardown once; the second call
    // returns here.
    if (!m_life.isAlive())
        return;
    // The token dies and the signals are cut before the coordinator is disposed, so a change it
    // emits while closing cannot reach the notice code.
    m_life.kill();
    QObject::disconnect(m_coordinator.get(), nullptr, nullptr, nullptr);
    QObject::disconnect(&m_registrar, nullptr, m_coordinator.get(), nullptr);
    m_coordinator->dispose();
}

bool HomeAgentNotifications::hasCompass() const
{
    // A profile that has not loaded counts as no compass.
    const auto me = m_home.me();
    return me && me->capabilities.compass;
}

void HomeAgentNotifications::syncAgentNotificationIdentity()
{
    if (!m_life.isAlive() || !m_home.mounted())
        return;
    const auto ns = m_home.principalNamespace();
    const auto me = m_home.me();
    // A missing profile alone does not make the feature unavailable. With support present, the
    // registrar flag clear and no profile yet, configure receives false for enabled and false for
    // unavailable; once a profile without compass loads, unavailable becomes true.
    const bool unavailable
        = !m_host.supported || m_registrar.settings().compassNotificationsUnavailable || (me && !me->capabilities.compass);
    m_coordinator->configure(m_host.supported && hasCompass(), m_registrar.compassBindingId(), m_home.identityEpoch(),
        ns ? std::optional<QString>(ns->directoryName()) : std::nullopt, unavailable);
}

void HomeAgentNotifications::onPushEvent(const PushNotificationEvent& event)
{
    if (!m_host.supported || !event.agentIntent || !m_life.isAlive())
        return;
    // A tap goes straight to the coordinator; the settings and foreground tests below apply only
    // to an event that merely arrived.
    if (event.opened) {
        m_coordinator->receive(*event.agentIntent);
        return;
    }
    const auto settings = m_registrar.settings();
    if (!hasCompass() || m_registrar.compassBindingId() != event.agentIntent->bindingId || !settings.notificationsEnabled
        || !m_fence.state().appResumed || event.presentation != PushNotificationPresentation::Unknown)
        return;
    if (settings.soundEnabled && m_host.playSound)
        m_host.playSound();
    m_home.showNotice(u"Agent 有新的进展"_s, ImSessionAccess::kNoticeMs);
}

void HomeAgentNotifications::onAgentNotificationChanged()
{
    if (!m_life.isAlive() || !m_home.mounted())
        return;
    switch (m_coordinator->state()) {
    case AgentNotificationOpenState::Idle:
        m_home.hideNotice();
        break;
    case AgentNotificationOpenState::Waiting:
    case AgentNotificationOpenState::Checking:
        m_home.hideNotice();
        m_home.showNotice(u"正在确认 Agent 会话权限…"_s, 15000);
        break;
    case AgentNotificationOpenState::Unavailable:
        m_home.hideNotice();
        // Retry is offered only while the coordinator still holds an intent; otherwise a timed
        // notice is enough. The action tests the token because the notice may stay up after
        // disposal.
        if (m_coordinator->pendingIntent()) {
            m_home.showPersistentNotice(u"该 Agent 会话当前不可查看"_s, u"重试"_s, [this, life = m_life.token()] {
                if (life)
                    m_coordinator->retry();
            });
        } else {
            m_home.showNotice(u"该 Agent 会话当前不可查看"_s, ImSessionAccess::kNoticeMs);
        }
        break;
    }
}

Task<NotificationOpenResult> HomeAgentNotifications::openAgentNotificationIntent(
    AgentNotificationIntent intent, quint64 epoch, QString principal, std::function<bool()> isCurrent)
{
    HubClient* hub = m_host.hubClient ? m_host.hubClient() : nullptr;
    // The hub pointer, epoch, principal and intent are captured by value and compared with live
    // state on each call. A different pending intent, for example after another tap, makes this
    // false.
    auto current = [this, life = m_life.token(), hub, epoch, principal, isCurrent, intent] {
        if (!life || !isCurrent || !isCurrent() || !m_home.mounted() || m_home.identityEpoch() != epoch)
            return false;
        const auto ns = m_home.principalNamespace();
        if (!ns || ns->directoryName() != principal)
            return false;
        if (!m_host.hubClient || m_host.hubClient() != hub || !m_host.supported || !hasCompass())
            return false;
        return m_registrar.compassBindingId() == intent.bindingId && m_coordinator->pendingIntent() == intent;
    };
    if (!hub || !current())
        co_return NotificationOpenResult::RetryLater;
    // Checked once more right before navigation, since the state may have changed while authority
    // was being fetched.
    auto open = [this, current](const DeviceState& device, const SessionSnapshot& session) {
        if (!current() || !m_home.mounted() || !m_host.openSessionPage)
            return false;
        return m_host.openSessionPage(device, session);
    };
    // Becomes null by itself if the store is deleted during the wait.
    QPointer<TruthStore> truth;
    if (m_host.truthStore)
        truth = m_host.truthStore();
    std::function<bool()> stillCurrent = current;
    std::function<bool(const DeviceState&, const SessionSnapshot&)> opener = std::move(open);
    // Moving the intent here is fine because the currency check above already holds its own copy.
    auto opening = openAgentNotificationWithFreshAuthority(
        AgentAuthorityHub::over(hub), std::move(intent), std::move(stillCurrent), std::move(opener), truth);
    co_return co_await std::move(opening);
}

void HomeAgentNotifications::invalidateIdentity(quint64 epoch)
{
    if (m_life.isAlive())
        m_coordinator->invalidateIdentity(epoch);
}

} // namespace pelican
