#pragma once

#include "core/json.h"
#include "protocol/im/im_file_meta.h"
#include "protocol/im/im_rich_body.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

/// One forwarded message of a bundle.
/// {"ordinal":1,"sender_display_name":"王芳","sent_at":"2026-01-02T03:04:05Z","render_type":"text",
///  "text":"这批面料明天到"}
struct ImBundleItem {
    qint64 ordinal = 0;
    QString senderDisplayName;
    std::optional<QString> senderAvatarUrl;
    std::optional<QString> senderRole;
    QString sentAt;
    /// "rich" for a rich body; the other values are read by the bundle page.
    QString renderType;
    std::optional<QString> text;
    /// "file_meta" exactly as received (an object, a JSON text or anything else); null when absent.
    std::shared_ptr<const Json> fileMetaValue;
    /// Only for "render_type" "rich"; none when invalid.
    std::optional<ImRichBody> richBody;

    /// Non-numeric "ordinal" throws `FormatError`.
    static ImBundleItem fromJson(const Json& object);
    Json toJson() const;
    /// The validated metadata of "file_meta", as an object or as its JSON text; none otherwise.
    std::optional<ImFileMeta> fileMeta() const;
};

/// The full contents of a forwarded-chat bundle ("/message.forward.bundle.detail").
/// {"title":"群聊的聊天记录","count":2,"items":[…]}
struct ImBundleDetail {
    QString title;
    qint64 count = 0;
    std::vector<ImBundleItem> items;

    /// Non-numeric "count" (or an item's "ordinal") throws `FormatError`.
    static ImBundleDetail fromJson(const Json& object);
    Json toJson() const;
};

} // namespace pelican
