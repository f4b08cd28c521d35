#pragma once

#include "core/json.h"

#include <QString>

#include <memory>
#include <optional>
#include <string_view>

// Field readers shared by the agent-hub records: the hub's own reading rules, which differ from
// the kernel's strict readers (numbers are truncated, absent required integers read as 0).
namespace pelican::hubjson {

/// A present string; else `FormatError` "<key>: expected string".
QString reqString(const Json& object, std::string_view key);
/// Absent or null: none; a string: its text; else `FormatError`.
std::optional<QString> optString(const Json& object, std::string_view key);
/// Absent or null: 0; a number: truncated toward zero; else `FormatError`.
qint64 reqInt(const Json& object, std::string_view key);
/// Absent or null: none; a number: truncated toward zero; else `FormatError`.
std::optional<qint64> optInt(const Json& object, std::string_view key);
/// Absent or null: none; a number: as a real; else `FormatError`.
std::optional<double> optDouble(const Json& object, std::string_view key);
/// True only for the JSON value true.
bool flag(const Json& object, std::string_view key);
/// Absent or null: none; an object: that object; else `FormatError`.
const Json* optObject(const Json& object, std::string_view key);
/// Absent or null: none; an array: that array; else `FormatError`.
const Json* optArray(const Json& object, std::string_view key);
/// `object` itself when it is an object, else `FormatError` naming `what`.
const Json& requireObjectValue(const Json& object, std::string_view what);

std::shared_ptr<const Json> shareJson(const Json& value);

} // namespace pelican::hubjson
