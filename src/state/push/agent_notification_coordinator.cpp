/*
 * Keeps at most one opened agent notification and runs it through the `Open` callback once
 * identity, hub and binding fit. The public calls change the stored conditions and most of them
 * end in drain(), which either gives the intent up, leaves it waiting or starts runOpen(). A
 * generation counter ties a run to the conditions it started under: raising it makes the result of
 * a running open count for nothing.
 */
#include "state/push/agent_notification_coordinator.h"

#include "core/spawn.h"

namespace pelican {

AgentNotificationCoordinator::AgentNotificationCoordinator(Open open, QObject* parent)
    : ControllerBase(parent)
    , m_open(std::move(open))
{
}

AgentNotificationCoordinator::~AgentNotificationCoordinator() { dispose(); }

void AgentNotificationCoordinator::setState(AgentNotificationOpenState state)
{
    if (m_state == state)
        return;
    m_state = state;
    notifyChanged();
}

void AgentNotificationCoordinator::configure(bool compassAvailable, std::optional<QString> bindingId,
    std::optional<quint64> epoch, std::optional<QString> principal, bool unavailable)
{
    if (m_disposed)
        return;
    if (epoch != m_epoch || principal != m_principal) {
        // An intent opened before the first configuration belongs to whoever comes first.
        if (m_epoch)
            m_pending.reset();
        // The run now in progress fails its isCurrent check and returns without touching
        // m_inFlight, so the flag has to be cleared here for drain() to start another.
        ++m_generation;
        m_inFlight = false;
    } else if (compassAvailable != m_compassAvailable || bindingId != m_bindingId) {
        // The intent stays: with the identity unchanged it can be tried again under the new hub
        // state or binding.
        ++m_generation;
        m_inFlight = false;
    }
    m_compassAvailable = compassAvailable;
    m_bindingId = std::move(bindingId);
    m_epoch = epoch;
    m_principal = std::move(principal);
    m_unavailable = unavailable;
    if (!m_compassAvailable && m_pending)
        setState(AgentNotificationOpenState::Waiting);
    drain();
}

void AgentNotificationCoordinator::receive(AgentNotificationIntent intent)
{
    if (m_disposed)
        return;
    // The newest intent replaces the pending one, even while that one is being opened.
    ++m_generation;
    m_inFlight = false;
    m_pending = std::move(intent);
    setState(AgentNotificationOpenState::Waiting);
    drain();
}

void AgentNotificationCoordinator::invalidateIdentity(quint64 epoch)
{
    if (m_disposed)
        return;
    ++m_generation;
    m_epoch = epoch;
    m_principal.reset();
    m_bindingId.reset();
    m_compassAvailable = false;
    m_pending.reset();
    m_inFlight = false;
    setState(AgentNotificationOpenState::Idle);
}

void AgentNotificationCoordinator::retry()
{
    // Has an effect after a RetryLater result, which keeps the intent; after NotVisible there is
    // nothing left to drain.
    if (!m_disposed)
        drain();
}

void AgentNotificationCoordinator::drain()
{
    if (m_disposed)
        return;
    if (m_unavailable && m_pending) {
        m_pending.reset();
        ++m_generation;
        setState(AgentNotificationOpenState::Unavailable);
        return;
    }
    if (m_inFlight || !m_pending || !m_epoch || !m_principal || !m_compassAvailable || !m_bindingId)
        return;
    // An intent made for another binding is dropped at once, since retrying cannot change its id.
    if (m_pending->bindingId != *m_bindingId) {
        m_pending.reset();
        ++m_generation;
        setState(AgentNotificationOpenState::Unavailable);
        return;
    }
    m_inFlight = true;
    setState(AgentNotificationOpenState::Checking);
    spawn(runOpen(m_generation, *m_pending, *m_epoch, *m_principal));
}

Task<> AgentNotificationCoordinator::runOpen(
    quint64 generation, AgentNotificationIntent intent, quint64 epoch, QString principal)
{
    const auto life = token();
    IsCurrent isCurrent = [life, self = this, generation, intent] {
        // `life` is tested first, because `self` may be read only while the coordinator exists.
        return life && !self->m_disposed && self->m_generation == generation && self->m_pending == intent;
    };
    NotificationOpenResult result = NotificationOpenResult::RetryLater;
    try {
        // The local copy keeps the callable alive for its task even if the coordinator is
        // destroyed during the wait.
        auto open = m_open;
        auto opening = open(intent, epoch, principal, isCurrent);
        result = co_await std::move(opening);
    } catch (...) {
        result = NotificationOpenResult::RetryLater;
    }
    // Leaves m_inFlight alone, since a newer run may own it by now.
    if (!isCurrent())
        co_return;
    m_inFlight = false;
    switch (result) {
    case NotificationOpenResult::Opened:
        m_pending.reset();
        setState(AgentNotificationOpenState::Idle);
        break;
    case NotificationOpenResult::NotVisible:
        m_pending.reset();
        setState(AgentNotificationOpenState::Unavailable);
        break;
    case NotificationOpenResult::RetryLater:
        setState(AgentNotificationOpenState::Unavailable);
        break;
    }
}

void AgentNotificationCoordinator::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    ++m_generation;
    ControllerBase::dispose();
}

} // namespace pelican
