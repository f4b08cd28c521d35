#pragma once

#include "auth/identity/business_provider_code.h"

#include <QString>

#include <optional>
#include <variant>

namespace pelican {

enum class PelicanProviderConfigErrorKind {
    InvalidFixedProviderCode,
};

/// "PelicanProviderConfigErrorKind.invalidFixedProviderCode".
QString toString(PelicanProviderConfigErrorKind kind);

/// A build whose provider configuration cannot be used; the home page shows a configuration
/// error page for it.
struct PelicanProviderConfigError {
    PelicanProviderConfigErrorKind kind = PelicanProviderConfigErrorKind::InvalidFixedProviderCode;
    QString message;

    /// The error for an invalid fixed provider code ("业务方配置无效").
    static PelicanProviderConfigError invalidFixedProvider();
    /// "PelicanProviderConfigError(<kind>): <message>".
    QString toString() const;
};

/// The provider configuration of the build.
struct PelicanProviderBuildConfig {
    /// The one provider a non-selecting build serves.
    std::optional<BusinessProviderCode> fixedProvider;
    /// The person picks the provider at sign-in, and the development conveniences are on.
    bool allowsSelection = true;

    /// This build lets the person choose: no fixed provider, selection allowed.
    static std::variant<PelicanProviderBuildConfig, PelicanProviderConfigError> parseRaw();
};

} // namespace pelican
