/*
 * Turns a JSON report reference into a plain record and back. Reading runs through fromJson, where
 * a missing report id throws and the other fields fall back to defaults; tryParse wraps it and
 * turns that error into an empty result. toJson writes the record out in full, and status and
 * wantsSidebar interpret the stored texts on demand. The raw texts stay in the record, so a status
 * this code doesn't recognise still survives a read and a write.
 */
#include "protocol/report/report_ref_v1.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/im/im_json_access.h"
#include "protocol/report/report_read_rules.h"


using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// An absent key and a value that is not a whole number both end in the fallback, so callers can't
// tell the two apart.
qint64 reportRefNumberOr(const Json& object, const char* key, qint64 fallback)
{
    const Json* value = im::valueAt(object, key);
    if (!value)
        return fallback;
    return report_read::wholeNumber(*value).value_or(fallback);
}

QString reportRefTextOr(const Json& object, const char* key, const QString& fallback = {})
{
    return report_read::optStr(object, key).value_or(fallback);
}

} // namespace

std::optional<ReportRefV1> ReportRefV1::tryParse(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    try {
        return fromJson(value);
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

ReportRefV1 ReportRefV1::fromJson(const Json& object)
{
    ReportRefV1 ref;
    // The number is stored without a check, so a reference with another schema version is still
    // read by the same rules.
    ref.schemaVersion = reportRefNumberOr(object, "schema_version", 1);
    const std::string* reportId = object.is_object() ? im::stringAt(object, "report_id") : nullptr;
    if (!reportId)
        throw FormatError(u"missing_field:report_id"_s);
    ref.reportId = json::toQString(*reportId);
    ref.versionId = reportRefTextOr(object, "version_id");
    ref.versionNo = reportRefNumberOr(object, "version_no", 0);
    ref.sourceConversationId = reportRefTextOr(object, "source_conversation_id");
    ref.title = reportRefTextOr(object, "title");
    ref.statusText = reportRefTextOr(object, "status");
    ref.dataAsOf = reportRefTextOr(object, "data_as_of");
    ref.presentationHint = reportRefTextOr(object, "presentation_hint", u"none"_s);
    return ref;
}

Json ReportRefV1::toJson() const
{
    // Defaults are written too: a reference read from just {"report_id":"rp1"} comes out with
    // "version_no" 0 and "presentation_hint" "none".
    Json out = Json::object();
    out["schema_version"] = schemaVersion;
    out["report_id"] = json::fromQString(reportId);
    out["version_id"] = json::fromQString(versionId);
    out["version_no"] = versionNo;
    out["source_conversation_id"] = json::fromQString(sourceConversationId);
    out["title"] = json::fromQString(title);
    out["status"] = json::fromQString(statusText);
    out["data_as_of"] = json::fromQString(dataAsOf);
    out["presentation_hint"] = json::fromQString(presentationHint);
    return out;
}

ReportRefStatus ReportRefV1::status() const
{
    if (statusText == u"ready")
        return ReportRefStatus::ready;
    if (statusText == u"empty")
        return ReportRefStatus::empty;
    if (statusText == u"failed")
        return ReportRefStatus::failed;
    if (statusText == u"denied")
        return ReportRefStatus::denied;
    return ReportRefStatus::unknown;
}

bool ReportRefV1::wantsSidebar() const { return presentationHint == u"open_sidebar"; }

} // namespace pelican
