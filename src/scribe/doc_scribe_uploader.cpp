/*
 * Puts `DocUploadClient` behind the scribe uploader interface. The factory copies the settings
 * into client options and builds an uploader around them; `upload` then packs its arguments into a
 * request, waits for the client and passes on the document id.
 */
#include "scribe/doc_scribe_uploader.h"

#include "media/upload/doc_upload_client.h"
#include "media/upload/im_upload_request.h"

namespace pelican {

namespace {

class DocScribeUploader final : public ScribeDocumentUploader {
public:
    explicit DocScribeUploader(DocUploadOptions options)
        : m_client(std::move(options))
    {
    }

    // Arguments are taken by value so the coroutine owns them while it is suspended. It reaches
    // the client through `this`, so keep the uploader alive until the task is done.
    Task<QString> upload(QString filePath, QString fileName, QString mime,
        std::function<void(qint64, qint64)> onProgress,
        std::shared_ptr<ImUploadCancelToken> cancelToken) override
    {
        ImUploadRequest request;
        request.filePath = std::move(filePath);
        request.fileName = std::move(fileName);
        request.mime = std::move(mime);
        // Adapts the integer types of the two callbacks. `onProgress` is called without a check,
        // so it must hold a function.
        request.onProgress = [onProgress](std::int64_t sent, std::int64_t total) {
            onProgress(qint64(sent), qint64(total));
        };
        request.cancelToken = std::move(cancelToken);
        auto uploaded = m_client.upload(std::move(request));
        const DocUploadResult result = co_await std::move(uploaded);
        co_return result.docId;
    }

private:
    DocUploadClient m_client;
};

} // namespace

ScribeDocumentUploaderFactory docUploadScribeUploaders()
{
    // Each call builds its own client, so uploaders from different settings share no options.
    return [](ScribeUploaderSettings settings) -> std::shared_ptr<ScribeDocumentUploader> {
        DocUploadOptions options;
        options.baseUrls = settings.bases;
        options.bizId = settings.businessId;
        options.uploadTimeoutMs = settings.uploadTimeoutMs;
        options.resolveTimeoutMs = settings.resolveTimeoutMs;
        // No activity registry: recordings hold no transfer lease, the recorder's lease covers
        // the meeting.
        return std::make_shared<DocScribeUploader>(std::move(options));
    };
}

} // namespace pelican
