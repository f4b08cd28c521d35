#pragma once

#include "media/upload/im_upload_failure.h"

#include <optional>

namespace pelican {

/// A failed document service upload or URL resolution. Codes: "doc_upload_missing_file",
/// "doc_upload_empty", "doc_upload_too_large", "doc_upload_md5_failed", "doc_upload_cancelled",
/// "doc_upload_not_started", "doc_upload_unreachable", "doc_upload_ambiguous",
/// "doc_upload_rejected", "doc_upload_malformed_response", "doc_upload_missing_id",
/// "doc_resolve_failed".
class DocUploadException : public ImUploadFailure {
public:
    DocUploadException(QString code, std::optional<QString> stage, bool ambiguous,
        std::optional<int> httpStatus = std::nullopt,
        std::optional<QString> serviceCode = std::nullopt,
        std::optional<QString> serviceMessageId = std::nullopt);

    const std::optional<int>& httpStatus() const { return m_httpStatus; }
    /// The service's own error code (a small integer as text), when it gave one.
    const std::optional<QString>& serviceCode() const { return m_serviceCode; }
    const std::optional<QString>& serviceMessageId() const { return m_serviceMessageId; }

    /// "code=... [stage=...] [http=...] [service_code=...] [service_msg_id=...] ambiguous=...".
    QString safeDiagnostic() const override;

    static DocUploadException cancelled();

private:
    std::optional<int> m_httpStatus;
    std::optional<QString> m_serviceCode;
    std::optional<QString> m_serviceMessageId;
};

/// The Chinese text shown for a failed upload. An error that is not a `DocUploadException` is
/// logged (tag "doc-upload", its type only) and shown as the generic text.
QString docUploadFailureText(const std::exception& error);

} // namespace pelican
