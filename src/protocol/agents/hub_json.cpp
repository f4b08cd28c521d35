/*
 * Reads single fields of hub JSON objects, with a fixed answer for absent, null and mistyped
 * values. The optional readers and reqInt go through hubFieldOf, which folds absent and null into
 * a null pointer; they then check the type and let hubFieldFail throw a FormatError that names the
 * key. Pointers and references handed out lead into the caller's Json, so they hold only while it
 * lives unchanged.
 */
#include "protocol/agents/hub_json.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"

#include <cmath>

namespace pelican::hubjson {

namespace {

const Json* hubFieldOf(const Json& object, std::string_view key)
{
    if (!object.is_object())
        throw FormatError(QStringLiteral("expected object"));
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

[[noreturn]] void hubFieldFail(std::string_view key, const char* expected)
{
    throw FormatError(json::fieldPath({}, key) + QStringLiteral(": expected ")
        + QString::fromLatin1(expected));
}

std::optional<qint64> hubNumberAsInt(const Json& value, std::string_view key)
{
    if (!value.is_number())
        hubFieldFail(key, "number");
    // An empty result means the number does not fit, which is an error of its own. The optional
    // returned below therefore holds a value whenever this function returns, and reqInt relies on
    // that when it dereferences it.
    const auto n = json::truncatedInteger(value);
    if (!n)
        hubFieldFail(key, "integer range");
    return n;
}

} // namespace

QString reqString(const Json& object, std::string_view key)
{
    if (!object.is_object())
        throw FormatError(QStringLiteral("expected object"));
    const auto it = object.find(key);
    // Null is not a string, so it fails just as an absent key does; an empty string passes.
    if (it == object.end() || !it->is_string())
        hubFieldFail(key, "string");
    return json::stringText(*it);
}

std::optional<QString> optString(const Json& object, std::string_view key)
{
    const Json* v = hubFieldOf(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        hubFieldFail(key, "string");
    return json::stringText(*v);
}

qint64 reqInt(const Json& object, std::string_view key)
{
    const Json* v = hubFieldOf(object, key);
    return v ? *hubNumberAsInt(*v, key) : 0;
}

std::optional<qint64> optInt(const Json& object, std::string_view key)
{
    const Json* v = hubFieldOf(object, key);
    return v ? hubNumberAsInt(*v, key) : std::nullopt;
}

std::optional<double> optDouble(const Json& object, std::string_view key)
{
    const Json* v = hubFieldOf(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number())
        hubFieldFail(key, "number");
    return v->get<double>();
}

bool flag(const Json& object, std::string_view key)
{
    // Unlike the other field readers this one does not throw: a missing object, 1 and "true" all
    // give false.
    if (!object.is_object())
        return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

const Json* optObject(const Json& object, std::string_view key)
{
    const Json* v = hubFieldOf(object, key);
    if (v && !v->is_object())
        hubFieldFail(key, "object");
    return v;
}

const Json* optArray(const Json& object, std::string_view key)
{
    const Json* v = hubFieldOf(object, key);
    if (v && !v->is_array())
        hubFieldFail(key, "array");
    return v;
}

const Json& requireObjectValue(const Json& object, std::string_view what)
{
    // A string_view need not end in a null character, so its size is passed along.
    if (!object.is_object())
        throw FormatError(QString::fromLatin1(what.data(), qsizetype(what.size()))
            + QStringLiteral(": expected object"));
    return object;
}

std::shared_ptr<const Json> shareJson(const Json& value)
{
    // Copies the whole value, so the result does not depend on the lifetime of `value`.
    return std::make_shared<const Json>(value);
}

} // namespace pelican::hubjson
