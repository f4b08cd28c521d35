#pragma once

#include "core/json.h"

#include <QString>
#include <QStringView>

#include <initializer_list>
#include <optional>
#include <string_view>

/// Text rules shared by the staff-directory requests and answers.
namespace pelican::directory_text {

/// Longest id and cursor texts the directory accepts, and the most department path entries.
inline constexpr qsizetype kMaxIdPoints = 256;
inline constexpr qsizetype kMaxCursorPoints = 4096;
inline constexpr qsizetype kMaxPathEntries = 64;

/// Opaque request text: non-empty, trimmed, at most `maxCodePoints` code points, no CR or LF.
/// Otherwise `ArgumentError` named `name`, "must be a canonical opaque string", with the value.
QString requireOpaque(const QString& name, const QString& value, qsizetype maxCodePoints);
/// `requireOpaque` of a present value; none stays none.
std::optional<QString> optionalOpaque(
    const QString& name, const std::optional<QString>& value, qsizetype maxCodePoints);

/// Strict answer text: a JSON string, trimmed, at most `maxCodePoints` code points, no CR or LF,
/// non-empty unless `allowEmpty`. Otherwise `FormatError` naming `path`.
QString strictText(
    const Json& value, QStringView path, qsizetype maxCodePoints, bool allowEmpty = false);

/// The value at `key`, or a null value when the object lacks it (strict readers then refuse it).
const Json& member(const Json& object, std::string_view key);

/// True when every key of the object is one of `keys`.
bool keysWithin(const Json& object, std::initializer_list<std::string_view> keys);
/// True when the object has exactly the keys `keys`.
bool keysExactly(const Json& object, std::initializer_list<std::string_view> keys);

/// `FormatError` "path: message".
[[noreturn]] void fail(QStringView path, QStringView message);

} // namespace pelican::directory_text
