#pragma once

#include "scribe/scribe_meeting_record.h"

#include <QString>

namespace pelican {

// The text formats and card readings of the meeting list. Pure, except that `scDate` and the
// progress estimate read the ambient clock.

/// Elapsed time: "MM:SS", with the unpadded hours and ":" in front from one hour on.
QString scClock(qint64 seconds);
/// Duration: "" below 1 s, "N 秒", "N 分钟", "N 小时" and " M 分" when M is at least 1.
QString scDuration(qint64 seconds);

/// The section label and time text of a row's date-time.
struct ScribeDateText {
    QString section;
    QString time;
};
/// "今天 · M月D日" / "M月D日 · 昨天" with "HH:MM"; any other day "更早" with the date (and the
/// two-digit year when it is not this year); a text that does not parse "更早" and "".
ScribeDateText scDate(const QString& value);
/// "N 人参会" for a meeting with a participant list ("participantCount" when it is a number,
/// else the list's length), else "约 N 人" or "处理中".
QString scPeople(const ScribeMeetingRecord& row);

/// How a status badge is drawn.
enum class ScribeTone {
    Blue,
    Accent,
    Red,
    /// Grey text on light grey (status 0).
    Grey,
    /// Grey text on light red (unknown statuses).
    GreyOnRed,
};
struct ScribeStatusBadge {
    QString text;
    ScribeTone tone = ScribeTone::Grey;
};

/// Transcription progress of a status-2 row, 3 to 99, at `nowMicros`.
int scribeProgressPercent(const ScribeMeetingRecord& row, qint64 nowMicros);
/// The badge of `status` ("processStatus"); `percent` only matters for status 2.
ScribeStatusBadge scribeStatusBadge(qint64 status, int percent);
/// `right` ("canEdit" or "canDelete") when it was a bool, else true unless `role` is 2 or 3.
bool scribeRowRight(const std::optional<bool>& right, qint64 role);
/// The row's title, or "未命名会议" (booked) / "未命名录音" when empty.
QString scribeCardTitle(const ScribeMeetingRecord& row);
/// The meta line under a card: time, people and place of a booked meeting, else people,
/// duration and time.
QString scribeCardMeta(const ScribeMeetingRecord& row);
/// "M月D日 HH:MM" and "–HH:MM" when the end parses; "" when the start does not parse.
QString scribeBookedWhen(const ScribeMeetingRecord& row);

} // namespace pelican
