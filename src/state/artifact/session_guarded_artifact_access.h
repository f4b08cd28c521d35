#pragma once

#include "state/artifact/artifact_access.h"

#include <functional>
#include <memory>

namespace pelican {

/// Wraps the access of one provider binding so that nothing passes once the binding's session
/// ended: a failing `isCurrent` is (unavailable, not retriable) before and after a resolve and
/// when the contract is read. A failure of the inner resolve passes through unchanged.
class SessionGuardedArtifactAccess final : public ArtifactAccess {
    Q_OBJECT
public:
    SessionGuardedArtifactAccess(std::shared_ptr<ArtifactAccess> inner, std::function<bool()> isCurrent);

    Task<ResolveResultV1> resolve(ArtifactResolveRequestV1 request) override;
    /// Checks the session, then answers the inner contract.
    ArtifactContractSnapshot contract() override;
    /// Closes the inner access without checking the session.
    Task<> close() override;

    /// Throws (unavailable, not retriable) unless the session is current.
    void checkSession() const;
    const std::shared_ptr<ArtifactAccess>& inner() const { return m_inner; }

private:
    std::shared_ptr<ArtifactAccess> m_inner;
    std::function<bool()> m_isCurrent;
};

} // namespace pelican
