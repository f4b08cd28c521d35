#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ImUploadCancelToken;

/// Progress of one transfer: bytes handed to the outgoing request so far, and the total. Called
/// on the upload's thread each time a chunk goes out; what counts as sent is the uploader's
/// (the document service counts the whole multipart body, cloud video the file bytes only).
using ImUploadProgress = std::function<void(std::int64_t sent, std::int64_t total)>;

/// The arguments every uploader takes (`DocUploadClient`, `VodUploadClient`,
/// `ImMediaUploadClient`).
struct ImUploadRequest {
    /// Local path of the file to send.
    QString filePath;
    /// The name the server records (the display name, not the path).
    QString fileName;
    /// The media type the caller knows (from the picker or the file's extension).
    QString mime;
    /// The byte length measured when the file was chosen; required by the cloud video uploader
    /// and the router, not read by the document service uploader.
    std::optional<std::int64_t> expectedSize;
    ImUploadProgress onProgress;
    std::shared_ptr<ImUploadCancelToken> cancelToken;
};

} // namespace pelican
