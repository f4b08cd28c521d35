#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

/// The reading rules every report record shares. A required key that is missing or of another
/// type fails with `FormatError` "missing_field:" + key; an optional display value of another
/// type counts as absent; an optional container of another type fails with "invalid_field:" +
/// key.
namespace pelican::report_read {

/// An integer literal, or a real without fraction taken as that integer; none otherwise.
std::optional<qint64> wholeNumber(const Json& value);

[[noreturn]] void failMissing(std::string_view key);
[[noreturn]] void failInvalid(const QString& path);

QString reqStr(const Json& object, std::string_view key);
std::optional<QString> optStr(const Json& object, std::string_view key);
qint64 reqInt(const Json& object, std::string_view key);
std::optional<qint64> optInt(const Json& object, std::string_view key);
bool reqBool(const Json& object, std::string_view key);
std::optional<bool> optBool(const Json& object, std::string_view key);
const Json& reqMap(const Json& object, std::string_view key);
/// Null when absent or null; another value fails "invalid_field:" + key.
const Json* optMap(const Json& object, std::string_view key);
const Json& reqList(const Json& object, std::string_view key);
/// Null (an empty list) when absent or null; another value fails "invalid_field:" + key.
const Json* optList(const Json& object, std::string_view key);

} // namespace pelican::report_read
