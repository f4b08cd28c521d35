#pragma once

#include "core/errors.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace pelican {

/// Base of the upload failures (document service, cloud video, router). Callers branch on
/// `code()` ("doc_upload_cancelled" and "vod_upload_cancelled" are the user's own cancel);
/// logs carry only `safeDiagnostic()`, never a file name, path, URL, credential or server text.
class ImUploadFailure : public DomainException {
public:
    /// Lower-case machine code: "doc_upload_...", "doc_resolve_...", "vod_..." or "im_media_...".
    const QString& code() const { return m_code; }
    /// The failed step ("preflight", "route", "upload", "resolve", "sign", "apply", "put",
    /// "commit", "control", "vod"); none for cancellations and local file checks.
    const std::optional<QString>& stage() const { return m_stage; }
    /// The server may have kept the file: the outcome is unknown and a blind retry could
    /// duplicate it.
    bool ambiguous() const { return m_ambiguous; }
    /// key=value pairs joined by blanks, "code=" first and "ambiguous=" last.
    virtual QString safeDiagnostic() const = 0;
    /// Class name, "(", the safe diagnostic, ")".
    QString toString() const override;

protected:
    ImUploadFailure(QString code, std::optional<QString> stage, bool ambiguous);

private:
    QString m_code;
    std::optional<QString> m_stage;
    bool m_ambiguous;
};

/// The safe diagnostic of the shared fields with `extra` pairs ("http=503") between the stage
/// and "ambiguous=": "code=<code> [stage=<stage>] <extra...> ambiguous=<true|false>".
QString imUploadDiagnostic(const QString& code, const std::optional<QString>& stage,
    const QStringList& extra, bool ambiguous);

/// "type=" and the run-time type name of an error that is not an `ImUploadFailure`: what logs
/// say of it ("unexpected failure type=FileSystemError").
QString imUploadUnknownFailureTag(const std::exception& error);

} // namespace pelican
