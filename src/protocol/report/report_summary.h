#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// One row of the report list. Only "report_id" is required.
/// {"report_id":"rp1","title":"周报","lifecycle":"active","status":"ready","current_version_no":3,
///  "data_as_of":"...","updated_at":"...","source_conversation_id":"c1","share_count":2}
struct ReportSummary {
    QString reportId;
    QString title;
    QString lifecycle;
    QString status;
    std::optional<qint64> currentVersionNo;
    std::optional<QString> dataAsOf;
    QString updatedAt;
    std::optional<QString> sourceConversationId;
    qint64 shareCount = 0;

    static ReportSummary fromJson(const Json& object);
};

} // namespace pelican
