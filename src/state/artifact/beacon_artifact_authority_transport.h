#pragma once

#include "core/completer.h"
#include "core/json.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "net/beacon/beacon_hub_transport.h"

#include <QString>

#include <memory>
#include <optional>

namespace pelican {

/// The command channel of the artifact contract over the Beacon hub. Borrows one hub transport
/// on first use (one connection attempt at a time, a failed one is made again by the next
/// command) and keeps it until `close`. UI thread only.
class BeaconArtifactAuthorityTransport {
public:
    /// The id of the contract in the hub's status.
    static constexpr auto kContractId = "artifact_contract_v1";
    /// The most entries of the hub's "contracts" list.
    static constexpr size_t kMaxContracts = 16;

    explicit BeaconArtifactAuthorityTransport(BeaconHubAcquire acquire);
    ~BeaconArtifactAuthorityTransport();
    BeaconArtifactAuthorityTransport(const BeaconArtifactAuthorityTransport&) = delete;
    BeaconArtifactAuthorityTransport& operator=(const BeaconArtifactAuthorityTransport&) = delete;

    /// Sends "beacon_artifact_resolve" with `request` and answers the command's data object.
    Task<Json> resolve(Json request);
    /// Sends "status_request" and answers the revision of "artifact_contract_v1", or none.
    /// A malformed "contracts" list fails with "invalid:contracts".
    Task<std::optional<qint64>> negotiateArtifactContract();
    /// Detaches from the hub connection; later commands fail with (unavailable, not retriable).
    Task<> close();
    bool isClosed() const { return m_closed; }

private:
    Task<Json> command(QString kind, Json payload);
    Task<std::shared_ptr<BeaconHubTransport>> transportForUse();
    Task<> connect(Completer<std::shared_ptr<BeaconHubTransport>> done, quint64 attempt);

    BeaconHubAcquire m_acquire;
    std::shared_ptr<BeaconHubTransport> m_hub;
    std::optional<SharedFuture<std::shared_ptr<BeaconHubTransport>>> m_pending;
    quint64 m_attempt = 0;
    bool m_closed = false;
    LifeGuard m_life;
};

} // namespace pelican
