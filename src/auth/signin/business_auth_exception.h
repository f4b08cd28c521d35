#pragma once

#include "core/errors.h"

#include <QString>

#include <optional>

namespace pelican {

/// Why a business sign-in failed.
enum class BusinessAuthErrorKind {
    InvalidInput,
    Unauthorized,
    RateLimited,
    Unavailable,
    BadResponse,
};

/// "BusinessAuthErrorKind.invalidInput", ...
QString toString(BusinessAuthErrorKind kind);

/// The one failure a sign-in client shows: a kind and the text for the person.
class BusinessAuthException : public DomainException {
public:
    BusinessAuthException(BusinessAuthErrorKind kind, QString message,
        std::optional<int> statusCode = std::nullopt, bool sessionConflict = false);

    BusinessAuthErrorKind kind() const { return m_kind; }
    std::optional<int> statusCode() const { return m_statusCode; }
    /// The account is signed in on another device and may be taken over.
    bool sessionConflict() const { return m_sessionConflict; }

    /// "BusinessAuthException(kind: BusinessAuthErrorKind.unavailable, statusCode: 503): text";
    /// the status only when present.
    QString toString() const override;

private:
    BusinessAuthErrorKind m_kind;
    std::optional<int> m_statusCode;
    bool m_sessionConflict;
};

} // namespace pelican
