#pragma once

#include "core/errors.h"

#include <QString>

#include <optional>

namespace pelican {

/// Why a Birch account login failed.
enum class BirchSimFailureKind {
    InvalidInput,
    Unauthorized,
    RateLimited,
    Unavailable,
    BadResponse,
    SessionConflict,
};

/// "BirchSimFailureKind.invalidInput", ...
QString toString(BirchSimFailureKind kind);

/// A failed Birch account login with the text shown to the person; the text form leaves the
/// text out.
class BirchSimException : public DomainException {
public:
    BirchSimException(
        BirchSimFailureKind kind, QString message, std::optional<int> statusCode = std::nullopt);

    BirchSimFailureKind kind() const { return m_kind; }
    std::optional<int> statusCode() const { return m_statusCode; }

    /// "BirchSimException(BirchSimFailureKind.unavailable, statusCode: null)".
    QString toString() const override;

private:
    BirchSimFailureKind m_kind;
    std::optional<int> m_statusCode;
};

} // namespace pelican
