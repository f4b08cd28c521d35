#pragma once

#include <QString>

namespace pelican {

/// "2025-03-01 08:30" from a time text that starts with a date, "T" or a blank, and hours and
/// minutes; any other text comes back unchanged. With `localTime` the instant is first moved to
/// the device's zone (a text without zone counts as local). Never fails.
QString reportDisplayTimestamp(const QString& text, bool localTime = false);

} // namespace pelican
