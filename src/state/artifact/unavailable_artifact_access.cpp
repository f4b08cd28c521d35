/*
 * Answers for providers without artifacts: a resolve fails and close has nothing to do.
 */
#include "state/artifact/unavailable_artifact_access.h"

#include "protocol/artifact/artifact_failure.h"

namespace pelican {

std::shared_ptr<UnavailableArtifactAccess> UnavailableArtifactAccess::instance()
{
    static const auto shared = std::make_shared<UnavailableArtifactAccess>();
    return shared;
}

Task<ResolveResultV1> UnavailableArtifactAccess::resolve(ArtifactResolveRequestV1)
{
    throw ArtifactAccessException(ArtifactTransportErrorKind::UpgradeRequired, false);
    // Not reached; it makes the function a coroutine, which the Task return needs.
    co_return {};
}

Task<> UnavailableArtifactAccess::close() { co_return; }

} // namespace pelican
