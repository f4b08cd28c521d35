/*
 * Exposes the addresses and the number set by `build_config.h` as Qt strings. `QStringLiteral`
 * builds its data at compile time, so each macro must expand to a plain string literal, not a
 * number or a pointer.
 */
#include "auth/identity/auth_build_settings.h"

#include "build_config.h"

namespace pelican {

QString AuthBuildSettings::defaultAgentHubUrl()
{
    // The macro must hold the bare host, because the scheme and the path are added here.
    return QStringLiteral("wss://") + QStringLiteral(PELICAN_AGENT_HUB_HOST)
        + QStringLiteral("/ws");
}

QString AuthBuildSettings::defaultBeaconHubUrl() { return QStringLiteral(PELICAN_BEACON_HUB_URL); }

QString AuthBuildSettings::appReviewMobile() { return QStringLiteral(PELICAN_APP_REVIEW_MOBILE); }

QString AuthBuildSettings::crmGatewayUrl() { return QStringLiteral(PELICAN_CRM_GATEWAY_URL); }

// The production gateway comes first, then the test one. `crmGatewayUrl()` has a macro of its own,
// so changing one does not change the other.
QStringList AuthBuildSettings::allowedCrmGateways()
{
    return { QStringLiteral(PELICAN_CRM_PRODUCTION_GATEWAY_URL),
        QStringLiteral(PELICAN_CRM_TEST_GATEWAY_URL) };
}

QString AuthBuildSettings::userCenterUrl() { return QStringLiteral(PELICAN_USER_CENTER_URL); }

QString AuthBuildSettings::birchApiUrl() { return QStringLiteral(PELICAN_BIRCH_API_URL); }

QString AuthBuildSettings::birchErpUrl() { return QStringLiteral(PELICAN_BIRCH_ERP_URL); }

QString AuthBuildSettings::sableGatewayUrl() { return QStringLiteral(PELICAN_SABLE_GATEWAY_URL); }

} // namespace pelican
