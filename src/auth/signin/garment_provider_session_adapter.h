#pragma once

#include "auth/identity/business_login_outcome.h"
#include "protocol/identity/customer_session.h"
#include "protocol/identity/customer_shop.h"
#include "protocol/identity/customer_tenant.h"

#include <QString>

#include <optional>
#include <variant>

namespace pelican {

/// The provider sign-in outcome of a finished garment sign-in.
struct GarmentProviderSessionReady {
    std::variant<SableBusinessLoginOutcome, BirchBusinessLoginOutcome> outcome;
};

/// Builds a Sable or Birch sign-in outcome from a user-centre session switched to a tenant,
/// without any request. Failures are `BusinessAuthException`.
class GarmentProviderSessionAdapter {
public:
    /// `sableGatewayUrl`: the Sable business gateway ("…/sable/api.do"); `birchApiUrl`: the
    /// Birch API the Birch sign-in uses too.
    explicit GarmentProviderSessionAdapter(QString sableGatewayUrl, QString birchApiUrl);
    /// Over the build's addresses.
    static GarmentProviderSessionAdapter fromBuildSettings();

    /// Product type 2 gives a Sable outcome, 8 a Birch one (with the shop when given); any
    /// other is refused ("该账号不能登录鹈鹕AI"). Missing values are `badResponse`
    /// ("登录信息不完整，请重新登录"), an unusable gateway `unavailable` ("业务方接口未配置").
    GarmentProviderSessionReady adapt(const CustomerSession& session,
        const std::optional<CustomerShop>& shop, const CustomerTenant& tenant) const;

private:
    SableBusinessSession sableSession(
        const CustomerSession& session, const CustomerTenant& tenant) const;
    BirchBusinessSession birchSession(const CustomerSession& session,
        const std::optional<CustomerShop>& shop, const CustomerTenant& tenant) const;
    QString gatewayUrl(const QString& cid) const;

    QString m_sableGatewayUrl;
    QString m_birchApiUrl;
};

} // namespace pelican
