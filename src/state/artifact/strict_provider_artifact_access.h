#pragma once

#include "state/artifact/artifact_access.h"

#include <memory>

namespace pelican {

class BeaconArtifactAuthorityTransport;

/// Resolves artifacts for one negotiated contract. Made only by `BeaconArtifactAccess`.
class StrictProviderArtifactAccess final : public ArtifactAccess {
    Q_OBJECT
public:
    StrictProviderArtifactAccess(
        ArtifactContractSnapshot contract, std::shared_ptr<BeaconArtifactAuthorityTransport> transport);

    /// Writes the request (an invalid artifact id fails here), sends it and decodes the answer.
    Task<ResolveResultV1> resolve(ArtifactResolveRequestV1 request) override;
    ArtifactContractSnapshot contract() override { return m_contract; }
    /// The transport belongs to the access that made this one.
    Task<> close() override;

private:
    ArtifactContractSnapshot m_contract;
    std::shared_ptr<BeaconArtifactAuthorityTransport> m_transport;
};

} // namespace pelican
