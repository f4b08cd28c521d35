#pragma once

#include "core/errors.h"
#include "protocol/report/report_error_code.h"

#include <QString>

namespace pelican {

/// The one failure of every report operation. `message()` is the text shown to the user; `raw`
/// the wire code or a short diagnostic.
class ReportGatewayException : public DomainException {
public:
    ReportGatewayException(ReportErrorCode code, QString message, QString raw, bool retryable);

    ReportErrorCode code() const { return m_code; }
    const QString& raw() const { return m_raw; }
    bool retryable() const { return m_retryable; }
    /// The report or share is gone for this user: callers drop what they hold of it.
    bool invalidatesCache() const;
    QString uiLabel() const;
    /// "ReportGatewayException(shareRevoked raw=share_revoked: 已撤销)".
    QString toString() const override;

    /// The gateway was closed.
    static ReportGatewayException closed();
    /// A malformed reply; `what` names the part that was wrong.
    static ReportGatewayException badResponse(const QString& what);

private:
    ReportErrorCode m_code;
    QString m_raw;
    bool m_retryable;
};

/// The name of `code` as declared ("shareRevoked").
QString reportErrorCodeName(ReportErrorCode code);

} // namespace pelican
