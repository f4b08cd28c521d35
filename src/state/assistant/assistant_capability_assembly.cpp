/*
 * Builds the provider factory for one principal at a time and manages the hub connection that its
 * makers share. Binding first retires the old connection; for Crm with a loader it then creates a
 * new one, whose load waits for the retirement chain, tests the session and only then calls the
 * loader. Each retirement also waits for the one before it, so the latest future stands for the
 * whole chain.
 */
#include "state/assistant/assistant_capability_assembly.h"

#include "core/shared_task.h"
#include "net/assistant/hub_beacon_assistant_service.h"
#include "state/artifact/beacon_artifact_access.h"
#include "state/artifact/beacon_artifact_authority_transport.h"
#include "state/artifact/unavailable_artifact_access.h"
#include "state/assistant/provider_unavailable_assistant_service.h"
#include "state/report/hub_report_workspace_gateway.h"
#include "state/report/unavailable_report_workspace_gateway.h"

#include <QPointer>

namespace pelican {

namespace {

Task<std::shared_ptr<BeaconHubTransport>> assemblyLoad(SharedFuture<> retired,
    AssistantSessionTest sessionTest, AssistantCapabilityAssembly::BeaconTransportLoader loader,
    bool forceRefresh)
{
    // The previous principal's connection is closed before this one opens.
    co_await retired.settled();
    // Tested after the wait, because the session can end while the old connection is still
    // closing.
    if (!sessionTest())
        throw BeaconHubClientException(BeaconHubClientFailure::Closed);
    auto loading = loader(forceRefresh);
    co_return co_await std::move(loading);
}

Task<> assemblyRetire(SharedFuture<> previous, std::shared_ptr<SharedBeaconHubConnection> connection)
{
    auto closing = connection->close();
    co_await std::move(closing);
    co_await previous.settled();
}

} // namespace

AssistantCapabilityAssembly::AssistantCapabilityAssembly()
    : m_retirement(completedFuture())
{
}

AssistantCapabilityAssembly::~AssistantCapabilityAssembly() { retire(); }

ProviderAssistantServiceFactory AssistantCapabilityAssembly::bind(
    const ProviderAssistantServiceFactory& base, BeaconTransportLoader beaconTransportLoader,
    AssistantSessionTest sessionTest, BusinessProviderCode provider)
{
    // Runs for every provider, so a change to one other than Crm gives up the hub connection too.
    retire();
    if (provider != BusinessProviderCode::Crm)
        return base;
    if (!beaconTransportLoader) {
        return base.withCrmMakers(
            [] { return std::make_shared<ProviderUnavailableAssistantService>(); },
            [] { return UnavailableArtifactAccess::instance(); },
            [] { return std::make_shared<UnavailableReportWorkspaceGateway>(); });
    }
    // Copied after retire(), so it already covers the connection just given up.
    const SharedFuture<> retired = m_retirement;
    m_connection = std::make_shared<SharedBeaconHubConnection>(
        [retired, sessionTest = std::move(sessionTest), loader = std::move(beaconTransportLoader)](
            bool forceRefresh) { return assemblyLoad(retired, sessionTest, loader, forceRefresh); });
    const BeaconHubAcquire acquire = m_connection->acquireFunction();
    // Weak, because a maker may run after the connection is gone; the access is then made without
    // the signal.
    const QPointer<SharedBeaconHubConnection> link = m_connection.get();
    return base.withCrmMakers(
        [acquire] { return std::make_shared<HubBeaconAssistantService>(acquire); },
        [acquire, link] {
            auto access = std::make_shared<BeaconArtifactAccess>(
                std::make_shared<BeaconArtifactAuthorityTransport>(acquire));
            // Its first negotiation comes before the link; the next one comes with the link.
            if (link)
                QObject::connect(link, &SharedBeaconHubConnection::clientLoaded, access.get(), &BeaconArtifactAccess::linkUp);
            return access;
        },
        [acquire] { return std::make_shared<HubReportWorkspaceGateway>(acquire); });
}

void AssistantCapabilityAssembly::retire()
{
    if (!m_connection)
        return;
    // The exchange empties the member at once, so a second retire() returns early instead of
    // closing the same connection twice.
    m_retirement = shareTask(assemblyRetire(m_retirement, std::exchange(m_connection, nullptr)));
}

} // namespace pelican
