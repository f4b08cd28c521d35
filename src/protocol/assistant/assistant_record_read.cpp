/*
 * Reads typed fields out of a JSON object for the assistant record parsers. Each reader fetches
 * its value through valueAt, checks the JSON type and converts it, so an absent key and an
 * explicit null look alike to all of them. The require readers throw on that null, the optional
 * ones return none, and integerOrNone leaves the decision to json::integerLiteral.
 */
#include "protocol/assistant/assistant_record_read.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/assistant/assistant_timestamp.h"

namespace pelican::assistant_read {

FormatError breach(std::string_view key, const char* phrase)
{
    // The view need not end in a zero byte, so its length is passed explicitly.
    return FormatError(QString::fromUtf8(key.data(), qsizetype(key.size())) + QString::fromLatin1(phrase));
}

const Json& valueAt(const Json& object, std::string_view key)
{
    return json::fieldOrNull(object, key);
}

QString requireString(const Json& object, std::string_view key)
{
    const Json& value = valueAt(object, key);
    if (!value.is_string())
        throw breach(key, " must be a string");
    return json::stringText(value);
}

std::optional<QString> optionalString(const Json& object, std::string_view key)
{
    const Json& value = valueAt(object, key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        throw breach(key, " must be a string or null");
    return json::stringText(value);
}

qint64 requireTimestamp(const Json& object, std::string_view key)
{
    const Json& value = valueAt(object, key);
    if (value.is_string()) {
        // A string that does not parse falls through to the same throw as a value that is not a
        // string.
        if (const auto micros = parseAssistantTimestamp(json::stringText(value)))
            return *micros;
    }
    throw breach(key, " must be an ISO timestamp");
}

bool requireBool(const Json& object, std::string_view key)
{
    const Json& value = valueAt(object, key);
    if (!value.is_boolean())
        throw breach(key, " must be a bool");
    return value.get<bool>();
}

std::optional<Json> optionalObject(const Json& object, std::string_view key)
{
    const Json& value = valueAt(object, key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_object())
        throw breach(key, " must be an object");
    // The optional holds its own copy, so it stays valid after the source object is gone.
    return value;
}

QStringList requireStringList(const Json& object, std::string_view key)
{
    const Json& value = valueAt(object, key);
    if (!value.is_array())
        throw breach(key, " must be a string list");
    QStringList out;
    out.reserve(qsizetype(value.size()));
    // One element that is not a string rejects the whole list, while an empty array gives an empty
    // list.
    for (const Json& item : value) {
        if (!item.is_string())
            throw breach(key, " must be a string list");
        out.append(json::stringText(item));
    }
    return out;
}

std::optional<qint64> integerOrNone(const Json& object, std::string_view key)
{
    return json::integerLiteral(valueAt(object, key));
}

} // namespace pelican::assistant_read
