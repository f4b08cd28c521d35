#pragma once

#include <QString>

namespace pelican::business_session_text {

/// `value` trimmed (Unicode white space and U+FEFF); throws `FormatError` "<field> must not be
/// blank" when nothing remains.
QString requireNotBlank(const QString& value, const QString& field);

/// True when the trimmed text parses as a URL with a host and the scheme "https" or "http".
bool isHttpUrl(const QString& text);

/// True when the whole text is "1" and ten more ASCII digits (nothing trimmed).
bool isMobileNumber(const QString& text);

} // namespace pelican::business_session_text
