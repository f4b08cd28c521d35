/*
 * Reads one report list row from JSON, with the report id as the required field. Absent title,
 * lifecycle, status and update time collapse to empty text. The version number, data time and
 * source conversation stay unset, so a caller can tell "not given" from a value.
 */
#include "protocol/report/report_summary.h"

#include "protocol/report/report_read_rules.h"

namespace pelican {

ReportSummary ReportSummary::fromJson(const Json& object)
{
    ReportSummary summary;
    summary.reportId = report_read::reqStr(object, "report_id");
    summary.title = report_read::optStr(object, "title").value_or(QString());
    summary.lifecycle = report_read::optStr(object, "lifecycle").value_or(QString());
    summary.status = report_read::optStr(object, "status").value_or(QString());
    summary.currentVersionNo = report_read::optInt(object, "current_version_no");
    report_read::optStr(object, "current_version_id");
    summary.dataAsOf = report_read::optStr(object, "data_as_of");
    summary.updatedAt = report_read::optStr(object, "updated_at").value_or(QString());
    summary.sourceConversationId = report_read::optStr(object, "source_conversation_id");
    // A missing count reads as 0, unlike the version number above, where absence is kept.
    summary.shareCount = report_read::optInt(object, "share_count").value_or(0);
    return summary;
}

} // namespace pelican
