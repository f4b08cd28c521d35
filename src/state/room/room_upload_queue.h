#pragma once

#include "core/errors.h"
#include "core/task.h"
#include "media/files/inline_attachment.h"

#include <QString>

#include <exception>
#include <functional>
#include <map>
#include <memory>

namespace pelican {

class ActivityRegistry;
class ImFileUploadResult;
struct DocUploadResult;
struct ImUploadRequest;
struct LocalFile;

/// Upload results of inline images by the identity of their attachment, as the room page keeps
/// them between attempts (the same type as `RoomComposerDraft::UploadedImages`).
using RoomInlineUploads
    = std::map<std::shared_ptr<const InlineAttachment::Key>, std::shared_ptr<const DocUploadResult>>;

/// The upload operations of one room controller: inline images go to the document service,
/// file sends through the router (document service or cloud video).
struct RoomUploaders {
    std::function<Task<DocUploadResult>(ImUploadRequest)> inlineImage;
    std::function<Task<ImFileUploadResult>(ImUploadRequest)> media;
};

/// Makes a controller's uploaders once, at its first upload; tests replace it.
using RoomUploadersFactory = std::function<RoomUploaders()>;

/// The production uploaders: a document client on the build's hosts (business id "pelican-im",
/// 180 s per POST, 10 s per URL resolve), the cloud video client with its default timeouts, and
/// the router over both with its 100 MiB limit; every upload holds a lease of `registry`.
RoomUploaders defaultRoomUploaders(ActivityRegistry& registry);

/// The metadata of a sent file would take more than 4096 UTF-8 bytes.
class ImFileMetaTooLongException : public PelicanError {
public:
    ImFileMetaTooLongException();
};

/// The content of the "file" message for an uploaded file. Throws `StateError` for a voice file
/// on cloud video and for a video without a canonical type, `ImFileMetaTooLongException` when
/// the encoding is too long.
QString buildMediaFileMetaEncoded(const LocalFile& file, const ImFileUploadResult& result);

/// The user text of a failed file upload.
QString imFileUploadFailureText(const std::exception& error);

} // namespace pelican
