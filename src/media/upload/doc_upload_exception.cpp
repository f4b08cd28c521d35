/*
 * Carries the facts of a failed document service upload and turns them into two texts: a
 * diagnostic line and a Chinese sentence for the user. The code, stage and ambiguous flag are
 * handed to the base class, while the HTTP status and the service's own code and message id are
 * kept here as optionals. The diagnostic joins both sets; the user text is chosen by the code, and
 * a rejection also shows the service code.
 */
#include "media/upload/doc_upload_exception.h"

#include "log/log.h"

#include <QStringList>

namespace pelican {

DocUploadException::DocUploadException(QString code, std::optional<QString> stage,
    bool ambiguous, std::optional<int> httpStatus, std::optional<QString> serviceCode,
    std::optional<QString> serviceMessageId)
    : ImUploadFailure(std::move(code), std::move(stage), ambiguous)
    , m_httpStatus(httpStatus)
    , m_serviceCode(std::move(serviceCode))
    , m_serviceMessageId(std::move(serviceMessageId))
{
}

QString DocUploadException::safeDiagnostic() const
{
    // A part that is absent leaves no key behind: with only the status 502 set, the list is just
    // "http=502".
    QStringList extra;
    if (m_httpStatus)
        extra.append(QStringLiteral("http=") + QString::number(*m_httpStatus));
    if (m_serviceCode)
        extra.append(QStringLiteral("service_code=") + *m_serviceCode);
    if (m_serviceMessageId)
        extra.append(QStringLiteral("service_msg_id=") + *m_serviceMessageId);
    return imUploadDiagnostic(code(), stage(), extra, ambiguous());
}

DocUploadException DocUploadException::cancelled()
{
    return DocUploadException(QStringLiteral("doc_upload_cancelled"), std::nullopt, false);
}

QString docUploadFailureText(const std::exception& error)
{
    // The pointer form of the cast gives null instead of throwing, so an `ImMediaUploadException`,
    // a sibling under the same base, also ends in the generic text.
    const auto* failure = dynamic_cast<const DocUploadException*>(&error);
    if (!failure) {
        Log::w(QStringLiteral("doc-upload"),
            QStringLiteral("unexpected failure ") + imUploadUnknownFailureTag(error));
        return QStringLiteral("上传失败，请稍后重试");
    }
    const QString& code = failure->code();
    if (code == QLatin1String("doc_upload_missing_file")
        || code == QLatin1String("doc_upload_md5_failed"))
        return QStringLiteral("本机文件无法读取，请重新选择");
    if (code == QLatin1String("doc_upload_empty"))
        return QStringLiteral("文件为空，无法发送");
    if (code == QLatin1String("doc_upload_too_large"))
        return QStringLiteral("文件超过 100MB 上限");
    if (code == QLatin1String("doc_upload_cancelled"))
        return QStringLiteral("已取消发送");
    // The file may already have been taken, so this text asks the user to check the conversation
    // first instead of sending it again.
    if (code == QLatin1String("doc_upload_ambiguous"))
        return QStringLiteral("上传结果未知，请稍后在会话里确认，勿立即重试");
    if (code == QLatin1String("doc_upload_unreachable"))
        return QStringLiteral("文档服务暂不可用，请稍后重试");
    if (code == QLatin1String("doc_upload_rejected")) {
        // The service code is optional and must be tested before it is read; a code of 7 ends the
        // text with "（服务码 7）".
        if (!failure->serviceCode())
            return QStringLiteral("文档服务拒绝了该文件");
        return QStringLiteral("文档服务拒绝了该文件（服务码 ") + *failure->serviceCode()
            + QStringLiteral("）");
    }
    if (code == QLatin1String("doc_upload_malformed_response")
        || code == QLatin1String("doc_upload_missing_id"))
        return QStringLiteral("文档服务返回异常，请稍后重试");
    if (code == QLatin1String("doc_resolve_failed"))
        return QStringLiteral("文件已上传，但地址解析失败，请稍后重试");
    // Reached by codes without a text of their own, such as "doc_upload_not_started".
    return QStringLiteral("上传失败，请稍后重试");
}

} // namespace pelican
