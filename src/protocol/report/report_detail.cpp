/*
 * Reads a report's detail record through the shared `report_read` rules, with the nested version
 * and the shares handed to their own readers. The first fault throws and no partial detail is
 * returned, so the order of the reads decides which error the caller sees.
 */
#include "protocol/report/report_detail.h"

#include "core/json_object.h"
#include "protocol/report/report_read_rules.h"

using namespace Qt::StringLiterals;

namespace pelican {

ReportVersionInfo ReportVersionInfo::fromJson(const Json& object)
{
    // Called for its check alone: without a text here the version, and with it the whole detail,
    // is refused.
    report_read::reqStr(object, "version_id");
    ReportVersionInfo version;
    version.versionNo = report_read::optInt(object, "version_no").value_or(0);
    version.status = report_read::optStr(object, "status").value_or(QString());
    version.dataAsOf = report_read::optStr(object, "data_as_of");
    report_read::optStr(object, "change_kind");
    report_read::optStr(object, "sealed_at");
    return version;
}

ReportDetail ReportDetail::fromJson(const Json& object)
{
    // Only the container type is tested here; the content is read after "report_id", so a missing
    // "report_id" is reported before a missing "version_id".
    const Json* current = report_read::optMap(object, "current_version");
    if (const Json* run = report_read::optMap(object, "latest_run")) {
        for (const char* key : { "run_id", "status", "execution_mode", "error_code", "data_as_of" })
            report_read::optStr(*run, key);
    }
    ReportDetail detail;
    detail.reportId = report_read::reqStr(object, "report_id");
    detail.title = report_read::optStr(object, "title").value_or(QString());
    detail.lifecycle = report_read::optStr(object, "lifecycle").value_or(QString());
    detail.ownerIsMe = report_read::optBool(object, "owner_is_me").value_or(false);
    for (const char* key : { "subtitle", "source_conversation_id", "created_at", "updated_at" })
        report_read::optStr(object, key);
    if (current)
        detail.currentVersion = ReportVersionInfo::fromJson(*current);
    report_read::optInt(object, "history_count");
    if (const Json* shares = report_read::optList(object, "shares")) {
        for (const Json& entry : *shares) {
            // One entry that is no object fails the whole detail with "invalid_field:shares[]"; an
            // absent or null list just leaves `shares` empty.
            if (!entry.is_object())
                report_read::failInvalid(u"shares[]"_s);
            detail.shares.push_back(ReportShareInfo::fromJson(entry));
        }
    }
    return detail;
}

} // namespace pelican
