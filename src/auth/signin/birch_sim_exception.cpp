/*
 * Carries a failed Birch login as a kind, a text for the person and an optional status. The text
 * goes to DomainException, while toString prints only kind and status.
 */
#include "auth/signin/birch_sim_exception.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

QString toString(BirchSimFailureKind kind)
{
    switch (kind) {
    case BirchSimFailureKind::InvalidInput:
        return u"BirchSimFailureKind.invalidInput"_s;
    case BirchSimFailureKind::Unauthorized:
        return u"BirchSimFailureKind.unauthorized"_s;
    case BirchSimFailureKind::RateLimited:
        return u"BirchSimFailureKind.rateLimited"_s;
    case BirchSimFailureKind::Unavailable:
        return u"BirchSimFailureKind.unavailable"_s;
    case BirchSimFailureKind::BadResponse:
        return u"BirchSimFailureKind.badResponse"_s;
    case BirchSimFailureKind::SessionConflict:
        return u"BirchSimFailureKind.sessionConflict"_s;
    }
    // Reached only by a value outside the enum; without a default label, compilers can warn about
    // an unhandled kind.
    return QString();
}

BirchSimException::BirchSimException(
    BirchSimFailureKind kind, QString message, std::optional<int> statusCode)
    : DomainException(std::move(message))
    , m_kind(kind)
    , m_statusCode(statusCode)
{
}

QString BirchSimException::toString() const
{
    // The qualifier is needed: inside the class, the member toString hides the free function.
    return u"BirchSimException("_s + pelican::toString(m_kind) + u", statusCode: "_s
        + (m_statusCode ? QString::number(*m_statusCode) : u"null"_s) + u')';
}

} // namespace pelican
