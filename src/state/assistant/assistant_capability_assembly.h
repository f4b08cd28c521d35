#pragma once

#include "auth/identity/business_provider_code.h"
#include "core/completer.h"
#include "net/beacon/shared_beacon_hub_connection.h"
#include "state/assistant/assistant_session_guard.h"
#include "state/assistant/provider_assistant_service_factory.h"

#include <memory>

namespace pelican {

/// Prepares the provider factory of one `crm` principal: one shared Beacon hub connection that
/// the Beacon assistant, the artifact access and the report gateway all borrow. Each `bind`
/// retires the previous principal's connection, and a new connection's first load waits until
/// every retired one has closed. UI thread only.
class AssistantCapabilityAssembly {
public:
    /// A new, unopened hub client for the principal, or none without a credential.
    using BeaconTransportLoader = SharedBeaconHubConnection::Loader;

    AssistantCapabilityAssembly();
    ~AssistantCapabilityAssembly();
    AssistantCapabilityAssembly(const AssistantCapabilityAssembly&) = delete;
    AssistantCapabilityAssembly& operator=(const AssistantCapabilityAssembly&) = delete;

    /// The factory for this principal: `base` itself for any provider but `crm`; for `crm` its
    /// three Beacon makers on a new shared connection, or the unavailable ones without a loader.
    /// The connection's loads fail `Closed` once `sessionTest` turns false.
    ProviderAssistantServiceFactory bind(const ProviderAssistantServiceFactory& base,
        BeaconTransportLoader beaconTransportLoader, AssistantSessionTest sessionTest,
        BusinessProviderCode provider);
    /// Closes the current connection, if any, on the retirement chain.
    void retire();

    const std::shared_ptr<SharedBeaconHubConnection>& connection() const { return m_connection; }
    /// Completes when every connection retired so far has closed.
    SharedFuture<> retirement() const { return m_retirement; }

private:
    std::shared_ptr<SharedBeaconHubConnection> m_connection;
    SharedFuture<> m_retirement;
};

} // namespace pelican
