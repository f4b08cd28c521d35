#pragma once

#include "core/errors.h"
#include "protocol/directory/directory_action_error_code.h"

#include <QString>

#include <optional>

namespace pelican {

/// Why a call of the identity gateway failed.
enum class IdentityApiErrorKind {
    Unauthorized,
    Forbidden,
    RateLimited,
    /// HTTP 5xx.
    Unavailable,
    /// No answer: connection failure, transport error or time-out.
    Network,
    /// The answer breaks the envelope or the operation's data contract.
    Contract,
    /// The gateway refused the action, or an HTTP failure without a more specific kind.
    Rejected,
};

/// "IdentityApiErrorKind.unauthorized", ...
QString toString(IdentityApiErrorKind kind);

/// The one failure of an identity-gateway operation whose arguments were accepted. Carries no
/// text for the person: screens pick their own by kind and directory code.
class IdentityApiException : public DomainException {
public:
    explicit IdentityApiException(IdentityApiErrorKind kind,
        std::optional<int> statusCode = std::nullopt,
        std::optional<qint64> actionCode = std::nullopt,
        std::optional<DirectoryActionErrorCode> directoryCode = std::nullopt,
        std::optional<qint64> uniqueTotal = std::nullopt);

    IdentityApiErrorKind kind() const { return m_kind; }
    /// The HTTP status of a non-2xx answer.
    std::optional<int> statusCode() const { return m_statusCode; }
    /// The envelope's non-zero code of an action failure.
    std::optional<qint64> actionCode() const { return m_actionCode; }
    /// A recognised staff-directory failure.
    std::optional<DirectoryActionErrorCode> directoryCode() const { return m_directoryCode; }
    /// How many people a too-large selection would hold (with `SelectionTooLarge` only).
    std::optional<qint64> uniqueTotal() const { return m_uniqueTotal; }

    /// "IdentityApiException(kind: IdentityApiErrorKind.rejected, statusCode: 404)"; each part
    /// after the kind only when present.
    QString toString() const override;

private:
    IdentityApiErrorKind m_kind;
    std::optional<int> m_statusCode;
    std::optional<qint64> m_actionCode;
    std::optional<DirectoryActionErrorCode> m_directoryCode;
    std::optional<qint64> m_uniqueTotal;
};

} // namespace pelican
