/*
 * Decodes log lines into JSON objects and turns their members into display text. The line walkers
 * cut a log at line feeds, pass each piece through `parseObject` and hand only decoded objects to
 * the visitor, which can then dig with `member` and read leaves with `text` or `joinedTextBlocks`.
 * Lookups accept null and return null or none, so they nest without checks in between. The path,
 * blank and tag helpers work on plain strings, and nothing is kept between calls.
 */
#include "protocol/agents/transcript_text.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"

#include <QStringDecoder>
#include <QStringList>
#include <QUtf8StringView>

#include <algorithm>

namespace pelican::transcript {

bool isPatternSpace(char16_t c) { return isEcmaWhiteSpace(c); }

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
        // The blank is written only when a further character follows, so leading and trailing runs
        // leave none: "  a \n b " becomes "a b".
        if (pendingSpace && !out.isEmpty())
            out.append(u' ');
        pendingSpace = false;
        out.append(c);
    }
    return unicodeTrim(out);
}

QString lastPathSegment(const QString& path)
{
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == u'/')
        --end;
    if (end == 0)
        return path;
    // `end` is one past the last character that is no slash. For "a/b//" it is 3, the slash before
    // it is at 1, and one character from index 2 gives "b". Without a slash the index is -1 and
    // the segment starts at 0.
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

QString baseName(const QString& path)
{
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == u'/')
        --end;
    const QStringView rest(path.constData(), end);
    // A missing separator counts as -1, so a plain name is returned whole. For "/" the one kept
    // slash is itself the cut and the result is empty.
    const qsizetype cut = std::max(rest.lastIndexOf(u'/'), rest.lastIndexOf(u'\\'));
    return rest.sliced(cut + 1).toString();
}

bool parseObject(QByteArrayView line, Json& out)
{
    auto parsed = json::parseJson(line);
    if (!parsed || !parsed->is_object()) {
        // `out` is cleared on failure, so a caller that reuses one variable for many lines never
        // sees the previous object.
        out = Json();
        return false;
    }
    out = std::move(*parsed);
    return true;
}

bool parseObjectLenient(QByteArrayView line, Json& out)
{
    if (parseObject(line, out))
        return true;
    // Well-formed UTF-8 means the encoding was not the reason for the failure, and a second parse
    // would fail the same way.
    if (QUtf8StringView(line.data(), line.size()).isValidUtf8())
        return false;
    return parseObject(QString::fromUtf8(line).toUtf8(), out);
}

// The returned pointer refers into `value`; it is valid only while that object lives and the
// member is not removed.
const Json* member(const Json& value, const char* key)
{
    if (!value.is_object())
        return nullptr;
    const auto found = value.find(key);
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
    QString out = json::stringText(*value);
    // Decoding sets aside a unit per UTF-8 byte; a long log keeps a great many of these texts.
    out.squeeze();
    return out;
}

QString textOrEmpty(const Json* value) { return text(value).value_or(QString()); }

std::optional<QString> nonEmptyText(const Json* value)
{
    // Emptiness is tested on the stored bytes, before any conversion to a QString.
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty())
        return std::nullopt;
    return json::stringText(*value);
}

QString joinedTextBlocks(const Json* content, EmptyBlocks empty)
{
    if (const auto plain = text(content))
        return *plain;
    if (!isArray(content))
        return {};
    QStringList texts;
    for (const Json& block : *content) {
        if (!isText(member(block, "type"), "text"))
            continue;
        const Json* blockText = member(block, "text");
        // With blocks "a", "" and "b", Skip gives "a\nb" and Keep gives "a\n\nb". A block without
        // a string "text" is left out in both modes.
        if (auto t = empty == EmptyBlocks::Skip ? nonEmptyText(blockText) : text(blockText))
            texts.append(std::move(*t));
    }
    return texts.join(u'\n');
}

std::optional<ShownArgument> firstArgument(const Json* arguments,
    std::initializer_list<const char*> keys, std::initializer_list<const char*> pathKeys)
{
    if (!isObject(arguments))
        return std::nullopt;
    for (const char* key : keys) {
        auto value = nonEmptyText(member(arguments, key));
        if (!value)
            continue;
        // The characters are compared, not the pointers, since equal literals need not share an
        // address.
        const bool isPath = std::any_of(pathKeys.begin(), pathKeys.end(),
            [key](const char* pathKey) { return std::strcmp(key, pathKey) == 0; });
        return ShownArgument { std::move(*value), isPath };
    }
    return std::nullopt;
}

void forEachObjectLine(QByteArrayView bytes, const std::function<void(const Json&)>& visit)
{
    // One object is reused for all lines, so a visitor must copy what it wants to keep after it
    // returns.
    Json line;
    forEachLine(bytes, [&](QByteArrayView lineBytes, qsizetype) {
        if (parseObject(lineBytes, line))
            visit(line);
    });
}

void forEachObjectLine(QStringView text, const std::function<void(const Json&)>& visit)
{
    Json line;
    qsizetype start = 0;
    // `<=` lets a text that ends in a line feed yield its empty last line, as `forEachLine` does;
    // that line decodes to no object and is skipped.
    while (start <= text.size()) {
        const qsizetype found = text.indexOf(u'\n', start);
        const qsizetype end = found < 0 ? text.size() : found;
        if (parseObject(text.sliced(start, end - start).toUtf8(), line))
            visit(line);
        if (found < 0)
            break;
        start = end + 1;
    }
}

qsizetype lineCount(QByteArrayView bytes) { return bytes.count('\n') + 1; }

qsizetype lineCount(QStringView text) { return text.count(u'\n') + 1; }

std::optional<QString> decodeStringLiteral(const QString& literal)
{
    const auto decoded = json::parseJsonText(literal);
    if (!decoded || !decoded->is_string())
        return std::nullopt;
    return json::stringText(*decoded);
}

QString stripTagBlock(const QString& text, const QString& tag)
{
    // Removing a block and searching again from the start is quadratic on many blocks. The text
    // kept so far holds no open tag, so after a removal the next one can only begin in its last
    // `open.size() - 1` characters; every close tag lies in the unread rest.
    const QString open = u'<' + tag + u'>';
    const QString close = QStringLiteral("</") + tag + u'>';
    const QStringView input(text);
    qsizetype pos = input.indexOf(open);
    if (pos < 0)
        return text;
    QString kept = text.first(pos);
    qsizetype inKept = 0; // characters of the current open tag at the end of `kept`
    for (;;) {
        // The search starts right after the open tag. Its first `inKept` characters are in `kept`
        // and the rest begins at `pos`; with `inKept` 0 the whole tag begins at `pos`.
        const qsizetype closeAt = input.indexOf(close, pos - inKept + open.size());
        if (closeAt < 0)
            break;
        kept.chop(inKept);
        pos = closeAt + close.size();
        const qsizetype tail = std::min(open.size() - 1, kept.size());
        const qsizetype head = std::min(open.size() - 1, input.size() - pos);
        const QString joined = kept.last(tail) + input.sliced(pos, head).toString();
        // Neither side is long enough to hold a whole tag, so a match must straddle the cut. With
        // tag "t", "a<<t>x</t>t>y</t>b" leaves "a<" before "t>y</t>b": the seam is 1, `inKept`
        // becomes 1, and the final result is "ab".
        const qsizetype seam = joined.indexOf(open);
        if (seam >= 0 && seam < tail) {
            inKept = tail - seam;
            continue;
        }
        inKept = 0;
        const qsizetype next = input.indexOf(open, pos);
        if (next < 0)
            break;
        kept += input.sliced(pos, next - pos);
        pos = next;
    }
    // Also reached when a close tag is missing: `kept` was not chopped for that block, so the
    // unclosed open tag stays in the result.
    kept += input.sliced(pos);
    return kept;
}

} // namespace pelican::transcript
