#pragma once

#include "core/errors.h"

#include <QString>

#include <optional>

namespace pelican {

struct AssistantFailureMeta;

/// Why an assistant call failed. The order is fixed: stored answers name the kind and the
/// controller picks the failure text by it.
enum class AssistantErrorKind {
    Unauthenticated,
    Forbidden,
    Timeout,
    Unavailable,
    BadResponse,
    Unknown,
    Interrupted,
};

/// The stored name ("badResponse").
QString assistantErrorKindName(AssistantErrorKind kind);
/// The kind of an exact stored name; none for anything else.
std::optional<AssistantErrorKind> assistantErrorKindFromName(const QString& name);

/// The one failure every assistant back end raises.
class AssistantException : public DomainException {
public:
    AssistantException(AssistantErrorKind kind, bool retriable,
        std::optional<QString> reasonCode = std::nullopt);

    AssistantErrorKind kind() const { return m_kind; }
    bool retriable() const { return m_retriable; }
    /// "image_unsupported" when the back end refused the attached images.
    const std::optional<QString>& reasonCode() const { return m_reasonCode; }

    /// "AssistantException(kind: AssistantErrorKind.timeout, retriable: true, reasonCode: null)".
    QString toString() const override;

    /// The failure as a stored answer keeps it.
    AssistantFailureMeta toFailureMeta() const;

    /// (interrupted, retriable): a cancelled request.
    static AssistantException interrupted();

private:
    AssistantErrorKind m_kind;
    bool m_retriable;
    std::optional<QString> m_reasonCode;
};

} // namespace pelican
