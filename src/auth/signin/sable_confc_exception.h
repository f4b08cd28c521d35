#pragma once

#include "core/errors.h"

#include <QString>

#include <optional>

namespace pelican {

/// Why a call of the Sable user centre failed.
enum class SableConfcFailureKind {
    InvalidInput,
    Unauthorized,
    RateLimited,
    Unavailable,
    BadResponse
};

/// "SableConfcFailureKind.invalidInput", ...
QString toString(SableConfcFailureKind kind);

/// A failed Sable user-centre call. `code` is the HTTP status of a non-2xx answer, the numeric
/// envelope code of an envelope failure, absent otherwise. Carries no text for the person.
class SableConfcException : public DomainException {
public:
    explicit SableConfcException(
        SableConfcFailureKind kind, std::optional<int> code = std::nullopt);

    SableConfcFailureKind kind() const { return m_kind; }
    std::optional<int> code() const { return m_code; }

    /// "SableConfcException(kind: SableConfcFailureKind.unavailable, code: null)".
    QString toString() const override;

private:
    SableConfcFailureKind m_kind;
    std::optional<int> m_code;
};

} // namespace pelican
