#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican::confc_envelope {

/// The envelope's "code" when it is a number, truncated to an integer.
std::optional<int> code(const Json& envelope);
/// Code 0 (integer or zero real; not the text "0") and "success" not the boolean false.
bool isSuccess(const Json& envelope);
/// The envelope's "msgId" when it is a text.
std::optional<QString> msgId(const Json& envelope);
/// msgId (or ""), a blank and "msg" (or ""), lower-cased: what failure rules look into.
QString probeText(const Json& envelope);
/// A positive whole number: an integer, a real without fraction or, with `allowText`, a text
/// that parses as an integer. None otherwise.
std::optional<qint64> positiveWhole(const Json& value, bool allowText);

} // namespace pelican::confc_envelope
