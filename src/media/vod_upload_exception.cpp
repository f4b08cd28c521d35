/*
 * Carries the details of a failed cloud video upload and turns them into one line of text. All
 * five details are kept as members here; toString() wraps the line that safeDiagnostic() builds,
 * and isVodUploadCancelled() recognises the value made by cancelled() by its code.
 */
#include "media/vod_upload_exception.h"

using namespace Qt::StringLiterals;

namespace pelican {

// The base gets a copy of `code` because bases are initialised before members; moving it there
// would leave m_code empty.
VodUploadException::VodUploadException(QString code, std::optional<QString> stage,
    bool ambiguous, std::optional<int> httpStatus, std::optional<QString> serviceCode)
    : DomainException(code)
    , m_code(std::move(code))
    , m_stage(std::move(stage))
    , m_httpStatus(httpStatus)
    , m_serviceCode(std::move(serviceCode))
    , m_ambiguous(ambiguous)
{
}

VodUploadException VodUploadException::cancelled()
{
    return VodUploadException(u"vod_upload_cancelled"_s, std::nullopt, false);
}

QString VodUploadException::safeDiagnostic() const
{
    QString text = u"code="_s + m_code;
    if (m_stage)
        text += u" stage="_s + *m_stage;
    if (m_httpStatus)
        text += u" http="_s + QString::number(*m_httpStatus);
    if (m_serviceCode)
        text += u" service_code="_s + *m_serviceCode;
    // Written in both cases, so cancelled() reads "code=vod_upload_cancelled ambiguous=false".
    text += m_ambiguous ? u" ambiguous=true"_s : u" ambiguous=false"_s;
    return text;
}

QString VodUploadException::toString() const
{
    return u"VodUploadException("_s + safeDiagnostic() + u')';
}

VodRequestNotEstablished::VodRequestNotEstablished()
    : PelicanError(u"request not established"_s)
{
}

QString VodRequestNotEstablished::toString() const { return u"VodRequestNotEstablished()"_s; }

bool isVodUploadCancelled(const std::exception& error)
{
    // The pointer cast gives null for other exception types, which then count as not cancelled.
    const auto* vod = dynamic_cast<const VodUploadException*>(&error);
    return vod && vod->code() == u"vod_upload_cancelled"_s;
}

} // namespace pelican
