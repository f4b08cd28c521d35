#pragma once

#include "core/json.h"

#include <QString>

#include <optional>
#include <vector>

/// The reading rules every IM record follows: texts and flags are lenient, integers strict by
/// type (a string where a number belongs fails the whole record with `FormatError`).
namespace pelican::im {

/// A string, unchanged; "" otherwise.
QString text(const Json& object, const char* key);
/// A string; none otherwise.
std::optional<QString> optText(const Json& object, const char* key);
/// A trimmed string; none when absent, of another type or blank.
std::optional<QString> signature(const Json& object, const char* key);
QString normalizeImSignature(const QString& value);
/// A number (reals truncated toward zero); 0 when absent or null; fails for other types.
qint64 reqInt(const Json& object, const char* key);
/// A number (reals truncated toward zero); none when absent or null; fails for other types.
std::optional<qint64> optInt(const Json& object, const char* key);
/// Only the literal true.
bool flag(const Json& object, const char* key);
/// A boolean as given; none otherwise.
std::optional<bool> optFlag(const Json& object, const char* key);
/// The member `key` when it is an object; none otherwise.
const Json* objectAt(const Json& object, const char* key);
/// An integer literal in the signed 64-bit range at `key` (`12`, not `12.0`); none otherwise.
std::optional<qint64> integerLiteralAt(const Json& object, const char* key);
/// An empty JSON object, for records decoded from a missing object.
const Json& emptyObject();

/// The list rule: each element of an array that is an object is decoded, others skipped.
template<typename T, typename Decode>
std::vector<T> decodeList(const Json& value, Decode decode);

Json toJson(const QString& value);
Json toJson(const std::optional<QString>& value);
Json toJson(const std::optional<qint64>& value);
Json toJson(const std::optional<bool>& value);

} // namespace pelican::im

#include "protocol/im/im_decode_impl.h"
