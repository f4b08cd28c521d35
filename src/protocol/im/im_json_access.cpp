/*
 * Gives null-tolerant lookups in JSON objects, a few typed readings of a value and conversion
 * between JSON and QString. The key lookups all end in valueAt, so a value that is not an object
 * acts like one without the key.
 */
#include "protocol/im/im_json_access.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"

#include <cmath>

namespace pelican::im {

const Json* valueAt(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool hasKey(const Json& object, const char* key) { return valueAt(object, key) != nullptr; }

const std::string* stringAt(const Json& object, const char* key)
{
    const Json* v = valueAt(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

bool stringEquals(const Json& object, const char* key, std::string_view expected)
{
    const std::string* s = stringAt(object, key);
    return s && *s == expected;
}

bool isNumberOne(const Json* value)
{
    if (!value)
        return false;
    if (value->is_number_float())
        return value->get<double>() == 1.0;
    // An empty optional never equals 1, so text, null or a boolean needs no test of its own.
    return json::integerLiteral(*value) == 1;
}

std::optional<qint64> dimensionValue(const Json* value)
{
    if (!value)
        return std::nullopt;
    if (auto n = json::integerLiteral(*value))
        return *n >= 1 ? n : std::nullopt;
    if (!value->is_number_float())
        return std::nullopt;
    const double d = std::trunc(value->get<double>());
    // Truncation makes 2.9 pass as 2 and 0.9 fail as 0. The negated form also refuses NaN, and the
    // upper bound is 2^63, the first double that no longer fits the cast below.
    if (!(d >= 1.0 && d < 9.2233720368547758e18))
        return std::nullopt;
    return qint64(d);
}

std::optional<Json> parseText(const QString& text) { return json::parseJson(text.toUtf8()); }

QString compactText(const Json& value) { return QString::fromUtf8(json::writeCompact(value)); }

} // namespace pelican::im
