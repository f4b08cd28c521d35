#pragma once

#include "core/json.h"
#include "protocol/im/im_file_meta.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// One block of a rich body: a text paragraph or one image or video.
struct ImRichBlock {
    std::optional<QString> text;
    std::optional<ImFileMeta> file;

    /// {"type":"text","text":…}, or {"type":"image"|"video","file":…}; a file block throws
    /// `StateError` as `ImFileMeta::encode` does.
    Json toJson() const;
    bool isVideo() const { return file && file->isVod(); }
    bool operator==(const ImRichBlock&) const = default;
};

/// The validated structure of a rich message: text paragraphs mixed with 1 to 9 images and
/// videos, 1 to 19 blocks, at most 64 KiB of JSON. All or nothing: one bad block, unknown key or
/// exceeded limit makes the whole body invalid.
/// {"version":1,"blocks":[{"type":"text","text":"新款"},{"type":"image","file":{"doc_id":"d1",…}}]}
struct ImRichBody {
    std::vector<ImRichBlock> blocks;

    static constexpr qsizetype kMaxBytes = 65536;
    static constexpr qsizetype kMaxBlocks = 19;
    static constexpr qsizetype kMaxMediaBlocks = 9;

    /// The body, or none when `value` is not a valid rich body. Never fails.
    static std::optional<ImRichBody> tryFromJson(const Json& value);
    /// None when `text` takes more than 64 KiB in UTF-8 or is not JSON; else `tryFromJson`.
    static std::optional<ImRichBody> fromContent(const QString& text);
    Json toJson() const;
    /// The JSON text of `toJson`.
    QString encode() const;
    /// Each block as its text, "[视频]" or "[图片]", joined with line feeds.
    QString fallbackText() const;
    /// The metadata of the image blocks, in order.
    std::vector<ImFileMeta> images() const;

    bool operator==(const ImRichBody&) const = default;
};

/// The text shown for a rich message without a usable body: the trimmed content, or
/// "[图文消息]" when that is empty or looks like raw JSON.
QString imRichFallbackText(const std::optional<QString>& content);

} // namespace pelican
