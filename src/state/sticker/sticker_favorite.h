#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

struct BuiltinSticker;

/// One favourite sticker of the user.
/// {"id":"<sha-256 hex>","file":"<id>.png","mime":"image/png","size":812,"w":200,"h":200,
///  "doc_id":"d1","url":"https://…","builtin":"1f600","added_at":1700000000000}
struct StickerFavorite {
    /// SHA-256 of the image bytes, lower-case hex.
    QString id;
    /// Bare file name inside the sticker directory.
    QString file;
    QString mime;
    qint64 size = 0;
    std::optional<int> w;
    std::optional<int> h;
    std::optional<QString> docId;
    std::optional<QString> url;
    /// Id of the built-in sticker this favourite stands for.
    std::optional<QString> builtinId;
    /// Milliseconds since the epoch.
    qint64 addedAt = 0;

    /// None unless "id" is a non-empty text, "file" a bare file name (no slash, backslash, "."
    /// or ".."), "mime" an "image/" type and "size" a positive integer; other fields lenient.
    static std::optional<StickerFavorite> fromJson(const Json& json);
    Json toJson() const;

    const BuiltinSticker* builtin() const;
    /// The built-in's upload key, else "fav:<id>".
    QString uploadKey() const;
    /// Both the document id and its URL are non-blank.
    bool hasSourceDoc() const;
    /// The name sent on the wire: the built-in's file name, else "sticker-<12 hex>.<ext>".
    QString wireName() const;

    bool operator==(const StickerFavorite&) const = default;
};

/// A sticker image already in the document service, so it is sent again by reference.
/// {"doc_id":"d1","url":"https://…","size":812}
struct StickerUploadMemo {
    QString docId;
    QString url;
    qint64 size = 0;

    static std::optional<StickerUploadMemo> fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const StickerUploadMemo&) const = default;
};

enum class StickerAddStatus { Added, Exists, TooLarge, Failed };

struct StickerAddResult {
    StickerAddStatus status = StickerAddStatus::Failed;
    /// The added or already present favourite; none on failure.
    std::optional<StickerFavorite> favorite;
};

} // namespace pelican
