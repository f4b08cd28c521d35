#pragma once

#include "core/json.h"
#include "media/files/im_file_pick_result.h"
#include "protocol/im/im_file_payload_extension.h"

#include <QString>

#include <optional>

namespace pelican {

/// Bounds of the IM file cache: every size lies in 1..kImFileMaxBytes; cleanup keeps entries
/// for 14 days and the whole cache at or below 64 MiB.
inline constexpr qint64 kImFileKeepSeconds = 1209600;
inline constexpr qint64 kImFileCacheMaxTotalBytes = 67108864;

/// True for 1..kImFileMaxBytes.
bool isImFileSizeInRange(qint64 size);

/// The file key of a resource id: its safe segment cut to 64 units, "-" and the first 8 lower-case
/// hex digits of its MD5 ("doc-" and the digits when the segment is empty).
QString imFileKeyOf(const QString& resourceId);

/// The meta record of one cached file.
/// {"storage_kind":"doc","resource_id":"d1","name":"报价单.xlsx","mime":"application/vnd.ms-excel",
///  "size":20480,"url":"https://docs.orbel.example/d1","saved_at":1767294245}
struct ImFileCacheEntry {
    QString resourceId;
    bool isVod = false;
    QString name;
    QString mime;
    qint64 size = 0;
    QString url;
    qint64 savedAtSeconds = 0;

    Json toJson() const;
};

/// What a meta record states of its file: read strictly, with the older "doc_id" layout.
struct ImStoredFileIdentity {
    QString resourceId;
    QString url;
    bool isVod = false;
    qint64 size = 0;
    /// The stored "name" and "mime" (empty when absent), which name the payload.
    QString name;
    QString mime;

    /// None for a record that names no valid identity (see the cache's lookup).
    static std::optional<ImStoredFileIdentity> tryParse(const Json& record);
};

} // namespace pelican
