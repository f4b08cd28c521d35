/*
 * Decides whether what the truth store says about a device is fresh enough to open a notification
 * on it. The refresh remembers the device's snapshot revision, listens to the store, forces a hub
 * reconnect and then waits for a single yes or no, which the listener, the store's destruction or
 * a timer gives. The opening routine builds on that answer and reads device and session again from
 * the store before it calls `open`.
 */
#include "state/push/agent_notification_authority.h"

#include "core/clock.h"
#include "core/completer.h"
#include "net/agents/hub_client.h"
#include "state/agents/truth_store.h"

#include <QObject>

#include <memory>

namespace pelican {

namespace {

std::optional<DeviceState> authorityDevice(const TruthStore& truth, const QString& deviceId)
{
    for (DeviceState& device : truth.observedDevices()) {
        if (device.deviceId == deviceId)
            return std::move(device);
    }
    return std::nullopt;
}

} // namespace

AgentAuthorityHub AgentAuthorityHub::over(HubClient* hub)
{
    // The QPointer turns null when the client is destroyed, so the three functions may outlive it.
    QPointer<HubClient> link(hub);
    return AgentAuthorityHub {
        [link] { return link && link->isEnabled(); },
        [link] { return link && link->isConnected(); },
        [link] {
            if (link)
                link->forceReconnect();
        },
    };
}

Task<bool> refreshAgentNotificationAuthority(
    AgentAuthorityHub hub, QString deviceId, std::function<bool()> isCurrent, QPointer<TruthStore> truth)
{
    if (!truth || !isCurrent() || !hub.isEnabled())
        co_return false;
    // Taken before the reconnect, so that a snapshot the store already held cannot pass as a new
    // one.
    const std::optional<qint64> remembered = truth->snapshotRevision(deviceId);
    auto projectionSeen = std::make_shared<bool>(false);

    Completer<bool> decision;
    // Owns the store connection: destroying it removes the listener, whatever ends the wait.
    auto listener = std::make_unique<QObject>();
    QObject::connect(truth.data(), &ChangeNotifier::changed, listener.get(),
        [decision, hub, deviceId, isCurrent, truth, remembered, projectionSeen]() mutable {
            if (decision.isCompleted())
                return;
            if (!truth || !isCurrent() || !hub.isEnabled()) {
                decision.complete(false);
                return;
            }
            // An open projection is only noted here; the decision falls on a later change signal,
            // once it has closed.
            if (truth->isProjectionOpen()) {
                *projectionSeen = true;
                return;
            }
            const auto device = authorityDevice(*truth, deviceId);
            const bool fresh = device && truth->snapshotRevision(deviceId) != remembered && device->live
                && !device->savedAt;
            // Either sign of freshness still needs a connected hub and a live snapshot seen by the
            // store.
            if ((*projectionSeen || fresh) && hub.isConnected() && truth->liveSnapshotSeen())
                decision.complete(true);
        });
    // A destroyed store sends no more change signals, so this ends the wait ahead of the time
    // limit.
    QObject::connect(truth.data(), &QObject::destroyed, listener.get(), [decision]() mutable {
        decision.complete(false);
    });
    Timer limit;
    limit.start(kAgentAuthorityLimitMs, [decision]() mutable { decision.complete(false); });
    // Comes after the listener and the timer are in place, so changes signalled during the call
    // are heard.
    hub.forceReconnect();
    const SharedFuture<bool> decided = decision.future();
    const bool result = co_await decided;
    limit.cancel();
    listener.reset();
    co_return result;
}

Task<NotificationOpenResult> openAgentNotificationWithFreshAuthority(AgentAuthorityHub hub,
    AgentNotificationIntent intent, std::function<bool()> isCurrent,
    std::function<bool(const DeviceState& device, const SessionSnapshot& session)> open, QPointer<TruthStore> truth)
{
    auto refreshing = refreshAgentNotificationAuthority(hub, intent.deviceId, isCurrent, truth);
    const bool authority = co_await std::move(refreshing);
    // The wait can last seconds, so the request may have been replaced in the meantime.
    if (!authority || !isCurrent())
        co_return NotificationOpenResult::RetryLater;
    if (!truth || !truth->canObserveDevice(intent.deviceId))
        co_return NotificationOpenResult::NotVisible;
    const auto device = authorityDevice(*truth, intent.deviceId);
    const auto session = truth->observedSession(intent.deviceId, intent.source, intent.sessionId);
    if (!device || !session || !device->live || device->savedAt)
        co_return NotificationOpenResult::NotVisible;
    if (!isCurrent())
        co_return NotificationOpenResult::RetryLater;
    // An empty `open` counts as a refusal.
    co_return open && open(*device, *session) ? NotificationOpenResult::Opened : NotificationOpenResult::RetryLater;
}

} // namespace pelican
