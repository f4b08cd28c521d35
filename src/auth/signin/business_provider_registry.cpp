/*
 * Decides which provider may be used and creates its sign-in client on demand. Both authClientFor
 * and selectProvider pass through checkAllowed first; after that, authClientFor looks in the map
 * and calls the factory only for an empty slot. The public constructor with an AuthApi merely
 * supplies the factory that knows the concrete client classes.
 */
#include "auth/signin/business_provider_registry.h"

#include "auth/signin/auth_api.h"
#include "auth/identity/auth_build_settings.h"
#include "auth/signin/birch_business_auth_client.h"
#include "auth/signin/birch_sim_api.h"
#include "auth/signin/crm_business_auth_client.h"
#include "auth/signin/sable_business_auth_client.h"
#include "auth/signin/sable_confc_api.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

QString toString(BusinessProviderRegistryErrorKind kind)
{
    switch (kind) {
    case BusinessProviderRegistryErrorKind::ProviderSwitchForbidden:
        // With a single kind, the switch leads to the one return below.
        break;
    }
    return u"BusinessProviderRegistryErrorKind.providerSwitchForbidden"_s;
}

BusinessProviderRegistryException::BusinessProviderRegistryException(
    BusinessProviderRegistryErrorKind kind, QString message)
    : DomainException(std::move(message))
    , m_kind(kind)
{
}

QString BusinessProviderRegistryException::toString() const
{
    return u"BusinessProviderRegistryException("_s + pelican::toString(m_kind) + u"): "_s
        + message();
}

BusinessProviderRegistry::BusinessProviderRegistry(
    PelicanProviderBuildConfig config, std::shared_ptr<AuthApi> authApi)
    : BusinessProviderRegistry(std::move(config),
        [authApi](BusinessProviderCode code) -> std::shared_ptr<BusinessAuthClient> {
            switch (code) {
            case BusinessProviderCode::Birch:
                return std::make_shared<BirchBusinessAuthClient>(std::make_shared<BirchSimApi>(
                    AuthBuildSettings::birchApiUrl(), AuthBuildSettings::birchErpUrl()));
            case BusinessProviderCode::Sable:
                return std::make_shared<SableBusinessAuthClient>(
                    std::make_shared<SableConfcApi>(AuthBuildSettings::userCenterUrl()));
            case BusinessProviderCode::Crm:
                break;
            }
            // Reached for Crm, and also for a value that no case names.
            return std::make_shared<CrmBusinessAuthClient>(authApi);
        })
{
}

BusinessProviderRegistry::BusinessProviderRegistry(
    PelicanProviderBuildConfig config, ClientFactory factory)
    : m_config(std::move(config))
    , m_factory(std::move(factory))
{
}

void BusinessProviderRegistry::checkAllowed(BusinessProviderCode code) const
{
    // A build with selection allows any code; otherwise only the fixed provider passes.
    if (m_config.allowsSelection || m_config.fixedProvider == code)
        return;
    throw BusinessProviderRegistryException(
        BusinessProviderRegistryErrorKind::ProviderSwitchForbidden, u"正式包不允许切换业务方"_s);
}

std::shared_ptr<BusinessAuthClient> BusinessProviderRegistry::authClientFor(
    BusinessProviderCode code)
{
    // Checked before the map is touched, so a refused code leaves no entry behind.
    checkAllowed(code);
    // operator[] inserts a null pointer for a new code. If the factory throws, the slot stays null
    // and the next call tries again.
    auto& client = m_clients[code];
    if (!client)
        client = m_factory(code);
    return client;
}

// Only checks and echoes the code; the registry does not remember a selection.
BusinessProviderCode BusinessProviderRegistry::selectProvider(BusinessProviderCode code) const
{
    checkAllowed(code);
    return code;
}

} // namespace pelican
