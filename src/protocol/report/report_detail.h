#pragma once

#include "core/json.h"
#include "protocol/report/report_share_info.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// The current version inside a report's detail; "version_id" is required but not kept.
struct ReportVersionInfo {
    qint64 versionNo = 0;
    QString status;
    std::optional<QString> dataAsOf;

    static ReportVersionInfo fromJson(const Json& object);
};

/// One report with its current version and its shares.
/// {"report_id":"rp1","title":"周报","lifecycle":"active","owner_is_me":true,
///  "current_version":{"version_id":"v3","version_no":3,"status":"ready"},"shares":[...]}
struct ReportDetail {
    QString reportId;
    QString title;
    QString lifecycle;
    bool ownerIsMe = false;
    std::optional<ReportVersionInfo> currentVersion;
    std::vector<ReportShareInfo> shares;

    static ReportDetail fromJson(const Json& object);
};

} // namespace pelican
