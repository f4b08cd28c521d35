#pragma once

#include "core/errors.h"
#include "media/upload/im_upload_failure.h"

#include <QString>

#include <optional>

namespace pelican {

/// The failure of every request of a cloud video upload. `code` is a snake_case machine code
/// ("vod_put_timeout"); `stage` names the step ("preflight", "sign", "apply", "put", "commit",
/// "control"), none for cancellations. `ambiguous`: the storage may already hold the video.
class VodUploadException : public ImUploadFailure {
public:
    VodUploadException(QString code, std::optional<QString> stage, bool ambiguous,
        std::optional<int> httpStatus = std::nullopt,
        std::optional<QString> serviceCode = std::nullopt);

    /// "vod_upload_cancelled": no stage, not ambiguous.
    static VodUploadException cancelled();

    std::optional<int> httpStatus() const { return m_httpStatus; }
    const std::optional<QString>& serviceCode() const { return m_serviceCode; }

    /// "code=vod_put_http_error stage=put http=503 ambiguous=true": no name, path, URL, credential
    /// or server message, so logs may carry it.
    QString safeDiagnostic() const override;

private:
    std::optional<int> m_httpStatus;
    std::optional<QString> m_serviceCode;
};

/// A request that could not be opened (no connection, TLS handshake failed): it never reached the
/// server, so repeating it is safe.
class VodRequestNotEstablished : public PelicanError {
public:
    VodRequestNotEstablished();
    /// "VodRequestNotEstablished()".
    QString toString() const override;
};

} // namespace pelican
