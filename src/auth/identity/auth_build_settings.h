#pragma once

#include <QString>
#include <QStringList>

namespace pelican {

/// The sign-in addresses and numbers fixed when the application is built.
class AuthBuildSettings {
public:
    AuthBuildSettings() = delete;

    /// The maker's agent hub: "wss://<agent hub host>/ws".
    static QString defaultAgentHubUrl();
    /// The Beacon hub of credentials made from a service ticket or the legacy bootstrap file.
    static QString defaultBeaconHubUrl();
    /// The 11-digit mobile number of the app-review account.
    static QString appReviewMobile();
    /// The CRM identity gateway the work-phone sign-in posts to.
    static QString crmGatewayUrl();
    /// The two known CRM identity gateways (production, test).
    static QStringList allowedCrmGateways();
    /// The maker's user centre, ending with "/confc/".
    static QString userCenterUrl();
    /// The Birch API, an https address without a path.
    static QString birchApiUrl();
    /// The ERP server behind Birch accounts (explicit port, path "/sable/").
    static QString birchErpUrl();
    /// The Sable business gateway ("…/sable/api.do").
    static QString sableGatewayUrl();
};

} // namespace pelican
