#pragma once

#include "auth/identity/assistant_identity_loss_reason.h"
#include "auth/identity/assistant_principal_identity.h"
#include "auth/identity/business_login_outcome.h"
#include "auth/identity/cred_source.h"
#include "auth/identity/hub_config.h"
#include "auth/identity/me.h"
#include "auth/identity/principal_cache_namespace.h"
#include "auth/identity/provider_build_config.h"
#include "auth/identity/provider_runtime_context.h"
#include "auth/identity/stored_app_session.h"
#include "core/completer.h"
#include "core/controller_base.h"
#include "core/identity_epoch.h"
#include "core/required.h"
#include "core/serial_queue.h"
#include "core/task.h"
#include "net/im/im_config.h"
#include "state/identity/provider_runtime_lease_guard.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace pelican {

class AssistantBindingCoordinator;
class BusinessProviderRegistry;
class CompassModeController;
class IdentityApiAccess;
class IdentityResumeCoordinator;
class IdentityShellBindings;
class ImRuntime;
class ProviderSelectionStore;
class SecureStore;
class ServiceTokenCache;

/// What `beginProviderTransition` started: the new lease, the identity epoch after the bump,
/// and the teardown of the previous identity (never fails).
struct ProviderIdentityTransition {
    ProviderRuntimeLease lease;
    quint64 identityEpoch = 0;
    SharedFuture<> teardown;
};

/// Whether a provider's stored session was restored.
struct ProviderSessionResolution {
    bool authenticated = false;
    BusinessProviderCode providerCode = BusinessProviderCode::Crm;

    static ProviderSessionResolution authenticatedFor(BusinessProviderCode code)
    {
        return { true, code };
    }
    static ProviderSessionResolution unauthenticatedFor(BusinessProviderCode code)
    {
        return { false, code };
    }
};

/// Owns the signed-in identity of the running app: the selected provider, the lease of its
/// runtime, the runtime context, the namespace, the stored CRM session and its tokens, the
/// confirmed `Me`, where the credentials live, and the identity epoch. Every operation
/// captures its lease and epoch and, after every wait, stops silently once either moved, so the
/// newest identity operation wins. Stored credentials are written and deleted one change at a
/// time. UI thread only; collaborators must outlive it.
class IdentityCoordinator : public ControllerBase {
    Q_OBJECT
public:
    struct Inputs {
        Required<AssistantBindingCoordinator*> assistant;
        std::variant<PelicanProviderBuildConfig, PelicanProviderConfigError> buildConfig;
        Required<ImRuntime*> im;
        Required<CompassModeController*> mode;
        /// Null when the build configuration is invalid: no provider can be resolved.
        std::shared_ptr<BusinessProviderRegistry> registry {};
        Required<ProviderSelectionStore*> selectionStore;
        Required<IdentityShellBindings*> shell;
        Required<SecureStore*> secureStore;
        Required<std::shared_ptr<IdentityApiAccess>> identityApi;
        ImConfig imConfig {};
    };
    /// The work-phone quick sign-in: a CRM login, or none when it does not apply.
    using WorkPhoneLogin = std::function<Task<std::optional<LoginResult>>()>;
    using StillCurrent = std::function<bool()>;
    /// How long a sign-out, transition or login waits for one teardown step of the shell or
    /// its collaborators before it goes on without it: a host that never answers must not keep
    /// the shell loading or the old credentials stored.
    static constexpr qint64 kTeardownWaitMs = 5000;

    explicit IdentityCoordinator(Inputs collaborators, QObject* parent = nullptr);
    ~IdentityCoordinator() override;

    /// Not disposed and the shell is mounted.
    bool isActive() const;

    /// Tears the previous identity down and activates a new lease for `code`. Throws
    /// `StateError` when inactive or without a provider registry, and the registry's refusal
    /// before anything changed.
    ProviderIdentityTransition beginProviderTransition(BusinessProviderCode code);
    /// Prepares CRM without signing in (sign-in page). `StateError` unless the build lets the
    /// person choose and `code` is CRM.
    Task<> primeDefaultProvider(BusinessProviderCode code);
    /// Restores the provider's stored session (or the work-phone sign-in for CRM).
    Task<ProviderSessionResolution> resolveProviderSession(
        BusinessProviderCode code, WorkPhoneLogin workPhoneLogin = {});
    /// Installs a successful sign-in under `lease`, storing its credentials (in memory only
    /// when storage refuses them). Errors of the stores and persist steps reach the caller.
    Task<> loginSuccess(BusinessLoginOutcome outcome, ProviderRuntimeLease lease,
        StillCurrent additionalStillCurrent = {});
    /// Runs the refresh of the stored CRM session now.
    Task<> retryCurrentSession();
    /// Signs out under `lease` (a stale lease does nothing) and deletes stored credentials of an
    /// identity that came from storage.
    Task<> clearIdentity(ProviderRuntimeLease lease,
        AssistantIdentityLossReason reason = AssistantIdentityLossReason::ExplicitLogout);
    AssistantPrincipalIdentity assistantIdentityFor(const ProviderRuntimeContext& context) const;

    void dispose() override;

    std::optional<BusinessProviderCode> selectedProviderCode() const { return m_selectedProvider; }
    const ProviderRuntimeLeaseGuard& providerLeaseGuard() const { return m_leaseGuard; }
    const std::optional<ProviderRuntimeContext>& providerRuntimeContext() const { return m_context; }
    const std::optional<PrincipalCacheNamespace>& principalNamespace() const { return m_namespace; }
    const std::optional<StoredAppSession>& appSession() const { return m_appSession; }
    const std::shared_ptr<ServiceTokenCache>& serviceTokens() const { return m_serviceTokens; }
    const std::optional<Me>& me() const { return m_me; }
    std::optional<CredSource> credSource() const { return m_credSource; }
    bool identityResolved() const { return m_identityResolved; }
    quint64 identityEpoch() const { return m_epoch.current(); }
    /// The shared epoch counter, for tickets of components acting for one identity.
    const IdentityEpoch& epoch() const { return m_epoch; }
    bool hasResumeCoordinator() const { return m_resume != nullptr; }
    /// The resume coordinator's scheduled retries (0 without one).
    int refreshAttempts() const;

private:
    using Mutation = std::function<void()>;

    bool isCurrent(const ProviderRuntimeLease& lease) const { return m_leaseGuard.isCurrent(lease); }
    /// The shared still-current rule: alive, the lease current and the epoch unchanged.
    bool stillAt(const LifeToken& life, const ProviderRuntimeLease& lease, quint64 epoch) const;
    bool stillActiveAt(const LifeToken& life, const ProviderRuntimeLease& lease, quint64 epoch) const;
    void update(const Mutation& mutate = {});
    void resetServiceTokens();
    void dropResumeCoordinator();
    static std::optional<HubConfig> usableHubConfig(const Me& me, const std::optional<HubConfig>& hub);
    SharedFuture<> startModeTeardown(bool oldCrm, const std::optional<PrincipalCacheNamespace>& old);
    SharedFuture<> startImTeardown(bool oldCrm, bool purgeCursors);
    /// A teardown step started by the shell or a collaborator, named for the log.
    struct TeardownWait {
        QString step;
        SharedFuture<> done;
    };
    /// Awaits each in turn, all of them within `kTeardownWaitMs` of the call (they run side by
    /// side); false as soon as `check` fails after one of them.
    static Task<bool> settledInOrder(std::vector<TeardownWait> waits, StillCurrent check);
    void bindAssistant(const ProviderRuntimeContext& context, const PrincipalCacheNamespace& ns,
        bool switchIdentity);

    // Transition and restore.
    Task<> finishTransition(LifeToken life, quint64 epoch, ProviderRuntimeLease lease,
        SharedFuture<> readerClear, SharedFuture<> imTeardown, SharedFuture<> modeTeardown);
    void finishUnauthenticated(const ProviderRuntimeLease& lease);
    Task<bool> installCrm(quint64 epoch, ProviderRuntimeLease lease, LoginResult result);
    bool installBusiness(BusinessLoginOutcome outcome, const ProviderRuntimeLease& lease);

    // Login.
    Task<> crmLogin(ProviderRuntimeContext context, ProviderRuntimeLease lease);
    Task<> businessLogin(ProviderRuntimeContext context, ProviderRuntimeLease lease,
        StillCurrent additionalStillCurrent);
    Task<bool> persistLoginResult(LoginResult result, quint64 epoch, ProviderRuntimeLease lease);
    Task<std::optional<CredSource>> persistOrUseMemory(ProviderRuntimeLease lease,
        std::function<Task<bool>()> persist, StillCurrent stillCurrent);
    Task<std::optional<CredSource>> runPersistOrUseMemory(LifeToken life,
        ProviderRuntimeLease lease, std::function<Task<bool>()> persist, StillCurrent stillCurrent);

    // Refresh of a stored session.
    void installResumeCoordinator(StoredAppSession session, quint64 epoch, ProviderRuntimeLease lease);
    bool sameSession(const StoredAppSession& session, quint64 epoch,
        const ProviderRuntimeLease& lease) const;
    Task<Me> fetchMeForRefresh(StoredAppSession session, quint64 epoch, ProviderRuntimeLease lease);
    Task<> suspendForRefresh(StoredAppSession session, quint64 epoch, ProviderRuntimeLease lease);
    Task<> applyRefreshed(StoredAppSession refreshed, quint64 epoch, ProviderRuntimeLease lease);
    Task<std::optional<HubConfig>> matchingLegacyHubConfig(
        Me me, quint64 epoch, ProviderRuntimeLease lease);

    Inputs m_deps;
    std::optional<BusinessProviderCode> m_selectedProvider;
    ProviderRuntimeLeaseGuard m_leaseGuard;
    std::optional<ProviderRuntimeContext> m_context;
    std::optional<PrincipalCacheNamespace> m_namespace;
    std::optional<StoredAppSession> m_appSession;
    std::shared_ptr<ServiceTokenCache> m_serviceTokens;
    std::optional<Me> m_me;
    std::optional<CredSource> m_credSource;
    bool m_identityResolved = false;
    IdentityEpoch m_epoch;
    std::shared_ptr<IdentityResumeCoordinator> m_resume;
    AssistantIdentityLossReason m_refreshLossReason = AssistantIdentityLossReason::VantorUnauthorized;
    SerialQueue m_credentialChain;
    bool m_disposed = false;
};

} // namespace pelican
