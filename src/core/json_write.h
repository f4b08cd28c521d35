#pragma once

#include "core/json.h"

#include <QByteArray>

namespace pelican::json {

/// Compact UTF-8 JSON (no blanks), object keys in stored order. Non-ASCII characters are written
/// as they are; only quote, backslash and control characters are escaped (\b \f \n \r \t, the
/// rest as \u001f). Integers are written as integers, reals in their shortest round-trip form
/// and always as reals ("12.0"); NaN and infinities, which JSON cannot hold, as null. Invalid
/// UTF-8 inside strings is written as U+FFFD. Never throws.
QByteArray writeCompact(const Json& value);

/// Like `writeCompact`, with the keys of every object (at every level) sorted by code point;
/// arrays keep their order. Equal documents give equal bytes whatever their key order.
QByteArray writeCanonical(const Json& value);

} // namespace pelican::json
