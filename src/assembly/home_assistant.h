#pragma once

#include "auth/identity/assistant_principal_identity.h"
#include "auth/identity/principal_cache_namespace.h"
#include "auth/identity/provider_runtime_context.h"
#include "core/required.h"
#include "core/task.h"
#include "net/beacon/shared_beacon_hub_connection.h"
#include "protocol/assistant/assistant_exception.h"
#include "protocol/assistant/assistant_records.h"
#include "state/identity/provider_runtime_lease.h"

#include <QString>

#include <functional>
#include <memory>

namespace pelican {

class ActivityRegistry;
class AssistantCapabilityAssembly;
class AssistantController;
class BeaconHubCredentialStore;
class IdentityCoordinator;
class ProviderAssistantServiceFactory;
class ReportWorkspaceGateway;

/// The seven quick prompts every provider but Sable offers, in the order shown.
QList<AssistantPrompt> builtInAssistantPrompts();

/// What the assistant wiring reads of the home page; every pointer outlives the wiring.
struct HomeAssistantInputs {
    Required<IdentityCoordinator*> identity;
    /// None when the provider configuration is invalid: binding a controller then fails.
    const ProviderAssistantServiceFactory* services = nullptr;
    Required<AssistantCapabilityAssembly*> capabilities;
    /// Where the CRM assistant's Beacon hub credentials are loaded and stored.
    Required<BeaconHubCredentialStore*> beaconCredentials;
    /// None: the assistant's sends take no blocking-operation lease.
    ActivityRegistry* activities = nullptr;
    /// The Sable AI service's address; empty for the build's own.
    QString sableAiUrl {};
};

/// Builds the assistant controller of one principal for the assistant binding: the provider's
/// back end behind the current provider lease, its artifacts, the report gateway of the shell,
/// the history file, the provider's reply limit, the Sable remote history and, for CRM, the
/// Beacon hub transport. Signs out when the provider refuses the assistant's session. UI thread.
class HomeAssistantWiring {
public:
    explicit HomeAssistantWiring(HomeAssistantInputs host);
    ~HomeAssistantWiring();
    HomeAssistantWiring(const HomeAssistantWiring&) = delete;
    HomeAssistantWiring& operator=(const HomeAssistantWiring&) = delete;

    /// `StateError` "Assistant cannot bind without a provider lease" without a current lease or
    /// without assistant back ends. Replaces (and closes) the report gateway.
    std::shared_ptr<AssistantController> makeController(
        const AssistantPrincipalIdentity& identity, const PrincipalCacheNamespace& ns);
    /// The Beacon hub transports of a CRM identity, valid while its epoch and staff id hold; none
    /// without a staff id.
    SharedBeaconHubConnection::Loader makeCrmBeaconTransportFactory(const AssistantPrincipalIdentity& identity);
    /// Clears the identity when `lease` is still the current one; a stale lease does nothing.
    Task<> onSessionExpired(ProviderRuntimeLease lease, AssistantErrorKind kind);

    /// The gateway of the last controller built; none before.
    const std::shared_ptr<ReportWorkspaceGateway>& reportGateway() const { return m_reportGateway; }
    /// Closes the report gateway (the page's dispose).
    void closeReportGateway();

private:
    HomeAssistantInputs m_host;
    std::shared_ptr<ReportWorkspaceGateway> m_reportGateway;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pelican
