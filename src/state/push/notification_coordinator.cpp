/*
 * Holds the latest opened notification and hands it to the `Open` callback when its epoch is the
 * active one and IM is ready. Activation, a new intent and IM readiness all lead to drain(), which
 * starts one runOpen() at a time. touch() raises the generation on each change of intent or
 * identity, and a finished run compares it to learn whether its result still applies.
 */
#include "state/push/notification_coordinator.h"

#include "core/spawn.h"

namespace pelican {

NotificationCoordinator::NotificationCoordinator(Open open, std::function<void()> notVisible, QObject* parent)
    : ControllerBase(parent)
    , m_open(std::move(open))
    , m_notVisible(std::move(notVisible))
{
}

NotificationCoordinator::~NotificationCoordinator() { dispose(); }

void NotificationCoordinator::touch()
{
    ++m_generation;
    notifyChanged();
}

void NotificationCoordinator::activateIdentity(quint64 epoch)
{
    if (m_disposed)
        return;
    // A repeated activation keeps the IM readiness, while a new epoch has to report it again.
    if (m_activeEpoch == epoch) {
        m_identityActive = true;
    } else {
        m_activeEpoch = epoch;
        m_identityActive = true;
        m_imReady = false;
        // With epoch 2 arriving, an intent tagged 1 is dropped and one without a tag takes 2.
        if (m_pending && m_intentEpoch && *m_intentEpoch != epoch)
            m_pending.reset();
        else if (m_pending && !m_intentEpoch)
            m_intentEpoch = epoch;
        touch();
    }
    drain();
}

void NotificationCoordinator::receive(NotificationIntent intent)
{
    if (m_disposed)
        return;
    m_pending = std::move(intent);
    // Without an active identity the tag stays empty until activateIdentity() fills it.
    m_intentEpoch = m_identityActive ? m_activeEpoch : std::nullopt;
    touch();
    drain();
}

void NotificationCoordinator::markImReady(quint64 epoch)
{
    if (m_disposed || m_activeEpoch != epoch || !m_identityActive)
        return;
    m_imReady = true;
    drain();
}

void NotificationCoordinator::markImUnavailable(quint64 epoch)
{
    if (m_disposed || m_activeEpoch != epoch)
        return;
    m_imReady = false;
}

void NotificationCoordinator::invalidateIdentity(quint64 epoch)
{
    if (m_disposed)
        return;
    m_activeEpoch = epoch;
    m_identityActive = false;
    m_imReady = false;
    m_pending.reset();
    m_intentEpoch.reset();
    touch();
}

void NotificationCoordinator::drain()
{
    if (m_disposed || m_draining || !m_identityActive || !m_imReady)
        return;
    if (!m_pending || !m_activeEpoch || m_intentEpoch != m_activeEpoch)
        return;
    m_draining = true;
    spawn(runOpen(m_generation, *m_activeEpoch, *m_pending));
}

Task<> NotificationCoordinator::runOpen(quint64 generation, quint64 epoch, NotificationIntent intent)
{
    const auto life = token();
    NotificationOpenResult result = NotificationOpenResult::RetryLater;
    try {
        auto open = m_open;
        auto opening = open(intent, epoch);
        result = co_await std::move(opening);
    } catch (...) {
        result = NotificationOpenResult::RetryLater;
    }
    if (!life)
        co_return;
    // Released before the staleness check, because a stale run holds the flag too and drain()
    // would stay blocked.
    m_draining = false;
    if (m_disposed || m_generation != generation || m_activeEpoch != epoch || m_pending != intent)
        co_return;
    // The intent is kept, so the next drain() can try it again.
    if (result == NotificationOpenResult::RetryLater)
        co_return;
    m_pending.reset();
    m_intentEpoch.reset();
    // The intent is cleared and announced before m_notVisible runs, so the callback finds none
    // pending.
    touch();
    if (result == NotificationOpenResult::NotVisible && m_notVisible)
        m_notVisible();
}

void NotificationCoordinator::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    ++m_generation;
    ControllerBase::dispose();
}

} // namespace pelican
