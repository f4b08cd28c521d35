#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

/// Reading rules of the user-centre records. Failures are `FormatError` with the key followed
/// by " expected" unless a message is given.
namespace pelican::customer_record_read {

/// An integer, a number equal to its truncation, or a text that parses as an integer.
std::optional<qint64> integer(const Json& value);
/// The integer at `key` (non-null) when at least `minimum`; none when absent or null; throws
/// "<key> expected" otherwise.
std::optional<qint64> optionalInteger(const Json& object, const char* key, qint64 minimum);
/// As `optionalInteger`, but absent also throws.
qint64 requireInteger(const Json& object, const char* key, qint64 minimum);
/// A text that is not blank after trimming, trimmed; none for anything else.
std::optional<QString> optionalText(const Json& object, const char* key);
/// `optionalText` that must be present.
QString requireText(const Json& object, const char* key);
/// `value` when it is an object; throws "object expected".
const Json& requireObject(const Json& value);
/// True when `key` holds a value other than null.
bool isPresent(const Json& object, const char* key);
[[noreturn]] void fail(const QString& message);
[[noreturn]] void expected(const char* key);

} // namespace pelican::customer_record_read
