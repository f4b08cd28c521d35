#pragma once

#include "core/json.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>
#include <string>
#include <string_view>

namespace pelican::json {

// Two forms of every strict reader:
//  - a value form, `requireInt(value, path)`, where `path` names the value itself;
//  - a field form, `requireInt(object, "key", path)`, where `path` names the object (empty for
//    the document root) and the error names "path.key".
// Strict readers throw `FormatError` with the field path and what was expected
// ("data.items[2].id: expected integer", "data.id: missing").

/// "parent.key", or "key" when `parent` is empty.
QString fieldPath(QStringView parent, std::string_view key);
/// "parent[index]".
QString indexPath(QStringView parent, qsizetype index);

/// Deepest nesting of arrays and objects that `parseJson` accepts; deeper documents are invalid
/// (copying or printing them would exhaust a 1 MiB thread stack).
inline constexpr int kMaxJsonDepth = 512;

/// UTF-8 bytes to text, every character kept (a leading U+FEFF too); invalid sequences, which
/// parsed documents never hold, become U+FFFD.
QString toQString(const std::string& utf8);
/// The text of a JSON string, as `toQString`. `value` must be a string.
QString stringText(const Json& value);
/// The value when it is an integer literal in the signed 64-bit range (`12`, not `12.0`); none
/// otherwise. Never throws.
std::optional<qint64> integerLiteral(const Json& value);
/// The value when it is a number, reals truncated toward zero (`12.9` gives 12, `-2.5` gives -2);
/// none for other values and for numbers outside the signed 64-bit range. Never throws.
std::optional<qint64> truncatedInteger(const Json& value);
/// Text to UTF-8 bytes.
std::string toStd(const QString& text);
/// A JSON string holding `text`.
Json fromQString(const QString& text);

/// The parsed document; none for invalid JSON, trailing garbage, invalid UTF-8 in strings or
/// nesting deeper than `kMaxJsonDepth`. Integer and real literals stay distinct (`12` is an
/// integer, `12.0` a real). The escape of an unpaired surrogate (half of an emoji cut in two)
/// reads as U+FFFD. Linear in the size of `bytes`: object keys are found by a keyed hash, so
/// neither many keys nor keys chosen to collide make one object slow.
std::optional<Json> parseJson(QByteArrayView bytes);
/// `parseJson` of the UTF-8 form of `text`.
std::optional<Json> parseJsonText(const QString& text);
/// Like `parseJson`, but throws `FormatError` ("invalid JSON") instead of answering none.
Json parseJsonOrThrow(QByteArrayView bytes);

// Value forms.

/// `value` itself when it is an object, else `FormatError` "path: expected object".
const Json& requireObject(const Json& value, QStringView path);
/// `value` itself when it is an array, else `FormatError` "path: expected array".
const Json& requireArray(const Json& value, QStringView path);
/// The text of a JSON string, else `FormatError` "path: expected string".
QString requireString(const Json& value, QStringView path);
/// An integer literal within the signed 64-bit range (`12.0` and values above INT64_MAX are
/// rejected), else `FormatError` "path: expected integer".
qint64 requireInt(const Json& value, QStringView path);
/// A JSON boolean, else `FormatError` "path: expected boolean".
bool requireBool(const Json& value, QStringView path);
/// Any JSON number (integer or real) as a double, else `FormatError` "path: expected number".
double requireNumber(const Json& value, QStringView path);

// Field forms: `object` must be an object (else "path: expected object"); an absent key is
// "path.key: missing"; null counts as the wrong type.

/// The object at `key`; the reference lives as long as `object`.
const Json& requireObject(const Json& object, std::string_view key, QStringView path = {});
/// The array at `key`; the reference lives as long as `object`.
const Json& requireArray(const Json& object, std::string_view key, QStringView path = {});
/// The string at `key`.
QString requireString(const Json& object, std::string_view key, QStringView path = {});
/// The integer literal at `key` (signed 64-bit range).
qint64 requireInt(const Json& object, std::string_view key, QStringView path = {});
/// The boolean at `key`.
bool requireBool(const Json& object, std::string_view key, QStringView path = {});
/// The number at `key` as a double.
double requireNumber(const Json& object, std::string_view key, QStringView path = {});

// Optional field forms: absent or null -> none; present with the wrong type -> `FormatError`.

/// The object at `key` (a copy), none when absent or null.
std::optional<Json> optionalObject(const Json& object, std::string_view key, QStringView path = {});
/// The array at `key` (a copy), none when absent or null.
std::optional<Json> optionalArray(const Json& object, std::string_view key, QStringView path = {});
/// The string at `key`, none when absent or null.
std::optional<QString> optionalString(
    const Json& object, std::string_view key, QStringView path = {});
/// The integer literal at `key`, none when absent or null.
std::optional<qint64> optionalInt(const Json& object, std::string_view key, QStringView path = {});
/// The boolean at `key`, none when absent or null.
std::optional<bool> optionalBool(const Json& object, std::string_view key, QStringView path = {});
/// The number at `key` as a double, none when absent or null.
std::optional<double> optionalNumber(
    const Json& object, std::string_view key, QStringView path = {});

// Lenient field forms for display values: never throw; the default stands in for a missing
// key, a wrong type or an `object` that is not an object.

/// The string at `key`, else `fallback`.
QString stringOr(const Json& object, std::string_view key, const QString& fallback = {});
/// The integer literal at `key` (signed 64-bit range), else `fallback`.
qint64 intOr(const Json& object, std::string_view key, qint64 fallback = 0);
/// The boolean at `key`, else `fallback`.
bool boolOr(const Json& object, std::string_view key, bool fallback = false);
/// The number at `key` as a double, else `fallback`.
double numberOr(const Json& object, std::string_view key, double fallback = 0.0);

/// The value at `key`; null when `object` is not an object or lacks `key`. The reference lives
/// as long as `object`.
const Json& fieldOrNull(const Json& object, std::string_view key);
/// True when `object` is an object holding `key` with a non-null value.
bool hasValue(const Json& object, std::string_view key);

} // namespace pelican::json
