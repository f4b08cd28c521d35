#pragma once

#include "core/json.h"

#include <QString>

#include <memory>
#include <vector>

namespace pelican {

/// One cloud sticker favourite, or the trace of a removed one (which keeps its revision).
/// {"id":"<64 lower-case
/// hex>","revision":3,"present":true,"favorite":{"id":"<same>","file":"a.webp",…}}
struct StickerCloudEntry {
    /// SHA-256 of the sticker image, 64 lower-case hex digits.
    QString id;
    /// At least 1; a change names it as its expected revision.
    qint64 revision = 0;
    bool present = false;
    /// A copy of the favourite object while present; null otherwise.
    std::shared_ptr<const Json> favorite;

    /// "id", "revision", "present", then "favorite" when there is one.
    Json toJson() const;
};

/// The user's cloud sticker favourites, in the server's order, as "/sticker.favorite.list" and
/// "/sticker.favorite.set" answer them. {"entries":[…]}
struct StickerCloudSnapshot {
    std::vector<StickerCloudEntry> entries;

    /// Strict: the whole answer is rejected with `FormatError` "Invalid sticker snapshot",
    /// "Invalid sticker entry" (bad id, revision or flag; repeated id) or "Invalid sticker
    /// favorite" (a present favourite whose file metadata is not an allowed sticker document).
    static StickerCloudSnapshot fromJson(const Json& json);
    Json toJson() const;
    /// The revision of the entry with `id`; 0 when there is none.
    qint64 revisionOf(const QString& id) const;
};

} // namespace pelican
