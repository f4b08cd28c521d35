/*
 * Sends a resolve through the Beacon transport as JSON and decodes the answer, under a contract
 * fixed at construction.
 */
#include "state/artifact/strict_provider_artifact_access.h"

#include "core/json_object.h"
#include "protocol/artifact/artifact_failure.h"
#include "state/artifact/beacon_artifact_authority_transport.h"

namespace pelican {

StrictProviderArtifactAccess::StrictProviderArtifactAccess(
    ArtifactContractSnapshot contract, std::shared_ptr<BeaconArtifactAuthorityTransport> transport)
    : m_contract(contract)
    , m_transport(std::move(transport))
{
}

Task<ResolveResultV1> StrictProviderArtifactAccess::resolve(ArtifactResolveRequestV1 request)
{
    // Without a revision nothing is sent and the failure is marked as not retriable.
    if (!m_contract.hasRevision())
        throw ArtifactAccessException(ArtifactTransportErrorKind::UpgradeRequired, false);
    // The local copy keeps the transport alive across the await.
    const auto transport = m_transport;
    Json payload = request.toJson();
    auto resolving = transport->resolve(std::move(payload));
    const Json data = co_await std::move(resolving);
    co_return ResolveResultV1::fromJson(data);
}

Task<> StrictProviderArtifactAccess::close() { co_return; }

} // namespace pelican
