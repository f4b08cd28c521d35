#pragma once

#include "auth/identity/business_provider_code.h"
#include "auth/identity/provider_build_config.h"
#include "core/errors.h"

#include <functional>
#include <map>
#include <memory>

namespace pelican {

class AuthApi;
class BusinessAuthClient;

enum class BusinessProviderRegistryErrorKind { ProviderSwitchForbidden };

/// "BusinessProviderRegistryErrorKind.providerSwitchForbidden".
QString toString(BusinessProviderRegistryErrorKind kind);

/// A provider the build does not allow.
class BusinessProviderRegistryException : public DomainException {
public:
    BusinessProviderRegistryException(BusinessProviderRegistryErrorKind kind, QString message);
    BusinessProviderRegistryErrorKind kind() const { return m_kind; }
    /// "BusinessProviderRegistryException(BusinessProviderRegistryErrorKind.…): text".
    QString toString() const override;

private:
    BusinessProviderRegistryErrorKind m_kind;
};

/// Hands out one sign-in client per provider, made on first need and kept for the registry's
/// life, and refuses providers the build does not allow. UI thread only.
class BusinessProviderRegistry {
public:
    using ClientFactory = std::function<std::shared_ptr<BusinessAuthClient>(BusinessProviderCode)>;

    /// Clients over the build's addresses; every CRM client shares `authApi`.
    BusinessProviderRegistry(PelicanProviderBuildConfig config, std::shared_ptr<AuthApi> authApi);
    /// Clients from `factory` (tests).
    BusinessProviderRegistry(PelicanProviderBuildConfig config, ClientFactory factory);

    /// The provider's client. Throws `BusinessProviderRegistryException` before making one for
    /// a provider that is not allowed.
    std::shared_ptr<BusinessAuthClient> authClientFor(BusinessProviderCode code);
    /// `code` when it is allowed; throws as `authClientFor`.
    BusinessProviderCode selectProvider(BusinessProviderCode code) const;

private:
    void checkAllowed(BusinessProviderCode code) const;

    PelicanProviderBuildConfig m_config;
    ClientFactory m_factory;
    std::map<BusinessProviderCode, std::shared_ptr<BusinessAuthClient>> m_clients;
};

} // namespace pelican
