/*
 * Carries a report failure as an error code, a text for the user, a raw diagnostic and a retry
 * flag, and answers what a caller should do with it. The two factories build failures that have no
 * error code of their own, so they use `other` and differ in `raw`.
 */
#include "state/report/report_gateway_exception.h"

using namespace Qt::StringLiterals;

namespace pelican {

ReportGatewayException::ReportGatewayException(
    ReportErrorCode code, QString message, QString raw, bool retryable)
    : DomainException(std::move(message))
    , m_code(code)
    , m_raw(std::move(raw))
    , m_retryable(retryable)
{
}

bool ReportGatewayException::invalidatesCache() const
{
    // A code not listed here keeps the caller's cached data, so a new code that means lost access
    // has to be added to the list.
    switch (m_code) {
    case ReportErrorCode::shareRevoked:
    case ReportErrorCode::reportRevoked:
    case ReportErrorCode::notMember:
    case ReportErrorCode::notCrmPrincipal:
    case ReportErrorCode::notOwner:
    case ReportErrorCode::denied:
        return true;
    default:
        return false;
    }
}

QString ReportGatewayException::uiLabel() const { return reportErrorUiLabel(m_code); }

QString ReportGatewayException::toString() const
{
    QString text = u"ReportGatewayException("_s + reportErrorCodeName(m_code);
    if (!m_raw.isEmpty())
        text += u" raw="_s + m_raw;
    return text + u": "_s + message() + u')';
}

ReportGatewayException ReportGatewayException::closed()
{
    return ReportGatewayException(ReportErrorCode::other, u"报表通道已关闭"_s, u"closed"_s, false);
}

ReportGatewayException ReportGatewayException::badResponse(const QString& what)
{
    return ReportGatewayException(ReportErrorCode::other, reportErrorUiLabel(ReportErrorCode::other),
        u"bad_response:"_s + what, false);
}

QString reportErrorCodeName(ReportErrorCode code)
{
    if (code == ReportErrorCode::other)
        return u"other"_s;
    // The declared names are the wire texts in lower camel case.
    const QString wire = reportErrorWireText(code);
    // An underscore is dropped and raises the next character: `share_revoked` becomes
    // `shareRevoked`.
    QString name;
    bool upper = false;
    for (const QChar c : wire) {
        if (c == u'_') {
            upper = true;
            continue;
        }
        name += upper ? c.toUpper() : c;
        upper = false;
    }
    return name;
}

} // namespace pelican
