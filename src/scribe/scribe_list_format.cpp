/*
 * Turns meeting records into the texts, badges and progress figures of the list. Dates pass
 * through scribeParseMeetingTime(), and a text that does not parse yields a fallback instead of an
 * error. scDate() labels double as grouping keys for the list's sections, and scribeCardMeta()
 * joins the smaller formats into one line.
 */
#include "scribe/scribe_list_format.h"

#include "core/clock.h"
#include "core/time_format.h"
#include "scribe/scribe_meeting_form.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

QString two(qint64 n) { return u"%1"_s.arg(n, 2, 10, QLatin1Char('0')); }

QString monthDay(const QDate& day) { return u"%1月%2日"_s.arg(day.month()).arg(day.day()); }

QString hourMinute(const QDateTime& at) { return two(at.time().hour()) + u':' + two(at.time().minute()); }

/// Halves away from zero.
qint64 roundHalfAway(double value) { return qint64(std::llround(value)); }

} // namespace

QString scClock(qint64 seconds)
{
    // Negative input reads as 0, giving "00:00"; 3725 gives "1:02:05".
    const qint64 s = std::max<qint64>(seconds, 0);
    QString text;
    if (s >= 3600)
        text = QString::number(s / 3600) + u':';
    return text + two((s % 3600) / 60) + u':' + two(s % 60);
}

QString scDuration(qint64 seconds)
{
    if (seconds < 1)
        return {};
    if (seconds < 60)
        return QString::number(seconds) + u" 秒"_s;
    if (seconds < 3600)
        return QString::number(roundHalfAway(double(seconds) / 60)) + u" 分钟"_s;
    QString text = QString::number(seconds / 3600) + u" 小时"_s;
    // Only the remainder is rounded: 3629 s leaves 29 s, which round to 0 and give "1 小时", while
    // 3630 s give "1 小时 1 分".
    const qint64 minutes = roundHalfAway(double(seconds % 3600) / 60);
    if (minutes >= 1)
        text += u' ' + QString::number(minutes) + u" 分"_s;
    return text;
}

ScribeDateText scDate(const QString& value)
{
    const std::optional<QDateTime> at = scribeParseMeetingTime(value);
    if (!at)
        return { u"更早"_s, {} };
    const QDate today = clock().nowLocal().date();
    const QDate day = at->date();
    if (day == today)
        return { u"今天 · "_s + monthDay(day), hourMinute(*at) };
    // The calendar day of today's midnight minus 86,400 seconds (a daylight-saving day included).
    const QDate yesterday = today.startOfDay().addSecs(-86400).date();
    if (day == yesterday)
        return { monthDay(day) + u" · 昨天"_s, hourMinute(*at) };
    QString time;
    if (day.year() != today.year())
        time = two(((day.year() % 100) + 100) % 100) + u'年';
    return { u"更早"_s, time + monthDay(day) + u' ' + hourMinute(*at) };
}

QString scPeople(const ScribeMeetingRecord& row)
{
    if (row.sourceType == 1) {
        // A numeric count wins even when it is 0, which hides the text although the list may hold
        // names.
        const qint64 count = row.participantCountIsNumber ? row.participantCount : qint64(row.participants.size());
        return count < 1 ? QString() : QString::number(count) + u" 人参会"_s;
    }
    const qint64 speakers = row.speakerCount;
    if (speakers < 1)
        return u"处理中"_s;
    return u"约 "_s + QString::number(speakers) + u" 人"_s;
}

int scribeProgressPercent(const ScribeMeetingRecord& row, qint64 nowMicros)
{
    // createdDate steps in when claimedAt is empty, not when it fails to parse; then the start
    // stays at `nowMicros` and the result is the minimum, 3.
    const QString& startText = row.claimedAt.isEmpty() ? row.createdDate : row.claimedAt;
    qint64 startMicros = nowMicros;
    if (const std::optional<QDateTime> start = scribeParseMeetingTime(startText)) {
        if (const std::optional<qint64> micros = microsOf(*start))
            startMicros = *micros;
    }
    const qint64 estimate = row.estSeconds;
    const qint64 audio = row.audioDuration;
    // Expected seconds: the estimate if there is one, else 30% of the audio plus 180, else 600.
    // Audio of 1000 s expects 480 s, so 240 s after the start the result is 50.
    double expected = 600;
    if (estimate >= 1)
        expected = double(estimate);
    else if (audio >= 1)
        expected = double(audio) * 0.3 + 180;
    // Whole seconds, toward minus infinity for a start in the future.
    const double elapsed = std::floor(double(nowMicros - startMicros) / 1e6);
    const qint64 percent = roundHalfAway(elapsed / expected * 100);
    // Elapsed time alone never proves completion, so the figure stops at 99 even when the job
    // overruns its estimate.
    return int(std::clamp<qint64>(percent, 3, 99));
}

ScribeStatusBadge scribeStatusBadge(qint64 status, int percent)
{
    switch (status) {
    case 1:
        return { u"已生成"_s, ScribeTone::Blue };
    case 2:
        return { percent >= 85 ? u"生成中"_s : u"转写中"_s, ScribeTone::Accent };
    case 3:
        return { u"失败"_s, ScribeTone::Red };
    case 4:
        return { u"待录音"_s, ScribeTone::Accent };
    case 0:
        return { u"待处理"_s, ScribeTone::Grey };
    default:
        return { u"待处理"_s, ScribeTone::GreyOnRed };
    }
}

bool scribeRowRight(const std::optional<bool>& right, qint64 role)
{
    // An explicit right overrides the role, so role 2 with true is allowed and role 1 with false
    // is not.
    if (right)
        return *right;
    return role != 2 && role != 3;
}

QString scribeCardTitle(const ScribeMeetingRecord& row)
{
    if (!row.title.isEmpty())
        return row.title;
    return row.processStatus == 4 ? u"未命名会议"_s : u"未命名录音"_s;
}

QString scribeBookedWhen(const ScribeMeetingRecord& row)
{
    const std::optional<QDateTime> start = scribeParseMeetingTime(row.meetingTime);
    if (!start)
        return {};
    QString text = monthDay(start->date()) + u' ' + hourMinute(*start);
    // The end adds its time without a date: "5月1日 09:00–10:30".
    if (const std::optional<QDateTime> end = scribeParseMeetingTime(row.meetingEndTime))
        text += u'–' + hourMinute(*end);
    return text;
}

QString scribeCardMeta(const ScribeMeetingRecord& row)
{
    QStringList parts;
    const auto add = [&parts](const QString& part) {
        // Empty parts are left out so that no separator stands without text beside it.
        if (!part.isEmpty())
            parts.append(part);
    };
    if (row.processStatus == 4) {
        add(scribeBookedWhen(row));
        add(scPeople(row));
        add(row.location);
    } else {
        add(scPeople(row));
        const QString duration = scDuration(row.audioDuration);
        // Tested before the prefix is added, because "时长 " alone would pass the emptiness check in
        // `add`.
        if (!duration.isEmpty())
            add(u"时长 "_s + duration);
        add(scDate(row.createdDate).time);
    }
    return parts.join(u" · "_s);
}

} // namespace pelican
