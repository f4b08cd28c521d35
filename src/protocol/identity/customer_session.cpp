/*
 * Builds a customer session from a sign-in record whose fields may sit under alternative keys or
 * inside "extProps". Parsing picks the source of each field, converts it and passes the results to
 * `make`, which holds the rules for a valid session. Code that has the values already can call
 * `make` directly and gets the same checks. The choice of source depends on presence alone, so a
 * bad value under the preferred key is never replaced by the alternative.
 */
#include "protocol/identity/customer_session.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/text.h"
#include "protocol/identity/customer_record_read.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace read = customer_record_read;

CustomerSession CustomerSession::make(QString sessionId, qint64 guid, qint64 saasId,
    std::optional<qint64> tenantId, std::optional<QString> mobile,
    std::optional<QString> displayName, std::optional<QString> cid, std::optional<qint64> bizUnitId,
    std::optional<QString> bizTenantSn)
{
    if (isUnicodeBlank(sessionId))
        read::fail(u"sessionId must not be blank"_s);
    if (guid <= 0)
        read::fail(u"guid must be positive"_s);
    // Sessions of any other saasId are refused, so the stored field always equals `kSaasId`.
    if (saasId != kSaasId)
        read::fail(u"unexpected saasId"_s);
    if (tenantId && *tenantId <= 0)
        read::fail(u"tenantId must be positive"_s);
    // Zero is allowed here, unlike for guid and tenantId.
    if (bizUnitId && *bizUnitId < 0)
        read::fail(u"bizUnitId must not be negative"_s);
    return { std::move(sessionId), guid, saasId, tenantId, std::move(mobile),
        std::move(displayName), std::move(cid), bizUnitId, std::move(bizTenantSn) };
}

CustomerSession CustomerSession::fromJson(const Json& value)
{
    const Json& object = read::requireObject(value);
    // A named object is needed because `extProps` below is a reference that may bind to it and is
    // used until the end of the function.
    const Json empty = Json::object();
    const auto ext = object.find("extProps");
    // A missing "extProps" and one that is not an object are treated alike, as having no entries.
    const Json& extProps = ext != object.end() && ext->is_object() ? *ext : empty;

    const QString sessionId = read::requireText(object, "sessionId");
    // "userId" is used only when "guid" is absent or null; a guid of 0 fails even beside a valid
    // userId.
    const char* guidKey = read::isPresent(object, "guid") ? "guid" : "userId";
    const auto guid
        = read::isPresent(object, guidKey) ? read::integer(object[guidKey]) : std::nullopt;
    // The error names "guid" whichever of the two keys was read.
    if (!guid || *guid <= 0)
        read::expected("guid");
    // A missing, malformed or non-positive saasId gives "saasId expected"; a well-formed but
    // different one gets the message below.
    const qint64 saasId = read::requireInteger(object, "saasId", 1);
    if (saasId != kSaasId)
        read::fail(u"unexpected saasId"_s);
    const auto tenantId = read::optionalInteger(object, "tenantId", 1);
    // A present "mobile" that is blank or not a text gives none, and "code" is not consulted.
    const auto mobile = read::isPresent(object, "mobile") ? read::optionalText(object, "mobile")
                                                          : read::optionalText(object, "code");
    const auto displayName = read::isPresent(object, "displayName")
        ? read::optionalText(object, "displayName")
        : read::optionalText(object, "userName");
    const auto cid = read::isPresent(object, "_cid") ? read::optionalText(object, "_cid")
                                                     : read::optionalText(extProps, "_cid");
    // The top-level value wins over "extProps". Whichever is chosen, a malformed or negative
    // number throws, while absence in both places leaves none.
    const auto bizUnitId = read::isPresent(object, "bizUnitId")
        ? read::optionalInteger(object, "bizUnitId", 0)
        : read::optionalInteger(extProps, "bizUnitId", 0);
    const auto bizTenantSn = read::isPresent(object, "bizTenantSn")
        ? read::optionalText(object, "bizTenantSn")
        : read::optionalText(extProps, "bizTenantSn");
    return make(
        sessionId, *guid, saasId, tenantId, mobile, displayName, cid, bizUnitId, bizTenantSn);
}

} // namespace pelican
