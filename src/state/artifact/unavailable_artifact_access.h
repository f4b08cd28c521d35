#pragma once

#include "state/artifact/artifact_access.h"

#include <memory>

namespace pelican {

/// The access of providers without artifact support: the empty contract, and every resolve
/// fails with (upgradeRequired, not retriable).
class UnavailableArtifactAccess final : public ArtifactAccess {
    Q_OBJECT
public:
    /// The one shared instance.
    static std::shared_ptr<UnavailableArtifactAccess> instance();

    Task<ResolveResultV1> resolve(ArtifactResolveRequestV1 request) override;
    ArtifactContractSnapshot contract() override { return ArtifactContractSnapshot::empty(); }
    Task<> close() override;
};

} // namespace pelican
