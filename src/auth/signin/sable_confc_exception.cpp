/*
 * Names the kinds of a Sable user-centre failure and formats the exception's text. The constructor
 * and the member toString() use the same helper, so the text given to the base class and the one
 * returned later agree.
 */
#include "auth/signin/sable_confc_exception.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Works on its arguments rather than on members, because the base class is constructed before
// m_kind and m_code are set. A missing code is written as "null"; RateLimited with 429 ends in
// "rateLimited, code: 429)".
QString sableConfcText(SableConfcFailureKind kind, std::optional<int> code)
{
    return u"SableConfcException(kind: "_s + toString(kind) + u", code: "_s
        + (code ? QString::number(*code) : u"null"_s) + u')';
}

} // namespace

QString toString(SableConfcFailureKind kind)
{
    switch (kind) {
    case SableConfcFailureKind::InvalidInput:
        return u"SableConfcFailureKind.invalidInput"_s;
    case SableConfcFailureKind::Unauthorized:
        return u"SableConfcFailureKind.unauthorized"_s;
    case SableConfcFailureKind::RateLimited:
        return u"SableConfcFailureKind.rateLimited"_s;
    case SableConfcFailureKind::Unavailable:
        return u"SableConfcFailureKind.unavailable"_s;
    case SableConfcFailureKind::BadResponse:
        return u"SableConfcFailureKind.badResponse"_s;
    }
    // Reached only by a value outside the enumerators, which gives a null string.
    return QString();
}

SableConfcException::SableConfcException(SableConfcFailureKind kind, std::optional<int> code)
    : DomainException(sableConfcText(kind, code))
    , m_kind(kind)
    , m_code(code)
{
}

QString SableConfcException::toString() const { return sableConfcText(m_kind, m_code); }

} // namespace pelican
