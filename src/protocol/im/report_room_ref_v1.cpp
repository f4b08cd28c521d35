/*
 * Decodes the reference to a shared report from JSON and encodes it again. Reading checks the
 * object and its schema version first, then gathers the fields and builds a record only when all
 * of them pass, so no half-filled reference reaches a caller.
 */
#include "protocol/im/report_room_ref_v1.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_json_access.h"

namespace pelican {

namespace {

std::optional<QString> nonEmptyText(const Json& object, const char* key)
{
    const std::string* s = im::stringAt(object, key);
    if (!s || s->empty())
        return std::nullopt;
    return json::toQString(*s);
}

} // namespace

std::optional<ReportRoomRefV1> ReportRoomRefV1::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json* schema = im::valueAt(value, "schema_version");
    // A version that is not an integer literal yields no value, which also differs from 1 and so
    // is refused here.
    if (!schema || json::integerLiteral(*schema) != 1)
        return std::nullopt;
    auto reportId = nonEmptyText(value, "report_id");
    auto shareId = nonEmptyText(value, "share_id");
    // The title and "data_as_of" need only be strings and may be empty, unlike the three ids.
    const std::string* title = im::stringAt(value, "title");
    auto sharedVersionId = nonEmptyText(value, "shared_version_id");
    auto sharedVersionNo = im::integerLiteralAt(value, "shared_version_no");
    if (!reportId || !shareId || !title || !sharedVersionId || !sharedVersionNo)
        return std::nullopt;
    const std::string* dataAsOf = im::stringAt(value, "data_as_of");
    if (*sharedVersionNo < 1 || !dataAsOf)
        return std::nullopt;
    // Fields are filled by position, so this order must match the struct's; two swapped ids would
    // still compile.
    return ReportRoomRefV1 { 1, *reportId, *shareId, json::toQString(*title), *sharedVersionId,
        *sharedVersionNo, json::toQString(*dataAsOf) };
}

Json ReportRoomRefV1::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = 1;
    out["report_id"] = im::toJson(reportId);
    out["share_id"] = im::toJson(shareId);
    out["title"] = im::toJson(title);
    out["shared_version_id"] = im::toJson(sharedVersionId);
    out["shared_version_no"] = sharedVersionNo;
    out["data_as_of"] = im::toJson(dataAsOf);
    return out;
}

} // namespace pelican
