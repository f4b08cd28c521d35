#pragma once

#include "core/errors.h"
#include "core/json.h"
#include "core/json_object.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

namespace pelican::assistant_read {

// Readers of the assistant history records. A breach throws `FormatError` whose message is the
// key followed by a fixed phrase ("id must be a string").

/// `FormatError` with the key followed by `phrase`.
FormatError breach(std::string_view key, const char* phrase);

/// The value at `key`, or null when absent.
const Json& valueAt(const Json& object, std::string_view key);

QString requireString(const Json& object, std::string_view key);
/// Absent or null gives none.
std::optional<QString> optionalString(const Json& object, std::string_view key);
/// Epoch microseconds of a parseable ISO text.
qint64 requireTimestamp(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
/// Absent or null gives none; any other non-object breaks.
std::optional<Json> optionalObject(const Json& object, std::string_view key);
/// An array of texts only, else "<key> must be a string list".
QStringList requireStringList(const Json& object, std::string_view key);
/// An integer literal at `key`, or none for anything else (lenient).
std::optional<qint64> integerOrNone(const Json& object, std::string_view key);

/// The value named by the text at `key`, else " has an unsupported value".
template<typename E, typename Lookup>
E requireEnum(const Json& object, std::string_view key, Lookup lookup)
{
    const Json& value = valueAt(object, key);
    if (value.is_string()) {
        if (const std::optional<E> found = lookup(requireString(object, key)))
            return *found;
    }
    throw breach(key, " has an unsupported value");
}

} // namespace pelican::assistant_read
