#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace pelican {

// Time values are epoch microseconds (`qint64`), because `QDateTime` holds milliseconds only.

/// Parses an ISO-8601 date and time into epoch microseconds:
/// "YYYY-MM-DD", optionally followed by "T" or a blank and "HH:MM", "HH:MM:SS" or
/// "HH:MM:SS.f" (any number of fraction digits; past 6 they are truncated to microseconds),
/// optionally followed by a zone: "Z", "+HH:MM", "+HHMM" or "+HH" (or "-"). Without a zone the
/// time is local. A year may also be written with a sign and six digits ("+012345").
/// None for any other text or an impossible date or time (2023-02-29, 24:00).
std::optional<qint64> parseIsoMicros(QStringView text);

/// "YYYY-MM-DDTHH:MM:SS" in UTC followed by "Z", with ".mmm" when the milliseconds are not zero
/// and ".mmmuuu" when the microseconds are not zero; no fraction when both are zero.
/// Years outside 0..9999 are written with a sign and six digits.
QString formatIsoUtc(qint64 epochMicros, QChar separator = u'T');
/// Like `formatIsoUtc` in local time, without a zone.
QString formatIsoLocal(qint64 epochMicros, QChar separator = u'T');

/// Epoch microseconds of a `QDateTime` (milliseconds precision); an invalid one gives none.
std::optional<qint64> microsOf(const QDateTime& dateTime);
/// The `QDateTime` of epoch microseconds in `spec` (Qt::UTC or Qt::LocalTime), rounded down to
/// the millisecond.
QDateTime dateTimeOfMicros(qint64 epochMicros, Qt::TimeSpec spec = Qt::LocalTime);

} // namespace pelican
