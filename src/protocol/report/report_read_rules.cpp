/*
 * Implements the typed getters that the report records read their JSON with. `reportMember` does
 * the lookup, the optional getters add the type test, and the required scalar getters call their
 * optional twin and throw when it gives none. Containers are returned by reference or pointer into
 * the caller's JSON, so that must stay alive and unchanged while they are used.
 */
#include "protocol/report/report_read_rules.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican::report_read {

namespace {

const Json* reportMember(const Json& object, std::string_view key)
{
    // A value that is no object acts like one without keys, so required reads on it fail as
    // missing. JSON null is returned as a present value, which `optMap` and `optList` must test
    // for themselves.
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString keyText(std::string_view key) { return QString::fromUtf8(key.data(), qsizetype(key.size())); }

} // namespace

std::optional<qint64> wholeNumber(const Json& value)
{
    if (auto literal = json::integerLiteral(value))
        return literal;
    // An integer that `integerLiteral` declined stops here and is not retried as a double, which
    // could round it.
    if (!value.is_number_float())
        return std::nullopt;
    // 3.0 gives 3, while 3.5 and 1e19 give none. The range test must come before the cast, which
    // is undefined for a double outside the range of qint64.
    const double d = value.get<double>();
    // 2^63 itself is out of range; the bounds are exact doubles.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0
        || d >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(d);
}

void failMissing(std::string_view key) { throw FormatError(u"missing_field:"_s + keyText(key)); }

void failInvalid(const QString& path) { throw FormatError(u"invalid_field:"_s + path); }

QString reqStr(const Json& object, std::string_view key)
{
    // The test is on presence, not content, so an empty text satisfies a required key.
    if (auto text = optStr(object, key))
        return *text;
    failMissing(key);
}

std::optional<QString> optStr(const Json& object, std::string_view key)
{
    const Json* value = reportMember(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return json::stringText(*value);
}

qint64 reqInt(const Json& object, std::string_view key)
{
    if (auto number = optInt(object, key))
        return *number;
    failMissing(key);
}

std::optional<qint64> optInt(const Json& object, std::string_view key)
{
    const Json* value = reportMember(object, key);
    return value ? wholeNumber(*value) : std::nullopt;
}

bool reqBool(const Json& object, std::string_view key)
{
    // Tests whether the optional holds a value, not the flag itself, so a stored false is returned
    // and does not count as missing.
    if (auto flag = optBool(object, key))
        return *flag;
    failMissing(key);
}

std::optional<bool> optBool(const Json& object, std::string_view key)
{
    const Json* value = reportMember(object, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

const Json& reqMap(const Json& object, std::string_view key)
{
    const Json* value = reportMember(object, key);
    // The dereference below relies on `failMissing` throwing. JSON null ends here too, as it is no
    // object.
    if (!value || !value->is_object())
        failMissing(key);
    return *value;
}

const Json* optMap(const Json& object, std::string_view key)
{
    const Json* value = reportMember(object, key);
    if (!value || value->is_null())
        return nullptr;
    // Unlike the optional scalars, a container of the wrong type is not taken as absent, so a
    // malformed record cannot pass for an empty one.
    if (!value->is_object())
        failInvalid(keyText(key));
    return value;
}

const Json& reqList(const Json& object, std::string_view key)
{
    const Json* value = reportMember(object, key);
    // An empty array is accepted; only a missing key or another type fails.
    if (!value || !value->is_array())
        failMissing(key);
    return *value;
}

const Json* optList(const Json& object, std::string_view key)
{
    const Json* value = reportMember(object, key);
    if (!value || value->is_null())
        return nullptr;
    if (!value->is_array())
        failInvalid(keyText(key));
    return value;
}

} // namespace pelican::report_read
