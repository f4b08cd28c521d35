/*
 * Reads one share record from JSON and tells whether it was delivered. The share id goes through
 * the required reader, the rest through optional ones. An absent room id or state becomes empty
 * text, while the room name and shared version number stay unset.
 */
#include "protocol/report/report_share_info.h"

#include "protocol/report/report_read_rules.h"

namespace pelican {

ReportShareInfo ReportShareInfo::fromJson(const Json& object)
{
    ReportShareInfo share;
    share.shareId = report_read::reqStr(object, "share_id");
    share.roomId = report_read::optStr(object, "room_id").value_or(QString());
    share.roomName = report_read::optStr(object, "room_name");
    share.state = report_read::optStr(object, "state").value_or(QString());
    share.sharedVersionNo = report_read::optInt(object, "shared_version_no");
    report_read::optStr(object, "shared_version_id");
    report_read::optStr(object, "created_at");
    return share;
}

bool ReportShareInfo::isDelivered() const { return state == QLatin1StringView("room_accepted"); }

} // namespace pelican
