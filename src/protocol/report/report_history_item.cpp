/*
 * Reads one history entry, where only "version_id" can make the read fail; the other fields fall
 * back to 0, an empty text, none or false when they are missing or of another type.
 */
#include "protocol/report/report_history_item.h"

#include "protocol/report/report_read_rules.h"

namespace pelican {

ReportHistoryItem ReportHistoryItem::fromJson(const Json& object)
{
    ReportHistoryItem item;
    item.versionId = report_read::reqStr(object, "version_id");
    item.versionNo = report_read::optInt(object, "version_no").value_or(0);
    item.changeKind = report_read::optStr(object, "change_kind").value_or(QString());
    item.createdAt = report_read::optStr(object, "created_at").value_or(QString());
    item.dataAsOf = report_read::optStr(object, "data_as_of");
    item.summary = report_read::optStr(object, "summary").value_or(QString());
    item.isCurrent = report_read::optBool(object, "is_current").value_or(false);
    return item;
}

} // namespace pelican
