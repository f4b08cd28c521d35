#pragma once

#include "core/json.h"
#include "scribe/scribe_meeting_record.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace pelican {

/// One participant of a booked meeting.
struct ScribeParticipant {
    qint64 staffId = 0;
    QString name;

    bool operator==(const ScribeParticipant&) const = default;
};

/// Staff id to name in the user's order; setting a present id renames it in place.
class ScribeParticipants {
public:
    void set(qint64 staffId, const QString& name);
    void remove(qint64 staffId);
    void clear() { m_list.clear(); }
    bool isEmpty() const { return m_list.isEmpty(); }
    qsizetype size() const { return m_list.size(); }
    const QList<ScribeParticipant>& list() const { return m_list; }

private:
    QList<ScribeParticipant> m_list;
};

/// What the booking form edits.
struct ScribeMeetingFormState {
    QString title;
    QString location;
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
    ScribeParticipants participants;
    bool autoSend = true;
};

/// A record read for editing takes every participant (an unreadable id becomes 0); a compose
/// result skips ids below 1.
enum class ScribeMeetingReading { Record, Compose };

/// The longest title and place, in user-perceived characters.
inline constexpr int kScribeMeetingInputMax = 50;

/// The form state a record or a compose "formState" describes.
ScribeMeetingFormState scribeReadMeetingForm(const ScribeMeetingRecord& record, ScribeMeetingReading reading);
/// The same of an answer's map (a non-object is empty).
ScribeMeetingFormState scribeReadMeetingForm(const Json& map, ScribeMeetingReading reading);
/// A record's "id" when it is 1 or more.
std::optional<qint64> scribeMeetingRecordId(const ScribeMeetingRecord& record);

/// "YYYY-MM-DD HH:MM:SS" of a local time; the empty text for none.
QString scribeMeetingStamp(const std::optional<QDateTime>& time);
/// The lenient reading of a date-time text (with "T" or a blank, date alone); none otherwise.
std::optional<QDateTime> scribeParseMeetingTime(const QString& text);
/// "2025-03-18 14:00-15:30" (no end: "2025-03-18 14:00-").
QString scribeMeetingTimeLabel(const QDateTime& start, const std::optional<QDateTime>& end);
/// `text` cut to `max` user-perceived characters.
QString scribeLimitGraphemes(const QString& text, int max = kScribeMeetingInputMax);

/// The first rule a save breaks, or none.
std::optional<QString> scribeMeetingFormError(const ScribeMeetingFormState& state, bool editing);
/// The parameters of "create" (no record id) or "update".
Json scribeMeetingSaveParams(const ScribeMeetingFormState& state, std::optional<qint64> recordId);
/// The AI "compose" request for one spoken or typed sentence.
Json scribeMeetingComposeRequest(
    const QString& text, const ScribeMeetingFormState& state, std::optional<qint64> recordId);

/// The two times the time sheet answers.
struct ScribeMeetingTime {
    QDateTime start;
    QDateTime end;
};

/// The rules of the time sheet: a day among the coming seven, start and end as minutes of that
/// day moved in 30-minute steps, the end at most 1440 (24:00) and at least 30 after the start.
class ScribeTimeSheetState {
public:
    static constexpr int kStep = 30;
    static constexpr int kDayEnd = 1440;

    ScribeTimeSheetState(
        const std::optional<QDateTime>& start, const std::optional<QDateTime>& end, QDate today);

    const QList<QDate>& days() const { return m_days; }
    int day() const { return m_day; }
    void setDay(int index);
    int start() const { return m_start; }
    int end() const { return m_end; }
    /// Moves the start or the end by `delta` minutes, clamped.
    void step(bool end, int delta);
    /// "今天", "明天" or "18日".
    QString dayLabel(int index) const;
    /// "周一" … "周日".
    QString weekdayLabel(int index) const;
    /// The note line under the cards.
    QString noteText() const;
    /// The chosen day at both times; 24:00 is the next midnight.
    ScribeMeetingTime result() const;

    /// "14:30"; 1440 is "24:00".
    static QString clockText(int minutes);
    /// "1 小时 30 分钟", "2 小时", "30 分钟".
    static QString durationText(int minutes);

private:
    QList<QDate> m_days;
    int m_day = 0;
    int m_start = 840;
    int m_end = 900;
};

} // namespace pelican
