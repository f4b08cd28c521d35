#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

// The envelope {"code", "data"} shared by the signature gateway and the VOD client-upload API.

/// A text value of an answer: absent or null gives "", a non-text value its JSON text form; the
/// result is trimmed.
QString vodTextOf(const Json& object, const char* key);
/// True when `code` is the number 0 or a text that is "0" after trimming.
bool vodEnvelopeCodeIsSuccess(const Json& code);
/// The code of a refusal as text (trimmed when it is text), kept only when it is an optional "-"
/// and 1 to 7 digits (8 characters at most).
std::optional<QString> vodShortServiceCode(const Json& code);
/// "http://" (any case) at the start of a text longer than 7 characters becomes "https://";
/// the text is trimmed.
QString vodToHttps(const QString& url);

/// The envelope object of an answer. Throws `VodUploadException` prefix + "_malformed_response"
/// (not JSON) or prefix + "_malformed_envelope" (not an object), both with `stage`, not
/// ambiguous.
Json vodParseEnvelope(const QString& text, const QString& prefix, const QString& stage);
/// Throws `VodUploadException` `rejectedCode` (with `stage` and the short service code) unless
/// the envelope's "code" is successful.
void vodRequireEnvelopeSuccess(
    const Json& envelope, const QString& rejectedCode, const QString& stage);

} // namespace pelican
