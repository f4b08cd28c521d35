/*
 * Carries the booking form's data between a meeting record, the user's edits and the request
 * bodies, with no widget involved. A record or a compose answer is read into a
 * `ScribeMeetingFormState`, `scribeMeetingFormError` judges that state before a save, and the save
 * and compose builders write it out again. Times travel as text stamps in local time, so parsing
 * and stamping belong together. The time sheet works separately on whole minutes of one day and
 * turns them back into date-times only in `result`.
 */
#include "scribe/scribe_meeting_form.h"

#include "core/json_object.h"
#include "core/json_read.h"

#include <QTextBoundaryFinder>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

void ScribeParticipants::set(qint64 staffId, const QString& name)
{
    for (ScribeParticipant& p : m_list) {
        if (p.staffId == staffId) {
            p.name = name;
            return;
        }
    }
    m_list.append({ staffId, name });
}

void ScribeParticipants::remove(qint64 staffId)
{
    m_list.removeIf([&](const ScribeParticipant& p) { return p.staffId == staffId; });
}

ScribeMeetingFormState scribeReadMeetingForm(const ScribeMeetingRecord& record, ScribeMeetingReading reading)
{
    ScribeMeetingFormState state;
    state.title = record.title;
    state.location = record.location;
    state.start = scribeParseMeetingTime(record.meetingTime);
    state.end = scribeParseMeetingTime(record.meetingEndTime);
    // A start without a readable end gets one hour: "2025-03-18 14:00" alone yields an end of
    // 15:00. An end without a start stays as read, and `scribeMeetingFormError` rejects it later.
    if (state.start && !state.end)
        state.end = state.start->addSecs(3600);
    state.autoSend = record.autoSend;
    // Both readings go through `set`, so entries that share an id merge into one: the first one's
    // place and the last one's name remain.
    for (const ScribeMeetingPerson& person : record.participants) {
        if (reading == ScribeMeetingReading::Record)
            state.participants.set(person.staffId.value_or(0), person.name);
        else if (person.staffId && *person.staffId >= 1)
            state.participants.set(*person.staffId, person.name);
    }
    return state;
}

ScribeMeetingFormState scribeReadMeetingForm(const Json& map, ScribeMeetingReading reading)
{
    return scribeReadMeetingForm(ScribeMeetingRecord::fromJson(map), reading);
}

std::optional<qint64> scribeMeetingRecordId(const ScribeMeetingRecord& record)
{
    return record.id >= 1 ? std::optional<qint64>(record.id) : std::nullopt;
}

QString scribeMeetingStamp(const std::optional<QDateTime>& time)
{
    // An invalid time gives the same empty text as none, so the request builders can stamp an
    // unset time without a check of their own.
    if (!time || !time->isValid())
        return {};
    return time->toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

std::optional<QDateTime> scribeParseMeetingTime(const QString& text)
{
    QString t = text.trimmed();
    if (t.size() < 10 || t.size() > 64)
        return std::nullopt;
    // Index 10 is the place right after the date: "2025-03-18 14:00" becomes "2025-03-18T14:00"
    // before the ISO reading.
    if (t.size() > 10 && t[10] == u' ')
        t[10] = u'T';
    QDateTime parsed = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!parsed.isValid() && t.size() == 10) {
        const QDate date = QDate::fromString(t, Qt::ISODate);
        if (date.isValid())
            parsed = date.startOfDay();
    }
    if (!parsed.isValid())
        return std::nullopt;
    // A text with "Z" or an offset is moved to local time here, since the time sheet takes the
    // date, hour and minute directly from the result.
    return parsed.toLocalTime();
}

QString scribeMeetingTimeLabel(const QDateTime& start, const std::optional<QDateTime>& end)
{
    const QString from = scribeMeetingStamp(start);
    // Cuts by position, so it depends on the layout of `scribeMeetingStamp`: in "2025-03-18
    // 14:00:00" the date is the first 10 characters and "14:00" the 5 from index 11.
    QString label = from.left(10) + u' ' + from.mid(11, 5) + u'-';
    if (end)
        label += scribeMeetingStamp(end).mid(11, 5);
    return label;
}

QString scribeLimitGraphemes(const QString& text, int max)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype at = 0;
    // Walks from boundary to boundary, so a surrogate pair or a letter with combining marks is
    // never split. With a `max` of 3, "ab" runs out of boundaries on the third pass and comes back
    // whole; "abcd" stops with `at` at 3 and gives "abc".
    while (count < max) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        at = next;
        ++count;
    }
    return text.left(at);
}

// The checks run in the order title, participants, times, and the first broken one is reported.
// Participants are required only for a new booking, and a form without an end passes the time
// check, with or without a start.
std::optional<QString> scribeMeetingFormError(const ScribeMeetingFormState& state, bool editing)
{
    if (state.title.trimmed().isEmpty())
        return u"请填写会议主题"_s;
    if (!editing && state.participants.isEmpty())
        return u"请至少选择 1 位参会人"_s;
    // An end needs a start before it; equal times fail too.
    if (state.end && (!state.start || *state.end <= *state.start))
        return u"结束时间需要晚于开始时间"_s;
    return std::nullopt;
}

Json scribeMeetingSaveParams(const ScribeMeetingFormState& state, std::optional<qint64> recordId)
{
    Json params = Json::object();
    // The key is left out entirely for a new meeting. The compose request names the same id
    // "recordId", so the two builders can't share this part.
    if (recordId)
        params["meetingRecordId"] = *recordId;
    params["title"] = json::fromQString(state.title.trimmed());
    params["location"] = json::fromQString(state.location.trimmed());
    params["meetingTime"] = json::fromQString(scribeMeetingStamp(state.start));
    params["meetingEndTime"] = json::fromQString(scribeMeetingStamp(state.end));
    params["autoSend"] = state.autoSend;
    Json ids = Json::array();
    for (const ScribeParticipant& p : state.participants.list())
        ids.push_back(p.staffId);
    params["participantStaffIds"] = std::move(ids);
    return params;
}

Json scribeMeetingComposeRequest(
    const QString& text, const ScribeMeetingFormState& state, std::optional<qint64> recordId)
{
    Json request = Json::object();
    request["text"] = json::fromQString(text);
    if (recordId)
        request["recordId"] = *recordId;
    Json form = Json::object();
    form["title"] = json::fromQString(state.title.trimmed());
    form["location"] = json::fromQString(state.location.trimmed());
    form["meetingTime"] = json::fromQString(scribeMeetingStamp(state.start));
    form["meetingEndTime"] = json::fromQString(scribeMeetingStamp(state.end));
    form["autoSend"] = state.autoSend;
    // Names go along here, unlike in the save parameters, which hold bare staff ids.
    Json people = Json::array();
    for (const ScribeParticipant& p : state.participants.list()) {
        Json person = Json::object();
        person["staffId"] = p.staffId;
        person["name"] = json::fromQString(p.name);
        people.push_back(std::move(person));
    }
    form["participants"] = std::move(people);
    request["formState"] = std::move(form);
    return request;
}

ScribeTimeSheetState::ScribeTimeSheetState(
    const std::optional<QDateTime>& start, const std::optional<QDateTime>& end, QDate today)
{
    for (int i = 0; i < 7; ++i)
        m_days.append(today.addDays(i));
    // A start outside the seven days selects the first day but keeps its time of day. Without a
    // start the defaults 840 and 900 stand, 14:00 to 15:00.
    if (start) {
        const qsizetype found = m_days.indexOf(start->date());
        m_day = found < 0 ? 0 : int(found);
        m_start = start->time().hour() * 60 + start->time().minute();
    }
    if (end)
        m_end = end->time().hour() * 60 + end->time().minute();
    // Minutes of one day can't express an end on another day, so it becomes 24:00: 23:00 to 00:00
    // of the next day would otherwise read as 1380 to 0.
    if (start && end && end->date().day() != start->date().day())
        m_end = kDayEnd;
    // The start is clamped first because the end's lower bound depends on it; at most 1410, it
    // keeps that bound within 1440, as `std::clamp` requires. A start of 16:00 without an end
    // gives 960, and the default 900 is raised to 990, 16:30.
    m_start = std::clamp(m_start, 0, kDayEnd - kStep);
    m_end = std::clamp(m_end, m_start + kStep, kDayEnd);
}

void ScribeTimeSheetState::setDay(int index)
{
    if (index >= 0 && index < m_days.size())
        m_day = index;
}

void ScribeTimeSheetState::step(bool end, int delta)
{
    if (end) {
        // The end stops against the start and never moves it, whereas moving the start can push
        // the end along.
        m_end = std::clamp(m_end + delta, m_start + kStep, kDayEnd);
        return;
    }
    m_start = std::clamp(m_start + delta, 0, kDayEnd - kStep);
    // From 14:00-15:00, moving the start by 60 makes both 900, so the end goes on to 930, 15:30.
    if (m_start >= m_end)
        m_end = std::min(m_start + kStep, kDayEnd);
}

// Goes by position, not by the clock: index 0 is the `today` given to the constructor.
QString ScribeTimeSheetState::dayLabel(int index) const
{
    if (index == 0)
        return u"今天"_s;
    if (index == 1)
        return u"明天"_s;
    return QString::number(m_days.value(index).day()) + u"日"_s;
}

QString ScribeTimeSheetState::weekdayLabel(int index) const
{
    static const QStringList names { u"周一"_s, u"周二"_s, u"周三"_s, u"周四"_s, u"周五"_s, u"周六"_s, u"周日"_s };
    // An index outside the list yields a null date, whose weekday is 0, and so an empty label. Qt
    // counts Monday as 1, hence the shift by one.
    const int weekday = m_days.value(index).dayOfWeek();
    return weekday >= 1 && weekday <= 7 ? names[weekday - 1] : QString();
}

QString ScribeTimeSheetState::noteText() const
{
    return u"⏱ 时长 "_s + durationText(m_end - m_start) + u" · 每档 30 分钟，开始须早于结束"_s;
}

ScribeMeetingTime ScribeTimeSheetState::result() const
{
    const QDate day = m_days.value(m_day);
    auto at = [&](int minutes) {
        // `QTime` has no 24:00, so the end of the day is written as midnight of the next: 1410 to
        // 1440 on the 18th gives the 18th 23:30 and the 19th 00:00.
        if (minutes >= kDayEnd)
            return QDateTime(day.addDays(1), QTime(0, 0));
        return QDateTime(day, QTime(minutes / 60, minutes % 60));
    };
    return { at(m_start), at(m_end) };
}

QString ScribeTimeSheetState::clockText(int minutes)
{
    // Both parts are padded to two digits: 545 gives "09:05".
    return u"%1:%2"_s.arg(minutes / 60, 2, 10, QChar(u'0')).arg(minutes % 60, 2, 10, QChar(u'0'));
}

QString ScribeTimeSheetState::durationText(int minutes)
{
    const int h = minutes / 60;
    const int m = minutes % 60;
    if (h == 0)
        return QString::number(m) + u" 分钟"_s;
    QString text = QString::number(h) + u" 小时"_s;
    if (m != 0)
        text += u' ' + QString::number(m) + u" 分钟"_s;
    return text;
}

} // namespace pelican
