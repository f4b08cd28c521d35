#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace pelican {

/// "¥1,234.50": the value (through `sduiAsNum`) with `decimals` (limited to 0..8) rounded from
/// its exact binary value, thousands grouped by ",", "-" in front of negative values (also when
/// the written digits are all zero). "" when the value is no number.
QString sduiMoney(const Json& value, qint64 decimals);

/// The local time of an ISO 8601 date or date-time text (trimmed; without a zone it is local).
/// None for empty text, text that does not parse, and anything else (numbers included).
std::optional<QDateTime> sduiParseTime(const Json& value);
/// `value` in local time; none when it is invalid.
std::optional<QDateTime> sduiParseTime(const QDateTime& value);

/// `pattern` with the tokens yyyy, yy, MM, M, dd, d, HH, H, mm, m, ss, s (tried in that order at
/// each position) replaced by the parts of `time`; every other character is copied. There is no
/// quoting: token letters inside words are replaced too.
QString sduiFormatTime(const QDateTime& time, const QString& pattern);

/// "刚刚", "N 分钟前", "N 小时前", "N 天前", or the date after 29 days; measured against
/// `SduiClock::now()`. "" when the value is no time.
QString sduiAgo(const Json& value);

} // namespace pelican
