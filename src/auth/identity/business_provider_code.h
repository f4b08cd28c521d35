#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// The business providers a person can sign in with. Only `Crm` runs IM, the agent hub and the
/// workbench.
enum class BusinessProviderCode {
    Birch,
    Sable,
    Crm,
};

/// The code in principal strings, the remembered-provider file and UI keys ("birch").
QString wireCode(BusinessProviderCode code);
/// The code in secure-storage keys ("crm").
QString storageCode(BusinessProviderCode code);
/// The provider's label on the sign-in page ("桦树").
QString displayName(BusinessProviderCode code);
/// "BusinessProviderCode.birch".
QString toString(BusinessProviderCode code);
/// The provider of an exact wire code; none for anything else.
std::optional<BusinessProviderCode> businessProviderFromWireCode(const QString& code);

} // namespace pelican
