/*
 * Builds an upload error's code, step and ambiguity flag into one log line of key=value pairs, and
 * gives other exceptions a tag that holds just their type.
 */
#include "media/upload/im_upload_failure.h"

#include <QStringList>

namespace pelican {

// Bases are initialised before members, so the base still gets the whole `code` here; the move
// into `m_code` comes after.
ImUploadFailure::ImUploadFailure(QString code, std::optional<QString> stage, bool ambiguous)
    : DomainException(code)
    , m_code(std::move(code))
    , m_stage(std::move(stage))
    , m_ambiguous(ambiguous)
{
}

QString ImUploadFailure::toString() const
{
    return typeName() + u'(' + safeDiagnostic() + u')';
}

QString imUploadDiagnostic(const QString& code, const std::optional<QString>& stage,
    const QStringList& extra, bool ambiguous)
{
    QStringList parts { QStringLiteral("code=") + code };
    if (stage)
        parts.append(QStringLiteral("stage=") + *stage);
    parts.append(extra);
    parts.append(QStringLiteral("ambiguous=")
        + (ambiguous ? QStringLiteral("true") : QStringLiteral("false")));
    return parts.join(u' ');
}

QString imUploadUnknownFailureTag(const std::exception& error)
{
    return QStringLiteral("type=") + exceptionTypeName(error);
}

} // namespace pelican
