/*
 * Builds Sable sessions and account-set rows from loose values, throwing at the first one that
 * fails. The server list is cleaned before the selected address is looked up in it, so both sides
 * of that comparison have passed through checkedSableUrl.
 */
#include "auth/identity/sable_business_session.h"

#include "auth/identity/business_session_text.h"
#include "core/errors.h"
#include "core/json_object.h"
#include "core/text.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

QString checkedSableUrl(const QString& text)
{
    const QString url = business_session_text::requireNotBlank(text, u"sableBaseUrl"_s);
    if (!business_session_text::isHttpUrl(url))
        throw FormatError(u"sableBaseUrl must be an http(s) URL"_s);
    return url;
}

} // namespace

SableBusinessSession SableBusinessSession::make(QString sessionId, QString userId,
    QString displayName, qint64 bizUnitId, std::optional<QString> bizTenantSn,
    QStringList sableBaseUrls, QString selectedSableBaseUrl)
{
    using business_session_text::requireNotBlank;
    SableBusinessSession session;
    session.sessionId = requireNotBlank(sessionId, u"sessionId"_s);
    session.userId = requireNotBlank(userId, u"userId"_s);
    session.displayName = requireNotBlank(displayName, u"displayName"_s);
    // Zero is refused too, so the field's default of 0 cannot pass as a real id.
    if (bizUnitId <= 0)
        throw FormatError(u"bizUnitId must be positive"_s);
    session.bizUnitId = bizUnitId;
    session.bizTenantSn = std::move(bizTenantSn);
    for (const QString& entry : sableBaseUrls) {
        const QString url = checkedSableUrl(entry);
        if (!session.sableBaseUrls.contains(url))
            session.sableBaseUrls.append(url);
    }
    // Reached only with an empty input list, as a bad entry has already thrown.
    if (session.sableBaseUrls.isEmpty())
        throw FormatError(u"sableBaseUrls is empty"_s);
    const QString selected = checkedSableUrl(selectedSableBaseUrl);
    // The test uses the trimmed address, while the error carries the selection as it was passed
    // in.
    if (!session.sableBaseUrls.contains(selected))
        throw ArgumentError(
            u"selectedSableBaseUrl"_s, u"must be one of sableBaseUrls"_s, selectedSableBaseUrl);
    session.selectedSableBaseUrl = selected;
    return session;
}

SableAccessibleTenant SableAccessibleTenant::make(qint64 bizUnitId, QString label, Json raw)
{
    if (bizUnitId <= 0)
        throw FormatError(u"bizUnitId must be positive"_s);
    return { bizUnitId, business_session_text::requireNotBlank(label, u"label"_s), std::move(raw) };
}

} // namespace pelican
