/*
 * Judges which images and files may become drafts, and turns uploaded drafts into request inputs
 * and message attachments. Signature and route checks give a yes or no; the gate combines such
 * answers with sizes and the room left, and returns indexes. After the upload, isFile, the route
 * of the local file and the storage named in the upload result decide which input conversion
 * yields a value. Upload failures end as text for the user.
 */
#include "state/assistant/assistant_image_draft.h"

#include "core/errors.h"
#include "media/files/clipboard_images.h"
#include "media/files/im_upload_preflight.h"
#include "media/files/im_upload_route.h"
#include "media/upload/doc_upload_exception.h"
#include "media/upload/im_media_upload_client.h"
#include "media/upload/vod_upload_client.h"
#include "media/upload/vod_upload_exception.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

std::optional<QString> nonEmptyDraftText(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// Asks the route of the local file, so the answer does not depend on the upload having happened.
bool AssistantImageDraft::isVideo() const
{
    return isFile && routeImLocalFile(file).route == ImUploadRoute::Vod;
}

std::optional<AssistantInputImageV1> AssistantImageDraft::toInputImage() const
{
    if (isFile || !uploadResult)
        return std::nullopt;
    return AssistantInputImageV1 { uploadResult->resourceId(), nonEmptyDraftText(file.mime) };
}

std::optional<InputDocFileV1> AssistantImageDraft::toInputDocFile() const
{
    if (!isFile || !uploadResult || uploadResult->storage() != ImFileStorage::Doc)
        return std::nullopt;
    return InputDocFileV1 { uploadResult->resourceId(), uploadResult->url(), file.name, file.mime, file.size };
}

std::optional<InputVodFileV1> AssistantImageDraft::toInputVodFile() const
{
    if (!isFile || !uploadResult || !isVideo())
        return std::nullopt;
    const ImMediaRoute route = routeImLocalFile(file);
    // A draft routed as video must also have been stored as one; a mismatch throws instead of
    // returning none, so it cannot be taken for a draft not yet uploaded.
    if (!route.video || uploadResult->storage() != ImFileStorage::Vod)
        throw StateError(u"VOD draft requires a canonical video upload result"_s);
    // The MIME type comes from the route and the size from the upload, where a document input
    // takes both from the local file.
    return InputVodFileV1 { uploadResult->resourceId(), uploadResult->url(), file.name, route.video->mime,
        uploadResult->uploadedBytes() };
}

AssistantMessageImage AssistantImageDraft::toMessageImage() const
{
    AssistantMessageImage image;
    image.docId = uploadResult ? uploadResult->resourceId() : QString();
    image.mimeType = nonEmptyDraftText(file.mime);
    image.localPath = nonEmptyDraftText(file.path);
    image.ownsLocalFile = file.ownedTemporary;
    return image;
}

AssistantMessageFile AssistantImageDraft::toMessageFile() const
{
    AssistantMessageFile out;
    const bool vod = uploadResult && uploadResult->storage() == ImFileStorage::Vod;
    if (uploadResult) {
        if (vod)
            out.vodFileId = uploadResult->resourceId();
        else
            out.docId = uploadResult->resourceId();
        out.url = uploadResult->url();
        out.sizeBytes = uploadResult->uploadedBytes();
    }
    out.name = file.name;
    const ImMediaRoute route = routeImLocalFile(file);
    out.mime = vod && route.video ? std::optional<QString>(route.video->mime) : nonEmptyDraftText(file.mime);
    return out;
}

AssistantDraftGate gateImageCandidates(
    int existing, const QList<bool>& acceptable, const QList<qint64>& sizes, int maxCount)
{
    AssistantDraftGate gate;
    // With 3 existing, a limit of 4 and four small candidates of which the second is unacceptable,
    // index 0 is accepted (3 + 0 < 4), index 1 is unsupported, and 2 and 3 are over the limit (3 +
    // 1 is not below 4). A missing size counts as 0.
    for (int i = 0; i < acceptable.size(); ++i) {
        if (!acceptable[i])
            ++gate.notice.unsupported;
        else if (sizes.value(i) > kAssistantDraftMaxBytes)
            ++gate.notice.oversize;
        else if (existing + gate.accepted.size() < maxCount)
            gate.accepted.append(i);
        else
            ++gate.notice.overLimit;
    }
    gate.notice.accepted = int(gate.accepted.size());
    return gate;
}

bool assistantImageSignatureOk(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(32);
    const auto format = detectImClipboardImageFormat(head);
    return format && format->ext != u"bmp"_s;
}

bool assistantFileAcceptable(const LocalFile& file)
{
    const ImMediaRoute route = routeImUpload(file.name, file.mime);
    if (route.route == ImUploadRoute::Vod)
        return true;
    // A document's name must pass the preflight as well; a video is accepted on its route alone.
    return route.route == ImUploadRoute::Doc && !docServiceUploadPreflightError(file.name);
}

QString assistantImageUploadFailureText(std::exception_ptr error)
{
    if (!error)
        return u"上传失败，请稍后重试"_s;
    // Rethrowing recovers the type behind the pointer; handlers are tried in order, so the
    // specific upload types come before std::exception.
    try {
        std::rethrow_exception(error);
    } catch (const VodUploadException& e) {
        return vodUploadFailureText(e);
    } catch (const ImMediaUploadException& e) {
        return imMediaUploadFailureText(e.code());
    } catch (const DocUploadException& e) {
        if (e.code() == u"doc_upload_network"_s)
            return u"网络异常"_s;
        if (e.code() == u"doc_upload_rejected"_s)
            return u"文件未被文档服务接受，请检查文件格式，或压缩为 ZIP 后重试"_s;
        return docUploadFailureText(e);
    } catch (const std::exception& e) {
        return docUploadFailureText(e);
    } catch (...) {
        return u"上传失败，请稍后重试"_s;
    }
}

} // namespace pelican
