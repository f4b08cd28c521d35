#pragma once

#include "core/json.h"

#include <QString>

namespace pelican {

/// Lenient readers of the meeting-minutes services' untyped JSON.

/// Null gives ""; a string its text; any other value its compact JSON text (12 gives "12").
QString scribeText(const Json& value);
/// A number gives its integer part (truncated); anything else the whole decimal number its text
/// form spells ("42", "08"), else 0 (12.5, "1e3", "abc", a bool and null all give 0).
qint64 scribeInt(const Json& value);
/// A copy of an object; anything else gives an empty object.
Json scribeMap(const Json& value);

} // namespace pelican
