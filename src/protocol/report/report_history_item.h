/*
 * Holds one history entry as a plain value whose equality compares field by field, so a changed
 * summary alone makes two entries differ, as does a `dataAsOf` of none against an empty text.
 */
#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// One version in a report's history.
/// {"version_id":"v2","version_no":2,"change_kind":"refresh","created_at":"...","data_as_of":"...",
///  "summary":"刷新数据","is_current":true}
struct ReportHistoryItem {
    QString versionId;
    qint64 versionNo = 0;
    QString changeKind;
    QString createdAt;
    std::optional<QString> dataAsOf;
    QString summary;
    bool isCurrent = false;

    static ReportHistoryItem fromJson(const Json& object);
    bool operator==(const ReportHistoryItem&) const = default;
};

} // namespace pelican
