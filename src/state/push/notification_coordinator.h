#pragma once

#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/push/notification_intent.h"

#include <functional>
#include <optional>

namespace pelican {

/// The answer of every notification opening routine.
enum class NotificationOpenResult { Opened, NotVisible, RetryLater };

/// Holds the latest IM notification the user opened and opens it once the identity it belongs
/// to is active and its IM session is ready; drops it when that identity is no longer current.
/// A cold start from a notification keeps the intent until the first identity is ready.
/// Notifies when the pending intent changes. UI thread only.
class NotificationCoordinator : public ControllerBase {
    Q_OBJECT
public:
    /// Opens the intent for the identity of `epoch`; a failure counts as `RetryLater`.
    using Open = std::function<Task<NotificationOpenResult>(NotificationIntent intent, quint64 epoch)>;

    NotificationCoordinator(Open open, std::function<void()> notVisible, QObject* parent = nullptr);
    ~NotificationCoordinator() override;

    /// The identity of `epoch` started its IM session.
    void activateIdentity(quint64 epoch);
    /// The user opened a notification.
    void receive(NotificationIntent intent);
    void markImReady(quint64 epoch);
    void markImUnavailable(quint64 epoch);
    /// The identity changed; `epoch` is the new one.
    void invalidateIdentity(quint64 epoch);

    const std::optional<NotificationIntent>& pendingIntent() const { return m_pending; }
    bool isDraining() const { return m_draining; }

    void dispose() override;

private:
    void touch();
    void drain();
    Task<> runOpen(quint64 generation, quint64 epoch, NotificationIntent intent);

    Open m_open;
    std::function<void()> m_notVisible;
    std::optional<NotificationIntent> m_pending;
    std::optional<quint64> m_intentEpoch;
    std::optional<quint64> m_activeEpoch;
    bool m_identityActive = false;
    bool m_imReady = false;
    bool m_draining = false;
    quint64 m_generation = 0;
    bool m_disposed = false;
};

} // namespace pelican
