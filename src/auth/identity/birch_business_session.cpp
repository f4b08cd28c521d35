/*
 * Builds a Birch session from raw sign-in values and derives the subject that identifies its
 * account. `make()` gives back either a fully checked session or an exception. The fields are
 * public, so a session filled in by hand has none of these checks behind it.
 */
#include "auth/identity/birch_business_session.h"

#include "auth/identity/business_session_text.h"
#include "core/errors.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

QString checkedBirchUrl(const QString& value, const QString& field)
{
    QString url = business_session_text::requireNotBlank(value, field);
    if (!business_session_text::isHttpUrl(url))
        throw FormatError(field + u" must be an http(s) URL"_s);
    return url;
}

// Absent stays absent, but a value that is present and blank is an error; it is not quietly turned
// into absent.
std::optional<QString> optionalNotBlank(const std::optional<QString>& value, const QString& field)
{
    if (!value)
        return std::nullopt;
    return business_session_text::requireNotBlank(*value, field);
}

} // namespace

BirchBusinessSession BirchBusinessSession::make(QString account, QString apiBaseUrl,
    QString erpBaseUrl, QString sessionId, QString simSessionId,
    std::optional<QString> enterpriseSn, std::optional<QString> shopName)
{
    using business_session_text::requireNotBlank;
    BirchBusinessSession session;
    // The addresses are checked before the account, unlike the parameter order. With several bad
    // fields, the first check in this sequence decides which error is raised.
    session.apiBaseUrl = checkedBirchUrl(apiBaseUrl, u"apiBaseUrl"_s);
    session.erpBaseUrl = checkedBirchUrl(erpBaseUrl, u"erpBaseUrl"_s);
    session.account = requireNotBlank(account, u"account"_s);
    session.sessionId = requireNotBlank(sessionId, u"sessionId"_s);
    session.simSessionId = requireNotBlank(simSessionId, u"simSessionId"_s);
    session.enterpriseSn = optionalNotBlank(enterpriseSn, u"enterpriseSn"_s);
    session.shopName = optionalNotBlank(shopName, u"shopName"_s);
    // Both absent or both present passes; an enterprise number without a shop name gives true
    // against false and throws.
    if (session.enterpriseSn.has_value() != session.shopName.has_value())
        throw FormatError(u"enterpriseSn and shopName must be supplied together"_s);
    return session;
}

QString BirchBusinessSession::stableSubject() const
{
    // The address goes in exactly as stored, so the same server written with an extra trailing
    // slash gives a different subject.
    return u"erp-account:"_s + erpBaseUrl + u':' + account;
}

} // namespace pelican
