/*
 * Two stateless rules for filling the sign-in page: which provider to preselect, and which
 * debugging credentials to offer.
 */
#include "assembly/home_sign_in.h"

namespace pelican {

std::optional<BusinessProviderCode> normalizeRememberedLoginProvider(std::optional<BusinessProviderCode> code)
{
    // Nothing remembered stays nothing, rather than turning into CRM.
    if (!code)
        return std::nullopt;
    return BusinessProviderCode::Crm;
}

std::optional<std::pair<QString, QString>> debugLoginPrefill(
    const std::variant<PelicanProviderBuildConfig, PelicanProviderConfigError>& config,
    BusinessProviderCode code, const DebugLoginPrefills& prefills)
{
    const auto* valid = std::get_if<PelicanProviderBuildConfig>(&config);
    if (!valid || !valid->allowsSelection)
        return std::nullopt;
    const std::pair<QString, QString>* pair = nullptr;
    if (code == BusinessProviderCode::Birch)
        pair = &prefills.birch;
    else if (code == BusinessProviderCode::Sable)
        pair = &prefills.sable;
    // CRM leaves the pointer null. A half-filled pair is dropped whole: an account with an empty
    // secret gives none.
    if (!pair || pair->first.isEmpty() || pair->second.isEmpty())
        return std::nullopt;
    return *pair;
}

} // namespace pelican
