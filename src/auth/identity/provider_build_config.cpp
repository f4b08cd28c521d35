/*
 * Supplies the build's provider configuration and the text forms of its error kind and error.
 * parseRaw returns a variant, so a caller has to test which alternative it holds before reading
 * the configuration.
 */
#include "auth/identity/provider_build_config.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

QString toString(PelicanProviderConfigErrorKind kind)
{
    switch (kind) {
    case PelicanProviderConfigErrorKind::InvalidFixedProviderCode:
        return u"PelicanProviderConfigErrorKind.invalidFixedProviderCode"_s;
    }
    return {};
}

PelicanProviderConfigError PelicanProviderConfigError::invalidFixedProvider()
{
    return { PelicanProviderConfigErrorKind::InvalidFixedProviderCode, u"业务方配置无效"_s };
}

QString PelicanProviderConfigError::toString() const
{
    // The qualification is needed: inside this member, an unqualified toString finds the member
    // itself and hides the free function.
    return u"PelicanProviderConfigError("_s + pelican::toString(kind) + u"): "_s + message;
}

std::variant<PelicanProviderBuildConfig, PelicanProviderConfigError>
PelicanProviderBuildConfig::parseRaw()
{
    return PelicanProviderBuildConfig { std::nullopt, true };
}

} // namespace pelican
