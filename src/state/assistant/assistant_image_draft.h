#pragma once

#include "media/files/local_file.h"
#include "media/upload/im_file_upload_result.h"
#include "protocol/artifact/artifact_descriptor_v1.h"
#include "protocol/assistant/assistant_message_attachments.h"
#include "protocol/assistant/assistant_request.h"

#include <QList>
#include <QString>

#include <exception>
#include <optional>

namespace pelican {

/// A composer image or file waiting for the next question of its conversation.
struct AssistantImageDraft {
    LocalFile file;
    /// "imgdraft-<sequence>-<minted id>", for files too.
    QString id;
    /// A document or video; false for an image.
    bool isFile = false;
    /// Set by the upload at send time; kept when another draft of the same send failed.
    std::optional<ImFileUploadResult> uploadResult;

    bool isVideo() const;
    /// The question's input of an uploaded draft; none before the upload.
    std::optional<AssistantInputImageV1> toInputImage() const;
    std::optional<InputDocFileV1> toInputDocFile() const;
    /// Throws `StateError` for a video draft without a canonical video upload result.
    std::optional<InputVodFileV1> toInputVodFile() const;
    /// What the committed question keeps of an uploaded draft.
    AssistantMessageImage toMessageImage() const;
    AssistantMessageFile toMessageFile() const;
};

/// What became of candidates given to `addImageDrafts` or `addFileDrafts`.
struct AssistantImageStageNotice {
    int accepted = 0;
    /// Larger than 100 MiB.
    int oversize = 0;
    /// A kind that is refused.
    int unsupported = 0;
    /// Beyond the count per message.
    int overLimit = 0;

    bool operator==(const AssistantImageStageNotice&) const = default;
};

/// The first failed upload of a send: its 1-based position among the drafts uploaded then.
struct AssistantImageSendNotice {
    int position = 0;
    QString message;

    bool operator==(const AssistantImageSendNotice&) const = default;
};

/// An artifact chosen to go with the next question; ready once it has its descriptor.
struct AssistantAttachmentDraft {
    QString id;
    std::optional<ArtifactDescriptorV1> descriptor;
};

struct AssistantDraftGate {
    QList<int> accepted;
    AssistantImageStageNotice notice;
};

inline constexpr qint64 kAssistantDraftMaxBytes = 104857600;
inline constexpr int kAssistantMaxImageDrafts = 4;
inline constexpr int kAssistantMaxFileDrafts = 3;

/// Per candidate in order: unsupported, else oversize, else accepted while `existing` plus those
/// accepted so far stays below `maxCount`, else over the limit.
AssistantDraftGate gateImageCandidates(
    int existing, const QList<bool>& acceptable, const QList<qint64>& sizes, int maxCount = 4);
/// PNG, JPEG, GIF or WEBP by the first 32 bytes; BMP, anything else and unreadable files fail.
bool assistantImageSignatureOk(const QString& path);
/// The file goes to cloud video, or to the document service and passes its preflight.
bool assistantFileAcceptable(const LocalFile& file);
/// The user text of a failed draft upload (a null error: the generic text).
QString assistantImageUploadFailureText(std::exception_ptr error);

} // namespace pelican
