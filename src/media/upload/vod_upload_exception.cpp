/*
 * Builds the failure value of a cloud video upload and renders it for logs. Code, stage and
 * ambiguity go to the base class, the HTTP status and service code stay here, and safeDiagnostic()
 * hands both halves to imUploadDiagnostic().
 */
#include "media/upload/vod_upload_exception.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace pelican {

VodUploadException::VodUploadException(QString code, std::optional<QString> stage,
    bool ambiguous, std::optional<int> httpStatus, std::optional<QString> serviceCode)
    : ImUploadFailure(std::move(code), std::move(stage), ambiguous)
    , m_httpStatus(httpStatus)
    , m_serviceCode(std::move(serviceCode))
{
}

VodUploadException VodUploadException::cancelled()
{
    return VodUploadException(u"vod_upload_cancelled"_s, std::nullopt, false);
}

QString VodUploadException::safeDiagnostic() const
{
    // Optional parts are listed only when set, so a failure without an HTTP status adds no "http="
    // entry.
    QStringList extra;
    if (m_httpStatus)
        extra.append(u"http="_s + QString::number(*m_httpStatus));
    if (m_serviceCode)
        extra.append(u"service_code="_s + *m_serviceCode);
    return imUploadDiagnostic(code(), stage(), extra, ambiguous());
}

VodRequestNotEstablished::VodRequestNotEstablished()
    : PelicanError(u"request not established"_s)
{
}

QString VodRequestNotEstablished::toString() const { return u"VodRequestNotEstablished()"_s; }

} // namespace pelican
