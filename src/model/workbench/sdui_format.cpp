/*
 * Turns template values into display text: money amounts, formatted times and relative ages.
 * Amounts pass through `sduiAsNum` and keep integers apart from floating values, so whole numbers
 * are never rounded. `sduiAgo` builds on the two other time functions: it parses the value first
 * and hands ages beyond 29 days to `sduiFormatTime`. Input that cannot be read ends as an empty
 * string or an empty optional.
 */
#include "model/workbench/sdui_format.h"

#include "core/json_object.h"
#include "core/text.h"
#include "core/time_format.h"
#include "model/workbench/sdui_clock.h"
#include "protocol/workbench/sdui_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// Puts a comma wherever the number of digits still to come is a multiple of three: "1234567" gives
// "1,234,567". Expects bare digits, since a sign or point would be counted as one.
QString grouped(const QString& digits)
{
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += u',';
        out += digits[i];
    }
    return out;
}

QString twoDigits(int value) { return QString::number(value).rightJustified(2, u'0'); }

} // namespace

QString sduiMoney(const Json& value, qint64 decimals)
{
    const Json number = sduiAsNum(value);
    if (number.is_null())
        return {};
    // Clamping before the narrowing keeps a huge count from being cut to an unrelated int.
    const int places = int(std::clamp<qint64>(decimals, 0, 8));
    bool negative = false;
    QString whole;
    QString fraction;
    if (sduiIsInt(number)) {
        const qint64 n = sduiIntOf(number);
        negative = n < 0;
        // Unsigned subtraction also yields the magnitude of the smallest qint64, whose signed
        // negation would overflow.
        const quint64 magnitude = negative ? quint64(0) - quint64(n) : quint64(n);
        whole = QString::number(magnitude);
        fraction = QString(places, u'0');
    } else {
        const double d = sduiDoubleOf(number);
        negative = d < 0;
        // The largest double has 309 integer digits; with the point and 8 decimals that makes 318
        // characters.
        char buffer[400];
        const auto [end, error] = std::to_chars(
            buffer, buffer + sizeof buffer, std::fabs(d), std::chars_format::fixed, places);
        if (error != std::errc())
            return {};
        const QString fixed = QString::fromLatin1(buffer, qsizetype(end - buffer));
        // With zero places `to_chars` writes no point, so the whole text is the integer part.
        const qsizetype dot = fixed.indexOf(u'.');
        whole = dot < 0 ? fixed : fixed.left(dot);
        fraction = dot < 0 ? QString() : fixed.mid(dot + 1);
    }
    QString out = negative ? u"-¥"_s : u"¥"_s;
    out += grouped(whole);
    if (places > 0)
        out += u'.' + fraction;
    return out;
}

std::optional<QDateTime> sduiParseTime(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    const QString text = unicodeTrim(sduiStringify(value));
    if (text.isEmpty())
        return std::nullopt;
    const auto micros = parseIsoMicros(text);
    if (!micros)
        return std::nullopt;
    return dateTimeOfMicros(*micros, Qt::LocalTime);
}

std::optional<QDateTime> sduiParseTime(const QDateTime& value)
{
    if (!value.isValid())
        return std::nullopt;
    return value.toLocalTime();
}

QString sduiFormatTime(const QDateTime& time, const QString& pattern)
{
    const QDate date = time.date();
    const QTime clockTime = time.time();
    struct Token {
        QLatin1StringView text;
        QString value;
    };
    // The first match wins, so longer tokens must precede their prefixes: with M ahead of MM, "MM"
    // in March would give "33", not "03".
    const Token tokens[] = {
        { "yyyy"_L1, QString::number(date.year()).rightJustified(4, u'0') },
        { "yy"_L1, twoDigits(((date.year() % 100) + 100) % 100) },
        { "MM"_L1, twoDigits(date.month()) },
        { "M"_L1, QString::number(date.month()) },
        { "dd"_L1, twoDigits(date.day()) },
        { "d"_L1, QString::number(date.day()) },
        { "HH"_L1, twoDigits(clockTime.hour()) },
        { "H"_L1, QString::number(clockTime.hour()) },
        { "mm"_L1, twoDigits(clockTime.minute()) },
        { "m"_L1, QString::number(clockTime.minute()) },
        { "ss"_L1, twoDigits(clockTime.second()) },
        { "s"_L1, QString::number(clockTime.second()) },
    };
    QString out;
    qsizetype at = 0;
    while (at < pattern.size()) {
        bool matched = false;
        for (const auto& token : tokens) {
            if (QStringView(pattern).mid(at).startsWith(token.text)) {
                out += token.value;
                // Advances by the token's length in the pattern, so inserted values are never
                // scanned for tokens.
                at += token.text.size();
                matched = true;
                break;
            }
        }
        if (!matched)
            out += pattern[at++];
    }
    return out;
}

QString sduiAgo(const Json& value)
{
    const auto time = sduiParseTime(value);
    if (!time)
        return {};
    // Future times give a negative count and fall into the first branch below.
    const qint64 seconds = time->msecsTo(SduiClock::now()) / 1000;
    if (seconds < 60)
        return u"刚刚"_s;
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QString::number(minutes) + u" 分钟前"_s;
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QString::number(hours) + u" 小时前"_s;
    const qint64 days = hours / 24;
    // Divisions truncate, so 29 days and 23 hours still counts as 29 days; 30 gives the date.
    if (days > 29)
        return sduiFormatTime(*time, u"yyyy-MM-dd"_s);
    return QString::number(days) + u" 天前"_s;
}

} // namespace pelican
