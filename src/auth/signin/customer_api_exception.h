#pragma once

#include "core/errors.h"

#include <QString>

#include <optional>

namespace pelican {

class BusinessAuthException;

/// Why a call of the garment user centre failed.
enum class CustomerApiFailureKind {
    InvalidInput,
    Unauthorized,
    Forbidden,
    UnsupportedBusinessProduct,
    RateLimited,
    Unavailable,
    BadResponse,
};

/// "CustomerApiFailureKind.invalidInput", ...
QString toString(CustomerApiFailureKind kind);

/// A failed user-centre call: the kind, the HTTP status of a non-2xx answer or the envelope's
/// numeric code, and the envelope's "msgId" when it was a text.
class CustomerApiException : public DomainException {
public:
    explicit CustomerApiException(CustomerApiFailureKind kind,
        std::optional<int> code = std::nullopt, std::optional<QString> msgId = std::nullopt);

    CustomerApiFailureKind kind() const { return m_kind; }
    std::optional<int> code() const { return m_code; }
    const std::optional<QString>& msgId() const { return m_msgId; }

    /// "CustomerApiException(kind: CustomerApiFailureKind.unavailable, code: null, msgId: null)".
    QString toString() const override;

    /// The sign-in failure the person sees for this failure (fixed text per kind).
    BusinessAuthException toSignInFailure() const;

private:
    CustomerApiFailureKind m_kind;
    std::optional<int> m_code;
    std::optional<QString> m_msgId;
};

} // namespace pelican
