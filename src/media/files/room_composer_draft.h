#pragma once

#include "core/text_editing_value.h"
#include "media/files/inline_attachment.h"
#include "protocol/im/im_reply_draft.h"
#include "protocol/im/mention_span.h"

#include <QList>

#include <map>
#include <memory>
#include <optional>

namespace pelican {

struct DocUploadResult;

/// The unsent composer content of one room, as the room page hands it to the room list store so
/// that it survives switching rooms. Kept in memory only; never written to disk. A value: the
/// store and the page tell two drafts apart by the identity of the shared pointer they hold.
struct RoomComposerDraft {
    /// Upload results of earlier attempts, by the identity of the attachment they belong to.
    using UploadedImages
        = std::map<std::shared_ptr<const InlineAttachment::Key>, std::shared_ptr<const DocUploadResult>>;

    /// The composer text; a stored draft has no composing range.
    TextEditingValue value;
    std::optional<ImReplyDraft> reply;
    QList<MentionSpan> mentions;
    /// The inline images, in placeholder order.
    QList<InlineAttachment> attachments;
    UploadedImages uploadedImages;
    /// A send of exactly this content is running; its files belong to the send.
    bool sending = false;

    /// No text, no inline image and no reply: the store keeps no such draft.
    bool isEmpty() const;
    /// The same content after a failed send: these upload results, no longer sending.
    RoomComposerDraft finished(UploadedImages uploaded) const;
    /// Unless sending: deletes the files the application made for the inline images (picked
    /// files are never touched). A file that cannot be deleted is skipped.
    void discardFiles() const;
};

} // namespace pelican
