#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// What the strict file metadata and the lighter presentation facts both read from a metadata
/// object, with the checks they share.
struct ImFileMetaFields {
    QString docId;
    std::optional<QString> vodFileId;
    QString url;
    QString name;
    /// None when "size" is not a JSON integer.
    std::optional<qint64> size;
    QString mime;
    std::optional<qint64> duration;
    bool hasDoc = false;
    bool hasVod = false;
    /// "mime" equals its trimmed and its lower-case form.
    bool mimeNormal = false;
    bool voiceKind = false;
    bool voiceOk = false;
    bool stickerKind = false;
    bool stickerOk = false;

    static ImFileMetaFields read(const Json& object);
    /// Exactly one resource id, a URL, a safe name of at most 255 code points, a size of 1 byte
    /// to 100 MiB, and a valid voice or sticker when the kind says so.
    bool passesCommonChecks() const;
    /// "mime" is normal and starts with `prefix`, with more after it.
    bool mimeHasType(QLatin1StringView prefix) const;
};

} // namespace pelican
