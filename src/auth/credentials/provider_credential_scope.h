#pragma once

#include "auth/identity/business_provider_code.h"
#include "auth/identity/hub_config.h"
#include "auth/identity/stored_app_session.h"
#include "auth/credentials/stored_login_loader.h"
#include "core/life_guard.h"
#include "core/serial_queue.h"
#include "core/task.h"

#include <memory>
#include <optional>

namespace pelican {

class AppSessionStore;
class BirchSessionStore;
class CompassLegacyCredentialStore;
class ProviderMockSessionStore;
class SableSessionStore;
class SecureStore;

/// The credential stores of one provider runtime: the only door to stored credentials. A CRM
/// scope also reaches the unscoped keys of earlier releases, to migrate and to delete them.
/// Asking for another provider's store is a `StateError`. Operations of the scope run one
/// after another on its own chain. `store` must outlive the scope.
class ProviderCredentialScope {
public:
    ProviderCredentialScope(SecureStore& store, BusinessProviderCode providerCode);
    ~ProviderCredentialScope();
    ProviderCredentialScope(const ProviderCredentialScope&) = delete;
    ProviderCredentialScope& operator=(const ProviderCredentialScope&) = delete;

    BusinessProviderCode providerCode() const { return m_providerCode; }

    AppSessionStore& crmAppSessionStore() const;
    CompassLegacyCredentialStore& crmLegacyStore() const;
    SableSessionStore& sableSessionStore() const;
    BirchSessionStore& birchSessionStore() const;
    bool supportsMockCredentials() const { return m_providerCode != BusinessProviderCode::Crm; }
    ProviderMockSessionStore& mockSessionStore() const;

    /// The stored CRM login, moving records of earlier releases under the CRM prefix first.
    /// CRM only: the state error is thrown at once. Never fails for store failures.
    Task<StoredLoginLoad> loadStoredLogin();
    /// Deletes everything stored for this provider; true only when every deletion succeeded.
    Task<bool> clearCurrentProvider();

private:
    struct LegacyResolution {
        std::optional<HubConfig> hubConfig;
        bool damaged = false;
    };

    Task<StoredLoginLoad> runLoadStoredLogin(LifeToken life);
    Task<AppSessionLoadResult> loadAppSessionWithMigration(LifeToken life);
    Task<LegacyResolution> resolveLegacy(LifeToken life);
    Task<bool> runClearCurrentProvider(LifeToken life);

    BusinessProviderCode m_providerCode;
    std::unique_ptr<AppSessionStore> m_crmSessions;
    std::unique_ptr<CompassLegacyCredentialStore> m_crmLegacy;
    std::unique_ptr<AppSessionStore> m_unscopedSessions;
    std::unique_ptr<CompassLegacyCredentialStore> m_unscopedLegacy;
    std::unique_ptr<ProviderMockSessionStore> m_mock;
    std::unique_ptr<SableSessionStore> m_sable;
    std::unique_ptr<BirchSessionStore> m_birch;
    SerialQueue m_queue;
    LifeGuard m_life;
};

} // namespace pelican
