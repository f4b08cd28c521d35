#pragma once

#include "core/completer.h"
#include "core/task.h"
#include "net/beacon/beacon_hub_client_exception.h"
#include "net/beacon/beacon_hub_transport.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelican {

class BorrowedBeaconTransport;

/// The one Beacon hub connection of a signed-in staff member, shared by the assistant, the
/// artifact access and the report gateway: it owns one client made by its loader and lends each
/// user a borrower, a transport with its own event stream and its own close. A borrower's close
/// only detaches it; a client that refuses the credential, closes or breaks the protocol is
/// dropped (every borrower hears "connection_error"), and the next use loads a new one, after
/// the dropped one has closed. Make it with `std::make_shared`. UI thread only.
class SharedBeaconHubConnection final : public QObject,
                                        public std::enable_shared_from_this<SharedBeaconHubConnection> {
    Q_OBJECT
public:
    /// A new, unopened client, or none without a Beacon credential; `forceRefresh` asks for a
    /// fresh ticket. Fails `Closed` once the identity it was made for is gone.
    using Loader = std::function<Task<std::shared_ptr<BeaconHubTransport>>(bool forceRefresh)>;

    explicit SharedBeaconHubConnection(Loader loader);
    ~SharedBeaconHubConnection() override;

    /// A new borrower of the current client (loading one first; `forceRefresh` is used only
    /// then), or none when the loader yields none. Fails `Closed` once closed; the loader's
    /// failures pass through.
    Task<std::shared_ptr<BeaconHubTransport>> acquire(bool forceRefresh = false);
    /// `acquire` of this connection for its users; after the connection is gone it fails `Closed`.
    BeaconHubAcquire acquireFunction();
    /// Closes every borrower and the client; every call answers the same close.
    Task<> close();

    bool isClosed() const { return m_closed; }
    int borrowerCount() const;

Q_SIGNALS:
    /// A load gave a client: users that found no link (no credential yet) can try again now.
    void clientLoaded();

private:
    friend class BorrowedBeaconTransport;

    Task<std::shared_ptr<BeaconHubTransport>> transport(bool forceRefresh);
    Task<> runLoad(Completer<std::shared_ptr<BeaconHubTransport>> done);
    Task<std::shared_ptr<BeaconHubTransport>> load();
    /// Runs `operation` on the current client; drops it on a failure that makes it useless.
    Task<BeaconHubCommandResult> useForRequest(
        std::shared_ptr<bool> borrowerClosed, QString kind, Json payload, qint64 timeoutMs);
    Task<> useForSubscription(std::shared_ptr<bool> borrowerClosed);
    Task<std::shared_ptr<BeaconHubTransport>> clientForUse(std::shared_ptr<bool> borrowerClosed);
    void failed(const std::shared_ptr<BeaconHubTransport>& client, BeaconHubClientFailure failure);
    void emitToBorrowers(const BeaconHubEvent& event);
    void forget(BorrowedBeaconTransport* borrower);
    void detachClient();

    Loader m_loader;
    std::vector<QPointer<BorrowedBeaconTransport>> m_borrowers;
    std::shared_ptr<BeaconHubTransport> m_client;
    QMetaObject::Connection m_forwarding;
    std::optional<SharedFuture<std::shared_ptr<BeaconHubTransport>>> m_loadInFlight;
    SharedFuture<> m_retirement;
    std::optional<SharedFuture<>> m_closeFuture;
    bool m_closed = false;
    bool m_forceRefresh = false;
    bool m_eventsWanted = false;
};

} // namespace pelican
