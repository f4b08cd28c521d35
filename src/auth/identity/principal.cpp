/*
 * Converts a principal between JSON and its struct, checking value types but not how the fields
 * fit together. Rules such as the match between subject and staff id belong to Me::fromJsonStrict,
 * which applies them before calling the reader.
 */
#include "auth/identity/principal.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

std::optional<qint64> staffIdOf(const Json& json)
{
    const auto it = json.find("staff_id");
    // Null means the same as a missing key: no staff id.
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number())
        throw FormatError(u"principal.staff_id: expected number"_s);
    // A fraction such as 42.7 yields 42; a number with no integer result is an error.
    const auto value = json::truncatedInteger(*it);
    if (!value)
        throw FormatError(u"principal.staff_id: expected integer"_s);
    return value;
}

} // namespace

Principal Principal::fromJson(const Json& json)
{
    json::requireObject(json, u"principal");
    Principal p;
    p.sub = json::optionalString(json, "sub", u"principal").value_or(QString());
    p.principalType
        = json::optionalString(json, "principal_type", u"principal").value_or(u"staff"_s);
    p.staffId = staffIdOf(json);
    p.name = json::optionalString(json, "name", u"principal");
    p.depName = json::optionalString(json, "dep_name", u"principal");
    p.compassUserId = json::optionalString(json, "compass_user_id", u"principal");
    return p;
}

Json Principal::toJson() const
{
    Json json = Json::object();
    json["sub"] = json::toStd(sub);
    json["principal_type"] = json::toStd(principalType);
    if (staffId)
        json["staff_id"] = *staffId;
    // Tests whether the field is set, not whether it has text, so an empty name is still written.
    if (name)
        json["name"] = json::toStd(*name);
    if (depName)
        json["dep_name"] = json::toStd(*depName);
    if (compassUserId)
        json["compass_user_id"] = json::toStd(*compassUserId);
    return json;
}

} // namespace pelican
