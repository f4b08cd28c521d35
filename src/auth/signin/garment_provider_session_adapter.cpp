/*
 * Converts a finished user-centre session into the sign-in outcome of one of two providers,
 * working only on the values passed in and two configured addresses. `adapt` picks the provider by
 * the tenant's product type, and the matching builder gathers the required values, falling back to
 * tenant data where it can. Missing values and values refused by the session types both end in the
 * same "incomplete" failure, so callers handle a single exception type.
 */
#include "auth/signin/garment_provider_session_adapter.h"

#include "auth/identity/auth_build_settings.h"
#include "auth/signin/business_auth_exception.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/uri.h"

#include <QUrlQuery>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

[[noreturn]] void garmentIncomplete()
{
    throw BusinessAuthException(
        BusinessAuthErrorKind::BadResponse, u"登录信息不完整，请重新登录"_s, 502);
}

// Absent and blank values both become none, which lets callers chain `value_or`; anything else
// comes back trimmed.
std::optional<QString> garmentNotBlank(const std::optional<QString>& value)
{
    if (!value || isUnicodeBlank(*value))
        return std::nullopt;
    return unicodeTrim(*value);
}

} // namespace

GarmentProviderSessionAdapter::GarmentProviderSessionAdapter(
    QString sableGatewayUrl, QString birchApiUrl)
    : m_sableGatewayUrl(std::move(sableGatewayUrl))
    , m_birchApiUrl(std::move(birchApiUrl))
{
}

GarmentProviderSessionAdapter GarmentProviderSessionAdapter::fromBuildSettings()
{
    return GarmentProviderSessionAdapter(
        AuthBuildSettings::sableGatewayUrl(), AuthBuildSettings::birchApiUrl());
}

GarmentProviderSessionReady GarmentProviderSessionAdapter::adapt(const CustomerSession& session,
    const std::optional<CustomerShop>& shop, const CustomerTenant& tenant) const
{
    if (tenant.bizProductType == 8)
        return { BirchBusinessLoginOutcome(birchSession(session, shop, tenant)) };
    if (tenant.bizProductType == 2)
        return { SableBusinessLoginOutcome(sableSession(session, tenant)) };
    throw BusinessAuthException(
        BusinessAuthErrorKind::Unauthorized, u"该账号不能登录鹈鹕AI"_s, 403);
}

// The address is checked at each use, so a bad setting shows up as `Unavailable` during sign-in
// and not at construction. It must be absolute, http or https, and have a host.
QString GarmentProviderSessionAdapter::gatewayUrl(const QString& cid) const
{
    const auto uri = Uri::tryParse(unicodeTrim(m_sableGatewayUrl));
    if (!uri || !uri->isAbsolute() || !uri->hasAuthority() || uri->host().isEmpty()
        || (uri->scheme() != u"https"_s && uri->scheme() != u"http"_s))
        throw BusinessAuthException(BusinessAuthErrorKind::Unavailable, u"业务方接口未配置"_s, 503);
    QUrl url = uri->toUrl();
    QUrlQuery query(url);
    // Removes any `_cid` already in the address so that exactly one remains; other query items are
    // kept.
    query.removeAllQueryItems(u"_cid"_s);
    // The value is encoded first because `QUrlQuery` takes it as already encoded: "a&b" must go in
    // as "a%26b" or it would split into two items.
    query.addQueryItem(u"_cid"_s, QString::fromLatin1(QUrl::toPercentEncoding(cid)));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

SableBusinessSession GarmentProviderSessionAdapter::sableSession(
    const CustomerSession& session, const CustomerTenant& tenant) const
{
    const auto cid = garmentNotBlank(session.cid);
    if (!cid)
        garmentIncomplete();
    // Values below 1 count as missing. A session with 0 and a tenant with 15 give 15; without a
    // usable value in either, the sign-in is incomplete.
    qint64 bizUnitId = 0;
    if (session.bizUnitId && *session.bizUnitId >= 1)
        bizUnitId = *session.bizUnitId;
    else if (tenant.bizUnitId && *tenant.bizUnitId >= 1)
        bizUnitId = *tenant.bizUnitId;
    else
        garmentIncomplete();
    const QString displayName = garmentNotBlank(session.displayName).value_or(tenant.label());
    const auto bizTenantSn = garmentNotBlank(session.bizTenantSn).value_or(tenant.enterprise.sn);
    // Built ahead of the `try`, as its failure concerns the configuration, not the sign-in data.
    const QString gateway = gatewayUrl(*cid);
    try {
        return SableBusinessSession::make(session.sessionId, QString::number(session.guid),
            displayName, bizUnitId, bizTenantSn, { gateway }, gateway);
    } catch (const FormatError&) {
        garmentIncomplete();
    } catch (const ArgumentError&) {
        garmentIncomplete();
    }
}

BirchBusinessSession GarmentProviderSessionAdapter::birchSession(const CustomerSession& session,
    const std::optional<CustomerShop>& shop, const CustomerTenant& tenant) const
{
    // There is no fallback for the mobile number or the tenant's own address, so lacking either
    // one ends the sign-in.
    const auto account = garmentNotBlank(session.mobile);
    const auto erpBaseUrl = garmentNotBlank(tenant.enterprise.bizTenantUrl);
    if (!account || !erpBaseUrl)
        garmentIncomplete();
    try {
        // The session id fills two arguments. Enterprise number and shop name are given together
        // or not at all, depending on whether a shop was passed.
        return BirchBusinessSession::make(*account, m_birchApiUrl, *erpBaseUrl, session.sessionId,
            session.sessionId, shop ? std::optional<QString>(tenant.enterprise.sn) : std::nullopt,
            shop ? std::optional<QString>(shop->shopName) : std::nullopt);
    } catch (const FormatError&) {
        garmentIncomplete();
    } catch (const ArgumentError&) {
        garmentIncomplete();
    }
}

} // namespace pelican
