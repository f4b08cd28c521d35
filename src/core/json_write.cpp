/*
 * Serialises a Json value to bytes, with object keys either in stored order or sorted. Both entry
 * points start an empty buffer and pass it to write, which calls itself for nested objects and
 * arrays and appends to that one buffer in document order. Keys and string values go through
 * writeString, reals through writeDouble. The recursion goes as deep as the value is nested, and
 * no depth limit is applied here.
 */
#include "core/json_write.h"

#include "core/json_object.h"
#include "core/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace pelican::json {
namespace {

void writeString(QByteArray& out, const std::string& s)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const QByteArrayView bytes(s.data(), static_cast<qsizetype>(s.size()));
    out.append('"');
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        // Where char is signed, bytes from 0x80 up would be negative without this cast and would
        // be taken for control characters.
        const auto c = static_cast<unsigned char>(bytes[pos]);
        if (c >= 0x80) {
            const int length = utf8SequenceLength(bytes, pos);
            // Only one byte is skipped after an invalid sequence, so reading resumes at the very
            // next byte: 'A', 0xFF, 'B' comes out as 'A', U+FFFD, 'B'.
            if (length == 0) {
                out.append("\xEF\xBF\xBD"); // U+FFFD keeps the output valid UTF-8
                ++pos;
            } else {
                out.append(bytes.sliced(pos, length));
                pos += length;
            }
            continue;
        }
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (c < 0x20) {
                out.append("\\u00");
                out.append(kHex[c >> 4]);
                out.append(kHex[c & 0xF]);
            } else {
                out.append(static_cast<char>(c));
            }
        }
        ++pos;
    }
    out.append('"');
}

// Shortest round-trip digits, laid out as ECMAScript numbers are (fixed notation for
// 1e-6 <= |x| < 1e21, else an exponent), and always marked as a real.
void writeDouble(QByteArray& out, double d)
{
    // to_chars spells these values inf or nan, without the 'e' that the code below relies on
    // finding.
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    // The longest shortest-form double takes 24 characters (sign, 17 digits, point, e-308), so the
    // conversion cannot run out of room.
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
    const std::size_t ePos = sci.find('e');
    std::string_view mantissa = sci.substr(0, ePos);
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so the '+' of "e+20" is stepped over.
    std::from_chars(
        sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

    // The sign is written once here, leaving only digits for the layouts below. Negative zero
    // keeps its sign and comes out as -0.0.
    if (!mantissa.empty() && mantissa.front() == '-') {
        out.append('-');
        mantissa.remove_prefix(1);
    }
    // The significant digits without the point: 123.45 arrives as 1.2345e+02 and leaves "12345"
    // with exponent 2.
    std::string digits;
    for (const char ch : mantissa) {
        if (ch != '.')
            digits.push_back(ch);
    }
    const int count = static_cast<int>(digits.size());
    if (exponent >= -6 && exponent < 21) {
        const int point = exponent + 1; // digits before the decimal point
        // For 0.00015 the digits are "15" and the exponent -4, so point is -3 and three zeros
        // follow "0.".
        if (point <= 0) {
            out.append("0.");
            out.append(QByteArray(-point, '0'));
            out.append(digits.data(), count);
        } else if (point >= count) {
            // For 1200 the digits are "12" and point is 4, so two zeros fill up to the point. The
            // ".0" keeps the number from being read back as an integer.
            out.append(digits.data(), count);
            out.append(QByteArray(point - count, '0'));
            out.append(".0");
        } else {
            // For 123.45 point is 3, which splits "12345" into "123" and "45".
            out.append(digits.data(), point);
            out.append('.');
            out.append(digits.data() + point, count - point);
        }
        return;
    }
    // 1.5e-7 is written as 1.5e-7 and 1e21 as 1e+21. The exponent alone marks the number as a
    // real, so a single digit gets no ".0".
    out.append(digits.front());
    if (count > 1) {
        out.append('.');
        out.append(digits.data() + 1, count - 1);
    }
    out.append(exponent < 0 ? "e-" : "e+");
    out.append(QByteArray::number(std::abs(exponent)));
}

void write(QByteArray& out, const Json& value, bool sortKeys)
{
    switch (value.type()) {
    case Json::value_t::object: {
        // Pointers are sorted instead of members, so nothing is copied and `value` stays
        // untouched.
        std::vector<const Json::object_t::value_type*> members;
        members.reserve(value.size());
        for (const auto& member : value.get_ref<const Json::object_t&>())
            members.push_back(&member);
        if (sortKeys) {
            // std::string compares as unsigned bytes, which for UTF-8 is code-point order.
            std::sort(members.begin(), members.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
        }
        out.append('{');
        bool first = true;
        for (const auto* member : members) {
            if (!first)
                out.append(',');
            first = false;
            writeString(out, member->first);
            out.append(':');
            write(out, member->second, sortKeys);
        }
        out.append('}');
        return;
    }
    case Json::value_t::array: {
        out.append('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out.append(',');
            first = false;
            write(out, element, sortKeys);
        }
        out.append(']');
        return;
    }
    case Json::value_t::string:
        writeString(out, value.get_ref<const std::string&>());
        return;
    case Json::value_t::boolean:
        out.append(value.get<bool>() ? "true" : "false");
        return;
    case Json::value_t::number_integer:
        out.append(QByteArray::number(static_cast<qlonglong>(value.get<std::int64_t>())));
        return;
    // Kept apart from the signed case, since 18446744073709551615 would print as -1 through a
    // signed type.
    case Json::value_t::number_unsigned:
        out.append(QByteArray::number(static_cast<qulonglong>(value.get<std::uint64_t>())));
        return;
    case Json::value_t::number_float:
        writeDouble(out, value.get<double>());
        return;
    // Binary and discarded values have no JSON form, so null takes their place and the output
    // stays well formed.
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
        out.append("null");
        return;
    }
}

} // namespace

QByteArray writeCompact(const Json& value)
{
    QByteArray out;
    write(out, value, false);
    return out;
}

// The flag is handed down through each recursive call, so nested objects are sorted too. Numbers
// keep their kind: 12 and 12.0 give different bytes.
QByteArray writeCanonical(const Json& value)
{
    QByteArray out;
    write(out, value, true);
    return out;
}

} // namespace pelican::json
