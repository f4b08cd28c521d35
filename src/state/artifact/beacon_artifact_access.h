#pragma once

#include "core/clock.h"
#include "core/completer.h"
#include "core/life_guard.h"
#include "state/artifact/artifact_access.h"

#include <memory>
#include <optional>

namespace pelican {

class BeaconArtifactAuthorityTransport;
class StrictProviderArtifactAccess;

/// The artifact access of the Beacon hub. Negotiates artifact contract version 1 once at a
/// time and keeps a success for its life; a failed negotiation is not kept. A negotiation starts
/// when the access is made, on a `resolve` without contract, when `contract` is read without
/// a revision (then not sooner than 30 s after a failure) and, after a failure, at once when
/// `linkUp` says the hub link is there; a new revision emits `contractChanged`. States: not
/// negotiated, negotiating, negotiated, closed.
class BeaconArtifactAccess final : public ArtifactAccess {
    Q_OBJECT
public:
    /// How long reads of `contract` wait after a failed negotiation before they try again.
    static constexpr qint64 kRenegotiateAfterFailureMs = 30000;

    explicit BeaconArtifactAccess(std::shared_ptr<BeaconArtifactAuthorityTransport> transport);
    ~BeaconArtifactAccess() override;

    Task<ResolveResultV1> resolve(ArtifactResolveRequestV1 request) override;
    /// The negotiated contract, or the empty one while there is none.
    ArtifactContractSnapshot contract() override;
    /// Marks the access closed and closes its transport; the first call counts.
    Task<> close() override;
    /// The hub link came up (a client was loaded): a failed negotiation is made again now, not
    /// after the pause.
    void linkUp();

private:
    using StrictPtr = std::shared_ptr<StrictProviderArtifactAccess>;

    Task<StrictPtr> strictAccess();
    SharedFuture<StrictPtr> negotiation();
    Task<> negotiate(Completer<StrictPtr> done, quint64 attempt);
    /// A negotiation unless one runs, one succeeded or the last failure is too recent.
    void negotiateSoon();

    std::shared_ptr<BeaconArtifactAuthorityTransport> m_transport;
    StrictPtr m_strict;
    std::optional<SharedFuture<StrictPtr>> m_pending;
    quint64 m_attempt = 0;
    std::optional<qint64> m_lastFailureMicros;
    Timer m_retryTimer;
    bool m_closed = false;
    LifeGuard m_life;
};

} // namespace pelican
