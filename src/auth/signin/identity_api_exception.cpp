/*
 * Gives an identity-gateway failure its kind, its optional details and a text form. The base class
 * receives just the name of the kind, while the member toString() builds the longer text from the
 * kind and whichever details are present.
 */
#include "auth/signin/identity_api_exception.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

QString toString(IdentityApiErrorKind kind)
{
    switch (kind) {
    case IdentityApiErrorKind::Unauthorized:
        return u"IdentityApiErrorKind.unauthorized"_s;
    case IdentityApiErrorKind::Forbidden:
        return u"IdentityApiErrorKind.forbidden"_s;
    case IdentityApiErrorKind::RateLimited:
        return u"IdentityApiErrorKind.rateLimited"_s;
    case IdentityApiErrorKind::Unavailable:
        return u"IdentityApiErrorKind.unavailable"_s;
    case IdentityApiErrorKind::Network:
        return u"IdentityApiErrorKind.network"_s;
    case IdentityApiErrorKind::Contract:
        return u"IdentityApiErrorKind.contract"_s;
    case IdentityApiErrorKind::Rejected:
        return u"IdentityApiErrorKind.rejected"_s;
    }
    // The switch has no default label, so a compiler that checks enum switches can point out a
    // kind added later. A value outside the enumerators ends here with a null string.
    return QString();
}

IdentityApiException::IdentityApiException(IdentityApiErrorKind kind, std::optional<int> statusCode,
    std::optional<qint64> actionCode, std::optional<DirectoryActionErrorCode> directoryCode,
    std::optional<qint64> uniqueTotal)
    : DomainException(pelican::toString(kind))
    , m_kind(kind)
    , m_statusCode(statusCode)
    , m_actionCode(actionCode)
    , m_directoryCode(directoryCode)
    , m_uniqueTotal(uniqueTotal)
{
}

QString IdentityApiException::toString() const
{
    // The qualified name is needed: inside the class a plain toString would find the member, which
    // takes no argument.
    QString text = u"IdentityApiException(kind: "_s + pelican::toString(m_kind);
    // The test is on the optional, not on its number, so a present 0 is still printed.
    if (m_statusCode)
        text += u", statusCode: "_s + QString::number(*m_statusCode);
    if (m_actionCode)
        text += u", actionCode: "_s + QString::number(*m_actionCode);
    if (m_directoryCode)
        text += u", directoryCode: "_s + codeNameOf(*m_directoryCode);
    if (m_uniqueTotal)
        text += u", uniqueTotal: "_s + QString::number(*m_uniqueTotal);
    return text + u')';
}

} // namespace pelican
