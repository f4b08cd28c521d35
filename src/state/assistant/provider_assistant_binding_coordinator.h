#pragma once

#include "auth/identity/assistant_identity_loss_reason.h"
#include "auth/identity/assistant_principal_identity.h"
#include "auth/identity/principal_cache_namespace.h"
#include "core/completer.h"
#include "core/task.h"
#include "state/identity/assistant_binding_coordinator.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace pelican {

class AssistantController;

/// Owns the assistant controller of the signed-in principal: builds it on the first bind, keeps
/// it while the same principal is confirmed again (an identity refresh), replaces it for another
/// principal and lets it go when the identity is lost. A controller let go is disposed at once
/// and drains on its own (its history file stays); `dispose` waits for every drain. UI thread
/// only.
class ProviderAssistantBindingCoordinator final : public AssistantBindingCoordinator {
public:
    /// Builds the controller (and its repository) for one principal; the home page's builder.
    using ControllerFactory = std::function<std::shared_ptr<AssistantController>(
        const AssistantPrincipalIdentity&, const PrincipalCacheNamespace&)>;

    /// One bound principal.
    struct Binding {
        AssistantPrincipalIdentity identity;
        PrincipalCacheNamespace principalNamespace;
        std::shared_ptr<AssistantController> controller;
    };

    /// Neutral: nothing bound until the first bind.
    explicit ProviderAssistantBindingCoordinator(ControllerFactory controllerFactory);
    ~ProviderAssistantBindingCoordinator() override;
    ProviderAssistantBindingCoordinator(const ProviderAssistantBindingCoordinator&) = delete;
    ProviderAssistantBindingCoordinator& operator=(const ProviderAssistantBindingCoordinator&) = delete;

    bool holdsPrincipal() const override { return m_binding.has_value(); }
    const std::optional<Binding>& binding() const { return m_binding; }
    AssistantController* controller() const;
    bool isDisposed() const { return m_disposed; }
    /// Released controllers still draining.
    int pendingRetirements() const { return int(m_retirements->size()); }

    /// Completes when the released controller has drained; at once without a binding. Every
    /// reason is handled alike, also after `dispose`.
    Task<> confirmedIdentityLost(AssistantIdentityLossReason reason) override;
    /// Completes when the bound controller has loaded its first history. `StateError` once
    /// disposed, or when the factory built a controller for another principal namespace.
    Task<> switchPrincipalIdentity(
        AssistantPrincipalIdentity identity, PrincipalCacheNamespace ns) override;
    /// As `switchPrincipalIdentity`.
    Task<> bindPrincipalOrReconcile(
        AssistantPrincipalIdentity identity, PrincipalCacheNamespace ns) override;
    /// Releases everything and waits for every drain; every call answers the same wait.
    Task<> dispose();

private:
    using Retirements = std::map<quint64, SharedFuture<>>;

    Task<> bind(AssistantPrincipalIdentity identity, PrincipalCacheNamespace ns);
    /// The first-load wait of the kept binding, after taking the new identity; none unless the
    /// binding matches.
    std::optional<std::shared_ptr<AssistantController>> reconcile(
        const AssistantPrincipalIdentity& identity, const PrincipalCacheNamespace& ns);
    SharedFuture<> release(std::shared_ptr<AssistantController> controller);

    ControllerFactory m_controllerFactory;
    std::shared_ptr<Retirements> m_retirements = std::make_shared<Retirements>();
    quint64 m_nextRetirement = 0;
    std::optional<Binding> m_binding;
    std::optional<SharedFuture<>> m_disposeFuture;
    bool m_disposed = false;
};

} // namespace pelican
