/*
 * Implements the field readers and writers shared by the IM records. The keyed readers look a
 * field up through member(), which yields null for a missing key or a non-object, and then apply
 * their own type rule. Wrongly typed texts and flags fall back quietly, while reqInt and optInt
 * throw through numberOrFail. The array helpers serve the decodeList template, and the toJson
 * overloads write an empty optional as null.
 */
#include "protocol/im/im_decode.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"

namespace pelican::im {

namespace {

// The returned pointer refers into the object itself, so it must not outlive that object.
const Json* member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The value must already be known to be a string, because get_ref throws on another type; both
// callers check first.
QString str(const Json& value)
{
    return json::toQString(value.get_ref<const std::string&>());
}

// The key goes into the error text, for example "count: expected a number".
qint64 numberOrFail(const Json& value, const char* key)
{
    if (auto n = json::truncatedInteger(value))
        return *n;
    throw FormatError(QStringLiteral("%1: expected a number").arg(QLatin1String(key)));
}

} // namespace

bool isObject(const Json& value)
{
    return value.is_object();
}

bool isArray(const Json& value)
{
    return value.is_array();
}

std::size_t arraySize(const Json& value)
{
    return value.size();
}

// The index must be below arraySize(); decodeList keeps to that after checking isArray().
const Json& arrayAt(const Json& value, std::size_t index)
{
    return value[index];
}

const Json& emptyObject()
{
    // A function-local static is built once and lives on, so the returned reference stays valid
    // for callers that keep it.
    static const Json empty = Json::object();
    return empty;
}

QString text(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    return v && v->is_string() ? str(*v) : QString();
}

std::optional<QString> optText(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (v && v->is_string())
        return str(*v);
    return std::nullopt;
}

QString normalizeImSignature(const QString& value)
{
    return unicodeTrim(value);
}

std::optional<QString> signature(const Json& object, const char* key)
{
    auto raw = optText(object, key);
    if (!raw)
        return std::nullopt;
    // Blank is tested after trimming: " a " gives "a", while "   " gives none.
    QString trimmed = normalizeImSignature(*raw);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<qint64> integerLiteralAt(const Json& object, const char* key)
{
    // Unlike optInt, a value of the wrong type gives none here and does not throw.
    const Json* v = member(object, key);
    return v ? json::integerLiteral(*v) : std::nullopt;
}

qint64 reqInt(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    // Null is handled before the type check, so it reads as 0 instead of failing the record.
    if (!v || v->is_null())
        return 0;
    return numberOrFail(*v, key);
}

std::optional<qint64> optInt(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (!v || v->is_null())
        return std::nullopt;
    return numberOrFail(*v, key);
}

bool flag(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    // The string "true" and the number 1 both read as false.
    return v && v->is_boolean() && v->get<bool>();
}

std::optional<bool> optFlag(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (v && v->is_boolean())
        return v->get<bool>();
    return std::nullopt;
}

const Json* objectAt(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    return v && v->is_object() ? v : nullptr;
}

Json toJson(const QString& value)
{
    return json::fromQString(value);
}

Json toJson(const std::optional<QString>& value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

Json toJson(const std::optional<qint64>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json toJson(const std::optional<bool>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

} // namespace pelican::im
