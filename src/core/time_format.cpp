/*
 * Converts between ISO-8601 text and epoch microseconds, doing the calendar arithmetic itself and
 * asking Qt only for the local zone's rules. Parsing moves one `Cursor` from year to zone, turns
 * the fields into days and seconds, and lets `combine` add the fraction with overflow checks.
 * Formatting runs the other way: `splitMicros`, then a day count into `Civil`, then `formatParts`.
 * Divisions of times round down, so that a moment before 1970 still has a second of day and a
 * fraction that are not negative.
 */
#include "core/time_format.h"

#include <QDate>
#include <QTime>

namespace pelican {
namespace {

constexpr qint64 kMicrosPerSecond = 1'000'000;
constexpr qint64 kSecondsPerDay = 86'400;
constexpr qint64 kEpochJulianDay = 2'440'588; // 1970-01-01

// Plain `/` rounds toward zero, which would put the last second of 1969 on day 0: `floorDiv(-1,
// 86400)` is -1, while `-1 / 86400` is 0. `b` must not be zero.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

// Proleptic Gregorian calendar with a year 0 as ISO-8601 counts it (QDate has no year 0).
qint64 daysFromCivil(qint64 y, int m, int d)
{
    // Years are counted from March, so the leap day comes last and does not shift the months
    // before it. January and February therefore belong to the year before.
    y -= m <= 2 ? 1 : 0;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    // Days since 1 March. With March as month 0, `(153 * month + 2) / 5` gives the days before a
    // month: for May, month 2, it is 308 / 5 = 61, which is 31 + 30.
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 itself the era is 4 and `doe` is 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146'097 + doe - 719'468;
}

struct Civil {
    qint64 year;
    int month;
    int day;
};

// Inverse of `daysFromCivil`, with the same years that begin in March.
Civil civilFromDays(qint64 z)
{
    z += 719'468;
    const qint64 era = floorDiv(z, 146'097);
    const qint64 doe = z - era * 146'097;
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: for `doe` 146096 the sum is 146096 - 100 + 4 - 1 = 145999, which gives year 399;
    // without it the result would be 400.
    const qint64 yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return { yoe + era * 400 + (month <= 2 ? 1 : 0), month, day };
}

// `month` must be 1..12 because it indexes the table. Year 0 and negative years follow the same
// leap rule, so year 0 has a 29 February.
int daysInMonth(qint64 year, int month)
{
    static constexpr int kDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads forward over a view, so the text must outlive it. A failed `take` or `digits` leaves the
// position where it was.
class Cursor {
public:
    explicit Cursor(QStringView text)
        : m_text(text)
    {
    }

    bool atEnd() const { return m_pos == m_text.size(); }
    // The null character at the end lets `take` fail there without a check of its own, as long as
    // it is asked for a real character.
    char16_t peek() const { return atEnd() ? u'\0' : m_text[m_pos].unicode(); }
    bool take(char16_t c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    // Exactly `count` ASCII digits.
    std::optional<int> digits(int count)
    {
        if (m_pos + count > m_text.size())
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char16_t c = m_text[m_pos + i].unicode();
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c - u'0');
        }
        m_pos += count;
        return value;
    }
    // One or more digits read as microseconds; digits past the sixth are dropped.
    std::optional<qint64> fraction()
    {
        qint64 micros = 0;
        int count = 0;
        while (peek() >= u'0' && peek() <= u'9') {
            // Digits past the sixth are still consumed, so that a zone behind them can be read:
            // "1234567" gives 123456.
            if (count < 6)
                micros = micros * 10 + (peek() - u'0');
            ++count;
            ++m_pos;
        }
        if (count == 0)
            return std::nullopt;
        // Scales a short fraction up to microseconds: "5" becomes 500000.
        for (int i = count; i < 6; ++i)
            micros *= 10;
        return micros;
    }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

// A sign requires exactly six digits and no sign exactly four. "12345-01-01" fails in the caller,
// which finds "5" where the hyphen belongs.
std::optional<qint64> parseYear(Cursor& in)
{
    if (in.peek() == u'+' || in.peek() == u'-') {
        const bool negative = in.peek() == u'-';
        in.take(in.peek());
        const auto year = in.digits(6);
        if (!year)
            return std::nullopt;
        return negative ? -qint64(*year) : qint64(*year);
    }
    const auto year = in.digits(4);
    return year ? std::optional<qint64>(*year) : std::nullopt;
}

// Offset east of UTC in seconds.
std::optional<int> parseOffset(Cursor& in)
{
    if (in.take(u'Z') || in.take(u'z'))
        return 0;
    // The sign is noted before `take` moves past it.
    const bool negative = in.peek() == u'-';
    if (!in.take(u'+') && !in.take(u'-'))
        return std::nullopt;
    const auto hours = in.digits(2);
    if (!hours || *hours > 23)
        return std::nullopt;
    int minutes = 0;
    if (!in.atEnd()) {
        // The colon is optional, so "+05:30" and "+0530" both give 19800.
        in.take(u':');
        const auto mm = in.digits(2);
        if (!mm || *mm > 59)
            return std::nullopt;
        minutes = *mm;
    }
    const int offset = *hours * 3600 + minutes * 60;
    return negative ? -offset : offset;
}

std::optional<qint64> combine(qint64 seconds, qint64 fractionMicros)
{
    // Before the epoch, step from the next second down so the earliest representable second
    // does not overflow before its fraction is added.
    const bool borrow = seconds < 0 && fractionMicros > 0;
    // With -1 second and 250000 microseconds the borrow computes 0 + (250000 - 1000000) = -750000,
    // the same as -1000000 + 250000.
    qint64 micros = 0;
    if (__builtin_mul_overflow(borrow ? seconds + 1 : seconds, kMicrosPerSecond, &micros)
        || __builtin_add_overflow(
            micros, borrow ? fractionMicros - kMicrosPerSecond : fractionMicros, &micros))
        return std::nullopt;
    return micros;
}

// Whole seconds (rounded down) and the microseconds left over, without the overflow of
// `seconds * kMicrosPerSecond` in the lowest second of the range.
struct SplitMicros {
    qint64 seconds;
    qint64 micros;
};

// The remainder is always 0..999999: -1 splits into second -1 and 999999 microseconds.
SplitMicros splitMicros(qint64 epochMicros)
{
    const qint64 rest = epochMicros % kMicrosPerSecond;
    if (rest < 0)
        return { epochMicros / kMicrosPerSecond - 1, rest + kMicrosPerSecond };
    return { epochMicros / kMicrosPerSecond, rest };
}

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// 12345 is written "+012345" and -1 "-000001", the signed form that `parseYear` reads back.
QString formatYear(qint64 year)
{
    if (year >= 0 && year <= 9999)
        return QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
    return (year < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        + QStringLiteral("%1").arg(year < 0 ? -year : year, 6, 10, QLatin1Char('0'));
}

// 250000 gives ".250" and 1500 gives ".001500".
QString formatFraction(qint64 micros)
{
    if (micros == 0)
        return QString();
    if (micros % 1000 == 0)
        return QStringLiteral(".%1").arg(micros / 1000, 3, 10, QLatin1Char('0'));
    return QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
}

QString formatParts(const Civil& date, int secondOfDay, qint64 micros, QChar separator)
{
    return formatYear(date.year) + u'-' + twoDigits(date.month) + u'-' + twoDigits(date.day)
        + separator + twoDigits(secondOfDay / 3600) + u':' + twoDigits(secondOfDay / 60 % 60) + u':'
        + twoDigits(secondOfDay % 60) + formatFraction(micros);
}

} // namespace

std::optional<qint64> parseIsoMicros(QStringView text)
{
    Cursor in(text);
    const auto year = parseYear(in);
    if (!year || !in.take(u'-'))
        return std::nullopt;
    const auto month = in.digits(2);
    if (!month || *month < 1 || *month > 12 || !in.take(u'-'))
        return std::nullopt;
    const auto day = in.digits(2);
    // The month has to be checked first, since `daysInMonth` uses it as an index.
    if (!day || *day < 1 || *day > daysInMonth(*year, *month))
        return std::nullopt;

    int hour = 0;
    int minute = 0;
    int second = 0;
    qint64 fraction = 0;
    // A date alone keeps the zeros above and means midnight.
    if (in.take(u'T') || in.take(u't') || in.take(u' ')) {
        const auto hh = in.digits(2);
        if (!hh || *hh > 23 || !in.take(u':'))
            return std::nullopt;
        const auto mm = in.digits(2);
        if (!mm || *mm > 59)
            return std::nullopt;
        hour = *hh;
        minute = *mm;
        if (in.take(u':')) {
            const auto ss = in.digits(2);
            if (!ss || *ss > 59)
                return std::nullopt;
            second = *ss;
            if (in.take(u'.') || in.take(u',')) {
                const auto f = in.fraction();
                if (!f)
                    return std::nullopt;
                fraction = *f;
            }
        }
    }

    const qint64 days = daysFromCivil(*year, *month, *day);
    const qint64 secondOfDay = hour * 3600 + minute * 60 + second;
    if (in.atEnd()) {
        // The date goes in as a Julian day because `QDate` counts years without a year 0.
        const QDate date = QDate::fromJulianDay(kEpochJulianDay + days);
        const QDateTime local(date, QTime(hour, minute, second), Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        // The fraction stays out of `QDateTime`, which would cut it to milliseconds, and is added
        // here in full.
        return combine(floorDiv(local.toMSecsSinceEpoch(), 1000), fraction);
    }
    const auto offset = parseOffset(in);
    if (!offset || !in.atEnd())
        return std::nullopt;
    // An offset east of UTC is ahead of it, so it is subtracted: 12:00+02:00 is 10:00 UTC.
    return combine(days * kSecondsPerDay + secondOfDay - *offset, fraction);
}

QString formatIsoUtc(qint64 epochMicros, QChar separator)
{
    // For -1 this gives second -1, day -1 and second of day 86399, hence
    // "1969-12-31T23:59:59.999999Z".
    const auto [seconds, micros] = splitMicros(epochMicros);
    const qint64 days = floorDiv(seconds, kSecondsPerDay);
    const int secondOfDay = static_cast<int>(seconds - days * kSecondsPerDay);
    return formatParts(civilFromDays(days), secondOfDay, micros, separator) + u'Z';
}

QString formatIsoLocal(qint64 epochMicros, QChar separator)
{
    const auto [seconds, micros] = splitMicros(epochMicros);
    // Only whole seconds pass through `QDateTime`; the microseconds go around it to `formatParts`.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::LocalTime);
    const QTime time = local.time();
    const Civil date = civilFromDays(local.date().toJulianDay() - kEpochJulianDay);
    return formatParts(date, time.msecsSinceStartOfDay() / 1000, micros, separator);
}

std::optional<qint64> microsOf(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return std::nullopt;
    qint64 micros = 0;
    if (__builtin_mul_overflow(dateTime.toMSecsSinceEpoch(), qint64(1000), &micros))
        return std::nullopt;
    return micros;
}

QDateTime dateTimeOfMicros(qint64 epochMicros, Qt::TimeSpec spec)
{
    // Rounding down keeps times before the epoch in order: -1 microsecond becomes -1 millisecond,
    // not 0.
    return QDateTime::fromMSecsSinceEpoch(floorDiv(epochMicros, 1000), spec);
}

} // namespace pelican
