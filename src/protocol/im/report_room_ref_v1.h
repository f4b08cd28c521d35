#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// A report shared into an IM room, as the "report_ref" of an agent message's content. Strict:
/// every key is required and checked, and any fault means no reference at all.
/// {"schema_version":1,"report_id":"rp1","share_id":"sh1","title":"周报","shared_version_id":"v9",
///  "shared_version_no":3,"data_as_of":"2026-03-01T00:00:00Z"}
struct ReportRoomRefV1 {
    /// Always 1 in a record that exists.
    qint64 schemaVersion = 1;
    QString reportId;
    QString shareId;
    QString title;
    QString sharedVersionId;
    qint64 sharedVersionNo = 0;
    QString dataAsOf;

    /// The reference in any JSON value, or none (not an object, "schema_version" not the integer
    /// 1, an id missing or empty, a version number below 1, a text of another type). Never fails.
    static std::optional<ReportRoomRefV1> fromJson(const Json& value);
    Json toJson() const;
    bool operator==(const ReportRoomRefV1&) const = default;
};

} // namespace pelican
