#pragma once

#include "core/json.h"

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <string_view>

namespace pelican {

// Loose readers of workbench JSON. None of them throws: a value of the wrong kind counts as
// absent and gets the reader's default.

/// Deepest nesting of arrays and objects a workbench document may have. Deeper documents are
/// refused when decoded, so the recursive readers and the evaluator stay within the stack.
inline constexpr int kSduiMaxJsonDepth = 256;

/// The JSON document in `bytes`, or none when it is not JSON (also trailing garbage, invalid
/// UTF-8 in strings) or nests deeper than `kSduiMaxJsonDepth`. Linear in the input (object keys
/// are hashed, see `json::parseJson`).
std::optional<Json> sduiDecodeJson(QByteArrayView bytes);

/// `value` itself when it is an object (the same object, not a copy); otherwise a shared empty
/// object that is never modified.
const Json& sduiAsMap(const Json& value);
/// `value` itself when it is an array; otherwise a shared empty array.
const Json& sduiAsList(const Json& value);
/// An integer unchanged; a finite real truncated toward zero (clamped to 64 bits); text
/// (trimmed) holding an integer, optionally signed, "0x" for hexadecimal; else `fallback`.
qint64 sduiAsInt(const Json& value, qint64 fallback);
/// A finite number unchanged (integers stay integers), text (trimmed) holding a finite integer
/// or decimal number as that number; null otherwise.
Json sduiAsNum(const Json& value);
/// A finite number, or text (trimmed) holding a finite decimal number, as a double; else none.
std::optional<double> sduiAsDouble(const Json& value);
/// Display text: null "", text itself, "true"/"false", non-finite "", an integral real as an
/// integer ("3"), other numbers in their shortest form, arrays and objects as compact JSON.
QString sduiStringify(const Json& value);

/// The member `key` of `object`, or a shared null when `object` is no object or lacks it.
const Json& sduiMember(const Json& object, std::string_view key);
/// The member `key` when it is JSON text; none otherwise.
std::optional<QString> sduiStringField(const Json& object, std::string_view key);
/// True only when the member `key` is the JSON boolean true.
bool sduiTrueField(const Json& object, std::string_view key);

/// True for JSON integers inside the signed 64-bit range (larger unsigned literals count as
/// reals, as everywhere else in the workbench).
bool sduiIsInt(const Json& value);
/// `value` as a signed integer; only meaningful when `sduiIsInt(value)`.
qint64 sduiIntOf(const Json& value);
/// Any JSON number as a double.
double sduiDoubleOf(const Json& value);

} // namespace pelican
