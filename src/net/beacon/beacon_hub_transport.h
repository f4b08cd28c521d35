#pragma once

#include "core/json.h"
#include "core/task.h"
#include "net/beacon/beacon_hub_command_result.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace pelican {

/// One Beacon hub link as its users see it: the client itself, or a borrower of the shared
/// connection. Requests fail with `BeaconHubClientException` when the link cannot carry them;
/// a closed borrower fails every request with failure `Closed`. UI thread only.
class BeaconHubTransport : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultRequestTimeoutMs = 30000;

    using QObject::QObject;
    ~BeaconHubTransport() override;

    /// Sends one command and completes with the hub's result for it.
    virtual Task<BeaconHubCommandResult> request(
        QString kind, Json payload, qint64 timeoutMs = kDefaultRequestTimeoutMs)
        = 0;
    /// Completes once the chat event subscription of the current connection is live.
    virtual Task<> ensureEventSubscription() = 0;
    /// A borrower detaches itself only; the first call counts.
    virtual Task<> close() = 0;

Q_SIGNALS:
    /// Each event of the hub, in arrival order.
    void eventReceived(const pelican::BeaconHubEvent& event);
    /// No event follows: the transport was closed.
    void eventsEnded();
};

/// Lends a transport on the shared hub connection (`forceRefresh` reloads the client first);
/// none when there is no hub credential.
using BeaconHubAcquire = std::function<Task<std::shared_ptr<BeaconHubTransport>>(bool forceRefresh)>;

} // namespace pelican
