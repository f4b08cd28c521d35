#pragma once

#include "auth/identity/business_provider_code.h"
#include "auth/identity/provider_build_config.h"

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace pelican {

/// The sign-in page remembers only CRM: any other remembered provider counts as CRM.
std::optional<BusinessProviderCode> normalizeRememberedLoginProvider(std::optional<BusinessProviderCode> code);

/// Account and secret filled into the sign-in page of a debugging build; none unless both are set.
struct DebugLoginPrefills {
    std::pair<QString, QString> birch;
    std::pair<QString, QString> sable;

    /// This build defines none.
    static DebugLoginPrefills ofBuild() { return {}; }
};

/// Birch and Sable get their pair when the build lets the person choose a provider; CRM, and
/// every build that does not, get none.
std::optional<std::pair<QString, QString>> debugLoginPrefill(
    const std::variant<PelicanProviderBuildConfig, PelicanProviderConfigError>& config,
    BusinessProviderCode code, const DebugLoginPrefills& prefills = DebugLoginPrefills::ofBuild());

} // namespace pelican
