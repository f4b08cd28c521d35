/*
 * Reads a principal from JSON and writes it back. Reading fills in defaults for the subject and
 * type, so an object that lacked them gains both keys when written again.
 */
#include "auth/principal.h"

#include "core/errors.h"
#include "core/json_read.h"

#include <nlohmann/json.hpp>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// A missing key and an explicit null both mean no staff id; text or another type throws instead.
std::optional<qint64> truncatedNumber(const Json& json, const char* key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (it->is_number_integer())
        return json::requireInt(*it, u"principal.staff_id");
    if (it->is_number_float()) {
        // Drops the fraction towards zero: 12.9 becomes 12 and -12.9 becomes -12.
        const double value = std::trunc(it->get<double>());
        // The bound lies just below the qint64 limit of about 9.22e18. Casting a larger value, an
        // infinity or a NaN would be undefined behaviour.
        if (!std::isfinite(value) || std::fabs(value) > 9.2e18)
            throw FormatError(u"principal.staff_id: expected integer"_s);
        return qint64(value);
    }
    throw FormatError(u"principal.staff_id: expected number"_s);
}

} // namespace

Principal Principal::fromJson(const Json& json)
{
    json::requireObject(json, u"principal");
    Principal p;
    p.sub = json::optionalString(json, "sub", u"principal").value_or(QString());
    p.principalType
        = json::optionalString(json, "principal_type", u"principal").value_or(u"staff"_s);
    p.staffId = truncatedNumber(json, "staff_id");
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
    // Absent optionals are left out rather than written as null; fromJson reads a missing staff id
    // back as absent.
    if (staffId)
        json["staff_id"] = *staffId;
    if (name)
        json["name"] = json::toStd(*name);
    if (depName)
        json["dep_name"] = json::toStd(*depName);
    if (compassUserId)
        json["compass_user_id"] = json::toStd(*compassUserId);
    return json;
}

} // namespace pelican
