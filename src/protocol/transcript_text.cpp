/*
 * Helpers for reading transcript lines: trimming and cutting text, taking names from paths, and
 * looking into JSON without exceptions. The parse functions fill a caller's value and report
 * whether it is an object. The lookups then pass pointers along, with null meaning absent, so
 * member, isText and text can be chained without checks in between.
 */
#include "protocol/transcript_text.h"

#include <QStringDecoder>
#include <QUtf8StringView>

#include <nlohmann/json.hpp>

namespace pelican::transcript {

namespace {

// U+0085 is missing here on purpose of the split below: isTrimSpace adds it, isPatternSpace does
// not.
bool isSpaceSeparatorOrLine(char16_t c)
{
    switch (c) {
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
    }
}

QString fromStd(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

} // namespace

bool isTrimSpace(char16_t c) { return c == 0x85 || isSpaceSeparatorOrLine(c); }

bool isPatternSpace(char16_t c) { return isSpaceSeparatorOrLine(c); }

QString trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimSpace(text[begin].unicode()))
        ++begin;
    while (end > begin && isTrimSpace(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin).toString();
}

QString trimmedStart(QStringView text)
{
    qsizetype begin = 0;
    while (begin < text.size() && isTrimSpace(text[begin].unicode()))
        ++begin;
    return text.sliced(begin).toString();
}

bool isBlank(QStringView text)
{
    for (QChar c : text) {
        if (!isTrimSpace(c.unicode()))
            return false;
    }
    return true;
}

QString collapseSpaces(QStringView text)
{
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (QChar c : text) {
        if (isPatternSpace(c.unicode())) {
            pendingSpace = true;
            continue;
        }
        // A gap is written just before the next visible character, so leading and trailing runs
        // vanish: " a \n b " becomes "a b".
        if (pendingSpace && !out.isEmpty())
            out.append(u' ');
        pendingSpace = false;
        out.append(c);
    }
    // U+0085 is not collapsed by the loop but is trimmed at the ends, along with a space beside
    // it: U+0085, space, "a" gives "a".
    return trimmed(out);
}

qsizetype codePointCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair counts once and a lone surrogate also counts as one, so "a" plus an
        // emoji is 3 units but 2 code points.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

QString leftCodePoints(const QString& text, qsizetype count)
{
    qsizetype units = 0;
    for (qsizetype seen = 0; units < text.size() && seen < count; ++seen) {
        if (text[units].isHighSurrogate() && units + 1 < text.size()
            && text[units + 1].isLowSurrogate())
            ++units;
        ++units;
    }
    return units >= text.size() ? text : text.left(units);
}

QString leftUnits(const QString& text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    // Steps back one unit if the cut would split a surrogate pair. For "a" plus an emoji and a
    // count of 2, the result is "a", so it may be shorter than asked.
    if (count > 0 && text[count - 1].isHighSurrogate() && text[count].isLowSurrogate())
        --count;
    return text.left(count);
}

QString lastPathSegment(const QString& path)
{
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == u'/')
        --end;
    // A path of slashes alone, or an empty one, comes back unchanged.
    if (end == 0)
        return path;
    // For "/a/b//", end is 4 and the slash is found at 2, so one unit from 3 is taken: "b".
    // Without a slash the index is -1 and the copy starts at 0.
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

QString baseName(const QString& path)
{
    qsizetype end = path.size();
    // Stops at one character, so "/" leaves an empty name here, whereas lastPathSegment returns
    // "/".
    while (end > 1 && path[end - 1] == u'/')
        --end;
    const QStringView rest(path.constData(), end);
    // A backslash also separates, but trailing ones are not stripped: "dir\" gives an empty name.
    const qsizetype cut = std::max(rest.lastIndexOf(u'/'), rest.lastIndexOf(u'\\'));
    return rest.sliced(cut + 1).toString();
}

bool parseObject(QByteArrayView line, Json& out)
{
    // The last argument turns exceptions off; malformed input gives a discarded value, which is
    // not an object. The output is overwritten even on failure.
    out = Json::parse(line.begin(), line.end(), nullptr, false);
    return out.is_object();
}

bool parseObjectLenient(QByteArrayView line, Json& out)
{
    if (parseObject(line, out))
        return true;
    // Valid UTF-8 that failed once would fail again, so the retry is kept for broken bytes.
    // Decoding replaces those with U+FFFD, after which the parser can accept the line.
    if (QUtf8StringView(line.data(), line.size()).isValidUtf8())
        return false;
    return parseObject(QString::fromUtf8(line).toUtf8(), out);
}

const Json* member(const Json& value, const char* key)
{
    if (!value.is_object())
        return nullptr;
    const auto found = value.find(key);
    // The pointer refers into the given value, so it holds only while that value lives and the
    // member is not removed.
    return found == value.end() ? nullptr : &*found;
}

const Json* member(const Json* value, const char* key)
{
    return value ? member(*value, key) : nullptr;
}

bool isObject(const Json* value) { return value && value->is_object(); }

bool isArray(const Json* value) { return value && value->is_array(); }

bool isText(const Json* value, std::string_view expected)
{
    return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

std::optional<QString> text(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    return fromStd(value->get_ref<const std::string&>());
}

QString textOrEmpty(const Json* value) { return text(value).value_or(QString()); }

std::optional<QString> nonEmptyText(const Json* value)
{
    // Differs from text() in treating "" as absent.
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty())
        return std::nullopt;
    return fromStd(value->get_ref<const std::string&>());
}

std::optional<QString> decodeStringLiteral(const QString& literal)
{
    const QByteArray bytes = literal.toUtf8();
    const Json decoded = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // The literal must include its quotes: "\"a\"" decodes to a, while a bare 12 parses as a
    // number and gives none.
    if (!decoded.is_string())
        return std::nullopt;
    return fromStd(decoded.get_ref<const std::string&>());
}

} // namespace pelican::transcript
