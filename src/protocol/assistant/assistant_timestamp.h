#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace pelican {

/// An assistant time (epoch microseconds, UTC) as the history file keeps it: date, time to the
/// millisecond always ("2026-03-01T08:00:00.000Z"), then three more digits when the
/// microseconds are not zero.
QString formatAssistantTimestamp(qint64 epochMicros);
/// Any ISO-8601 date or date-time; a value without an offset is local time. None otherwise.
std::optional<qint64> parseAssistantTimestamp(QStringView text);

} // namespace pelican
