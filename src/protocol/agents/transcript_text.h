#pragma once

#include "core/json.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>

/// Text and JSON helpers shared by the transcript parsers of every agent family.
/// Pure functions, safe on any thread.
namespace pelican::transcript {

// Trimming, blank tests and code point cuts come from core/text.h (`unicodeTrim`,
// `isUnicodeBlank`, `prefixCodePoints`, `prefixUtf16`, …).

/// White space as a regular expression's `\s` sees it: `isUnicodeWhiteSpace` without U+0085.
bool isPatternSpace(char16_t c);
/// Every run of `\s` white space becomes one blank; the ends are trimmed.
QString collapseSpaces(QStringView text);

/// The last non-empty segment between "/" separators; the text itself when there is none.
QString lastPathSegment(const QString& path);
/// Trailing "/" dropped (keeping at least one character), then the part after the last "/" or "\".
QString baseName(const QString& path);

/// `\s` of an ECMAScript pattern as a PCRE character class body (without brackets).
inline constexpr char16_t kPatternSpaceClass[]
    = u"\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
      u"\\x{3000}\\x{FEFF}";

/// `text` without its `<tag>`…`</tag>` blocks: the first open tag and the first close tag after
/// it are cut out, again and again, until one is missing. Linear in the text.
QString stripTagBlock(const QString& text, const QString& tag);

/// Decodes one line; true when it is a JSON object. Malformed input is never an exception.
bool parseObject(QByteArrayView line, Json& out);
/// As parseObject, but malformed UTF-8 is replaced by U+FFFD before decoding.
bool parseObjectLenient(QByteArrayView line, Json& out);

/// The member `key` of an object, or null when `value` is no object or lacks it.
const Json* member(const Json& value, const char* key);
const Json* member(const Json* value, const char* key);
bool isObject(const Json* value);
bool isArray(const Json* value);
/// True when `value` is the text `expected`.
bool isText(const Json* value, std::string_view expected);
std::optional<QString> text(const Json* value);
/// The text, or empty text for anything else.
QString textOrEmpty(const Json* value);
/// A non-empty text, or none.
std::optional<QString> nonEmptyText(const Json* value);
/// Decodes a JSON string literal (with its quotes); none when it is not one.
std::optional<QString> decodeStringLiteral(const QString& literal);

/// How `joinedTextBlocks` treats a text block whose text is empty.
enum class EmptyBlocks { Skip, Keep };
/// A message content as text: the content itself when it is text, else the "text" of its
/// `{"type":"text"}` blocks joined by line feeds; empty text for anything else.
QString joinedTextBlocks(const Json* content, EmptyBlocks empty);

/// A tool call argument picked for display.
struct ShownArgument {
    QString value;
    /// The value came from one of the path keys.
    bool isPath = false;
};
/// The first of `keys`, in that order, whose value in the object `arguments` is non-empty
/// text; none when `arguments` is no object or holds none of them.
std::optional<ShownArgument> firstArgument(const Json* arguments,
    std::initializer_list<const char*> keys, std::initializer_list<const char*> pathKeys);

/// Calls `visit(line, startOffset)` for every line of `bytes` cut at line feeds; the bytes after
/// the last line feed form a final line.
template <typename Visit> void forEachLine(QByteArrayView bytes, Visit&& visit)
{
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    while (start <= size) {
        const void* found
            = start < size ? std::memchr(data + start, '\n', size_t(size - start)) : nullptr;
        const qsizetype end = found ? static_cast<const char*>(found) - data : size;
        visit(QByteArrayView(data + start, end - start), start);
        if (!found)
            break;
        start = end + 1;
    }
}

/// Calls `visit(object)` for every line of `bytes` (as `forEachLine` cuts them) that decodes
/// to a JSON object; other lines are skipped.
void forEachObjectLine(QByteArrayView bytes, const std::function<void(const Json&)>& visit);
/// The same for a text, each line converted to UTF-8 on its own, so that a long log is never
/// held twice.
void forEachObjectLine(QStringView text, const std::function<void(const Json&)>& visit);

/// The number of lines `forEachLine` cuts: the most messages a window can make one by one.
/// Lists reserved to it never regrow (the untouched rest of the reservation costs no memory).
qsizetype lineCount(QByteArrayView bytes);
qsizetype lineCount(QStringView text);

/// The last `limit` elements (none for a limit below one).
template <typename T> QList<T> lastElements(QList<T> list, qsizetype limit)
{
    if (limit <= 0)
        return {};
    if (list.size() > limit)
        list.remove(0, list.size() - limit);
    return list;
}

} // namespace pelican::transcript
