#pragma once

#include "core/json.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

/// Small lookups the message records share on top of the IM reading rules of `im_decode.h`.
namespace pelican::im {

/// The member `key` of `object`; null when `object` is not an object or has no such key.
const Json* valueAt(const Json& object, const char* key);
/// True when `object` is an object holding `key`, whatever its value (null included).
bool hasKey(const Json& object, const char* key);
/// The string at `key`; null when absent or of another type. Lives as long as `object`.
const std::string* stringAt(const Json& object, const char* key);
/// True when the value at `key` is the string `expected` (exact bytes).
bool stringEquals(const Json& object, const char* key, std::string_view expected);
/// True when `value` is a JSON number equal to 1 (`1` and `1.0` alike).
bool isNumberOne(const Json* value);
/// A finite JSON number whose integer part (toward zero) is at least 1; none for anything else
/// (absent, null, text, 0, negative, 0.9, beyond the 64-bit range).
std::optional<qint64> dimensionValue(const Json* value);
/// The document in a JSON text; none when it is not valid JSON.
std::optional<Json> parseText(const QString& text);
/// The compact JSON text of `value` (see `json::writeCompact`).
QString compactText(const Json& value);

} // namespace pelican::im
