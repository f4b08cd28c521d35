/*
 * Reads loosely typed JSON and turns it into numbers, text and members with defaults.
 * `sduiDecodeJson` bounds the nesting before it parses. The map, list and member readers return
 * references, either into the document or to shared empty values, so calls can be chained without
 * null checks. Numbers held in text are trimmed first and then go through the integer or decimal
 * parser; `sduiStringify` goes the other way and picks a number format by the value.
 */
#include "protocol/workbench/sdui_values.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// The shared values here and below are function statics: built on first use, once even with
// several threads, and alive for callers that keep a reference.
const Json& emptySduiMap()
{
    static const Json empty = Json::object();
    return empty;
}

const Json& emptyList()
{
    static const Json empty = Json::array();
    return empty;
}

const Json& nullJson()
{
    static const Json none;
    return none;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digit's value from 0 to 15, or -1, which makes `parseInteger` refuse the text.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// ASCII form of trimmed text; none when a non-ASCII character is left (no number has one).
std::optional<std::string> asciiTrimmed(const Json& value)
{
    // `get_ref` needs a JSON string; callers check the type first.
    const QString text = unicodeTrim(json::toQString(value.get_ref<const std::string&>()));
    std::string out;
    out.reserve(std::size_t(text.size()));
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return std::nullopt;
        out.push_back(char(c.unicode()));
    }
    return out;
}

// An optionally signed decimal integer, or hexadecimal after "0x", within 64 bits.
std::optional<qint64> parseInteger(const std::string& text)
{
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    int base = 10;
    // Needs at least one character after the prefix. A bare "0x" stays decimal and fails at the
    // "x".
    if (text.size() - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    if (at >= text.size())
        return std::nullopt;
    // The negative side reaches one further: 9223372036854775808 is allowed only after a minus.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; at < text.size(); ++at) {
        const int digit = base == 16 ? hexValue(text[at]) : (isDigit(text[at]) ? text[at] - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        // Tests before multiplying, so the magnitude never passes the limit. With
        // 922337203685477580 read so far and a positive sign, a next digit 7 gives the same number
        // on the right and passes; 8 gives 922337203685477579 and is refused.
        if (magnitude > (limit - quint64(digit)) / quint64(base))
            return std::nullopt;
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    // The lowest value is returned directly because its magnitude does not fit a positive qint64.
    if (negative)
        return magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    return qint64(magnitude);
}

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?, finite only.
std::optional<double> parseDecimal(const std::string& text)
{
    // Checks the grammar by hand before converting, since `from_chars` would also take "inf" and
    // "nan" and would stop quietly at trailing characters.
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    const std::size_t mantissaStart = at;
    std::size_t digits = 0;
    while (at < text.size() && isDigit(text[at])) {
        ++at;
        ++digits;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && isDigit(text[at])) {
            ++at;
            ++digits;
        }
    }
    // Digits on both sides of the point are counted together: "5." and ".5" pass, "." does not.
    if (digits == 0)
        return std::nullopt;
    bool negativeExponent = false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            negativeExponent = text[at] == '-';
            ++at;
        }
        const std::size_t exponentStart = at;
        while (at < text.size() && isDigit(text[at]))
            ++at;
        // An exponent mark needs digits after it: "1e" and "1e+" are refused.
        if (at == exponentStart)
            return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    // from_chars reads no sign of its own beyond "-"; the sign is applied below.
    const std::string plain = text.substr(mantissaStart);
    double value = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // This error covers results too large and too small, and `value` is left unset by the call.
    // The exponent's sign decides: "1e999" is none, "1e-999" is 0.
    if (error == std::errc::result_out_of_range) {
        if (!negativeExponent)
            return std::nullopt; // overflows to an infinity
        value = 0.0;
    } else if (error != std::errc() || end != plain.data() + plain.size()) {
        return std::nullopt;
    }
    // At least one digit was found, so the text has a first character.
    if (text[0] == '-')
        value = -value;
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

// Expects a finite value; callers check that. -2.9 becomes -2.
qint64 truncateToInt(double value)
{
    // As a double this literal rounds up to 2^63, one past the largest qint64. Converting a double
    // outside the range is undefined, so both ends are clamped before the cast.
    constexpr double kMax = 9223372036854775807.0;
    if (value >= kMax)
        return std::numeric_limits<qint64>::max();
    if (value <= -kMax)
        return std::numeric_limits<qint64>::min();
    return qint64(std::trunc(value));
}

// Shortest round-trip digits written like a script's number-to-text: plain notation for
// exponents from -7 to 20, "1.5e-7" / "1e+21" beyond.
QString formatDouble(double value)
{
    // Takes the digits and exponent from scientific notation and places the point itself. 123.45
    // comes as "1.2345e+02": digits "12345", so k = 5, exponent 2, so n = 3.
    char buffer[64];
    const double magnitude = std::fabs(value);
    const auto [end, error]
        = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    if (error != std::errc())
        return {};
    const std::string sci(buffer, end);
    const std::size_t e = sci.find('e');
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::stoi(sci.substr(e + 1));
    const int k = int(digits.size());
    const int n = exponent + 1; // value = 0.digits * 10^n
    std::string out = value < 0 ? "-" : "";
    // Digits end at or before the point, so zeros fill up: "15" with n = 4 gives "1500".
    if (k <= n && n <= 21) {
        out += digits + std::string(std::size_t(n - k), '0');
    } else if (0 < n && n <= 21) {
        // The point falls inside the digits: "12345" with n = 3 gives "123.45".
        out += digits.substr(0, std::size_t(n)) + '.' + digits.substr(std::size_t(n));
    } else if (-6 < n && n <= 0) {
        // The point lies before the digits: 0.00123 has digits "123" and n = -2, hence two zeros
        // after "0.".
        out += "0." + std::string(std::size_t(-n), '0') + digits;
    } else {
        // 1.5e-7 has n = -6, and n - 1 gives back the exponent -7. A single digit gets no point.
        out += digits.substr(0, 1);
        if (k > 1)
            out += '.' + digits.substr(1);
        out += 'e';
        out += n - 1 >= 0 ? '+' : '-';
        out += std::to_string(std::abs(n - 1));
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

// Exact digits of an integral double of any size.
QString formatIntegral(double value)
{
    // Negative zero also lands here, which keeps it from being written as "-0".
    if (value == 0)
        return u"0"_s;
    // The largest double has 309 integer digits, so the buffer holds any value with its sign.
    char buffer[400];
    const auto [end, error]
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    if (error != std::errc())
        return formatDouble(value);
    return QString::fromLatin1(buffer, qsizetype(end - buffer));
}

} // namespace

std::optional<Json> sduiDecodeJson(QByteArrayView bytes)
{
    // Counts open brackets before the parser sees the bytes. Brackets inside strings are skipped,
    // and an escaped quote does not end a string. Whether brackets pair up is left to the parser.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kSduiMaxJsonDepth)
                return std::nullopt;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return json::parseJson(bytes);
}

const Json& sduiAsMap(const Json& value) { return value.is_object() ? value : emptySduiMap(); }

const Json& sduiAsList(const Json& value) { return value.is_array() ? value : emptyList(); }

bool sduiIsInt(const Json& value) { return json::integerLiteral(value).has_value(); }

qint64 sduiIntOf(const Json& value) { return json::integerLiteral(value).value_or(0); }

double sduiDoubleOf(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// Integers are taken before the double path, which would round large ones. The number 3.7 gives 3,
// but the text "3.7" gives the fallback, because text must hold a whole integer; "0x1F" gives 31.
qint64 sduiAsInt(const Json& value, qint64 fallback)
{
    if (sduiIsInt(value))
        return sduiIntOf(value);
    if (value.is_number()) {
        const double d = value.get<double>();
        return std::isfinite(d) ? truncateToInt(d) : fallback;
    }
    if (value.is_string()) {
        const auto text = asciiTrimmed(value);
        if (!text)
            return fallback;
        return parseInteger(*text).value_or(fallback);
    }
    return fallback;
}

Json sduiAsNum(const Json& value)
{
    if (sduiIsInt(value))
        return Json(sduiIntOf(value));
    if (value.is_number()) {
        const double d = value.get<double>();
        return std::isfinite(d) ? Json(d) : Json();
    }
    if (value.is_string()) {
        const auto text = asciiTrimmed(value);
        if (!text)
            return {};
        // The integer form goes first so that long integers stay exact: "9007199254740993" would
        // lose its last digit as a double. "9223372036854775808" is beyond 64 signed bits and
        // becomes a real through `parseDecimal`.
        if (const auto n = parseInteger(*text))
            return Json(*n);
        if (const auto d = parseDecimal(*text))
            return Json(*d);
    }
    return {};
}

std::optional<double> sduiAsDouble(const Json& value)
{
    if (value.is_number()) {
        const double d = value.get<double>();
        return std::isfinite(d) ? std::optional(d) : std::nullopt;
    }
    if (value.is_string()) {
        const auto text = asciiTrimmed(value);
        if (!text)
            return std::nullopt;
        // Only decimal notation is read here: "0x10" is none, while `sduiAsNum` makes it 16.
        return parseDecimal(*text);
    }
    return std::nullopt;
}

QString sduiStringify(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return {};
    case Json::value_t::string:
        return json::toQString(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
        return value.get<bool>() ? u"true"_s : u"false"_s;
    case Json::value_t::number_integer:
        return QString::number(value.get<std::int64_t>());
    // Kept apart from the signed case so that values above the signed range print in full.
    case Json::value_t::number_unsigned:
        return QString::number(value.get<std::uint64_t>());
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        if (!std::isfinite(d))
            return {};
        // 3.0 has no fraction and prints as "3"; 0.5 goes to the shortest form.
        return std::trunc(d) == d ? formatIntegral(d) : formatDouble(d);
    }
    case Json::value_t::array:
    case Json::value_t::object:
        return QString::fromUtf8(json::writeCompact(value));
    default:
        break;
    }
    return {};
}

// The reference is into `object` and lives no longer than it does. A missing member and one that
// is null look the same here; use `find` to tell them apart.
const Json& sduiMember(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullJson();
    const auto it = object.find(key);
    return it == object.end() ? nullJson() : *it;
}

// Nothing is converted: a member holding the number 5 gives none, while empty text is returned as
// text.
std::optional<QString> sduiStringField(const Json& object, std::string_view key)
{
    const Json& member = sduiMember(object, key);
    if (!member.is_string())
        return std::nullopt;
    return json::toQString(member.get_ref<const std::string&>());
}

bool sduiTrueField(const Json& object, std::string_view key)
{
    const Json& member = sduiMember(object, key);
    return member.is_boolean() && member.get<bool>();
}

} // namespace pelican
