#pragma once

#include "core/errors.h"
#include "core/json.h"
#include "protocol/im/im_error_kind.h"
#include "protocol/im/im_forward_invalid_item.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

/// A failed IM call. Never carries a token or a request body.
class ImApiException : public DomainException {
public:
    ImApiException(ImErrorKind kind, std::optional<int> status = std::nullopt,
        std::optional<QString> error = std::nullopt, std::optional<QString> code = std::nullopt,
        std::shared_ptr<const Json> details = nullptr, std::optional<qint64> retryAfterSeconds = std::nullopt,
        std::vector<ImForwardInvalidItem> invalidItems = {});

    ImErrorKind kind() const { return m_kind; }
    std::optional<int> status() const { return m_status; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& code() const { return m_code; }
    /// The error body's "details" object, or null.
    const Json* details() const { return m_details.get(); }
    std::optional<qint64> retryAfterSeconds() const { return m_retryAfterSeconds; }
    const std::vector<ImForwardInvalidItem>& invalidItems() const { return m_invalidItems; }
    /// Auth-unavailable, dependency-unavailable, network, rate-limited and server failures.
    bool isRetriable() const;
    /// "ImApiException(ImErrorKind.notFound, status=404, code=null, error=null)".
    QString toString() const override;

    /// The kind of a failed answer from its status and the server's machine code.
    static ImErrorKind kindFor(int status, const std::optional<QString>& serverCode);

private:
    ImErrorKind m_kind;
    std::optional<int> m_status;
    std::optional<QString> m_error;
    std::optional<QString> m_code;
    std::shared_ptr<const Json> m_details;
    std::optional<qint64> m_retryAfterSeconds;
    std::vector<ImForwardInvalidItem> m_invalidItems;
};

} // namespace pelican
