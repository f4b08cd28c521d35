/*
 * Builds an enterprise entry only when its availability, URL and reason fit together. The flag
 * selects the rules: an available entry needs a checked URL and no reason, an unavailable one
 * needs a known reason and no URL. Values are stored exactly as given, since padding is refused
 * and not trimmed.
 */
#include "protocol/identity/customer_accessible_enterprise.h"

#include "core/text.h"
#include "core/uri.h"
#include "protocol/identity/customer_record_read.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

bool isSableBusinessUrl(const QString& text)
{
    const auto uri = Uri::tryParse(text);
    if (!uri || !uri->hasAuthority() || uri->host().isEmpty()
        || (uri->scheme() != u"https"_s && uri->scheme() != u"http"_s))
        return false;
    // One whole path segment must equal "sable", at any depth and in lower case: "/a/sable/x"
    // passes, "/sables" does not.
    return uri->path().split(u'/').contains(u"sable"_s);
}

} // namespace

CustomerAccessibleEnterprise CustomerAccessibleEnterprise::make(QString sn,
    std::optional<QString> snName, std::optional<QString> bizTenantUrl, bool bizTenantAvailable,
    std::optional<QString> bizTenantUnavailableReason)
{
    namespace read = customer_record_read;
    if (isUnicodeBlank(sn))
        read::fail(u"enterpriseSn must not be blank"_s);
    if (bizTenantAvailable) {
        if (!bizTenantUrl)
            read::fail(u"bizTenantUrl expected"_s);
        // Tested before the padding rule, so a URL of spaces alone is reported as blank.
        if (isUnicodeBlank(*bizTenantUrl))
            read::fail(u"bizTenantUrl must not be blank"_s);
        if (unicodeTrim(*bizTenantUrl) != *bizTenantUrl)
            read::fail(u"bizTenantUrl must not be padded"_s);
        if (!isSableBusinessUrl(*bizTenantUrl))
            read::fail(u"bizTenantUrl must be an http(s) /sable URL"_s);
        if (bizTenantUnavailableReason)
            read::fail(u"available enterprise must not have an unavailable reason"_s);
    } else {
        if (bizTenantUrl)
            read::fail(u"unavailable enterprise must not expose bizTenantUrl"_s);
        // An empty optional is unequal to both texts, so a missing reason fails here as well.
        if (bizTenantUnavailableReason != u"biz_tenant_url_missing"_s
            && bizTenantUnavailableReason != u"biz_tenant_url_invalid"_s)
            read::fail(u"invalid bizTenantUnavailableReason"_s);
    }
    return { std::move(sn), std::move(snName), std::move(bizTenantUrl), bizTenantAvailable,
        std::move(bizTenantUnavailableReason) };
}

} // namespace pelican
