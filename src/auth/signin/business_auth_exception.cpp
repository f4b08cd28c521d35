/*
 * Carries a failed business sign-in as a kind, a text for the person, an optional status and a
 * conflict flag. Its toString includes the text for the person, so whoever logs it also logs that
 * text.
 */
#include "auth/signin/business_auth_exception.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

QString toString(BusinessAuthErrorKind kind)
{
    switch (kind) {
    case BusinessAuthErrorKind::InvalidInput:
        return u"BusinessAuthErrorKind.invalidInput"_s;
    case BusinessAuthErrorKind::Unauthorized:
        return u"BusinessAuthErrorKind.unauthorized"_s;
    case BusinessAuthErrorKind::RateLimited:
        return u"BusinessAuthErrorKind.rateLimited"_s;
    case BusinessAuthErrorKind::Unavailable:
        return u"BusinessAuthErrorKind.unavailable"_s;
    case BusinessAuthErrorKind::BadResponse:
        return u"BusinessAuthErrorKind.badResponse"_s;
    }
    // Reached only by a value outside the enum.
    return QString();
}

BusinessAuthException::BusinessAuthException(BusinessAuthErrorKind kind, QString message,
    std::optional<int> statusCode, bool sessionConflict)
    : DomainException(std::move(message))
    , m_kind(kind)
    , m_statusCode(statusCode)
    , m_sessionConflict(sessionConflict)
{
}

// Without a status the middle part vanishes: "BusinessAuthException(kind:
// BusinessAuthErrorKind.badResponse): text". The conflict flag is not printed.
QString BusinessAuthException::toString() const
{
    QString text = u"BusinessAuthException(kind: "_s + pelican::toString(m_kind);
    if (m_statusCode)
        text += u", statusCode: "_s + QString::number(*m_statusCode);
    return text + u"): "_s + message();
}

} // namespace pelican
