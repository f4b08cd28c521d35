/*
 * Measures, trims and cuts UTF-16 text by code units, code points, graphemes or UTF-8 bytes.
 * Counting and cutting by code points or bytes share `unitsAt`, which steps over a surrogate pair
 * as one, so those cuts never split a pair. The trimming functions and the blank test share one
 * white space table. Lone surrogates are tolerated everywhere except in `isWellFormedUtf16`, which
 * exists to find them.
 */
#include "core/text.h"

#include <QTextBoundaryFinder>

namespace pelican {
namespace {

// Width of the code point at `i`: 2 for a surrogate pair, else 1.
qsizetype unitsAt(QStringView text, qsizetype i)
{
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return 2;
    return 1;
}

// UTF-8 width of the code point at `i` that is `units` wide.
qsizetype utf8BytesAt(QStringView text, qsizetype i, qsizetype units)
{
    if (units == 2)
        return 4;
    const QChar unit = text[i];
    if (unit.unicode() < 0x80 || unit.isSurrogate())
        return 1; // a lone surrogate becomes "?"
    return unit.unicode() < 0x800 ? 2 : 3;
}

// Testing single units is enough, since every white space character in the table fits in one.
qsizetype leadingWhiteSpace(QStringView text)
{
    qsizetype start = 0;
    while (start < text.size() && isUnicodeWhiteSpace(text[start].unicode()))
        ++start;
    return start;
}

qsizetype endWithoutTrailingWhiteSpace(QStringView text, qsizetype start)
{
    qsizetype end = text.size();
    // Stopping at `start` keeps all-blank text in range: for two spaces `start` and `end` are both
    // 2, and the trim gives an empty string.
    while (end > start && isUnicodeWhiteSpace(text[end - 1].unicode()))
        --end;
    return end;
}

} // namespace

qsizetype utf8ByteLength(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype units = unitsAt(text, i);
        bytes += utf8BytesAt(text, i, units);
        i += units;
    }
    return bytes;
}

qsizetype codePointCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); i += unitsAt(text, i))
        ++count;
    return count;
}

qsizetype graphemeCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at 0, so each step lands on the end of one grapheme: "e" with a combining
    // accent counts 1.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool isUnicodeWhiteSpace(char32_t c)
{
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20)
        return true;
    // Early exit for the rest of ASCII, the usual case.
    if (c < 0x85)
        return false;
    switch (c) {
    case 0x85:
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
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool isEcmaWhiteSpace(char32_t codePoint)
{
    // U+0085 is the only difference between the two sets.
    return codePoint != 0x85 && isUnicodeWhiteSpace(codePoint);
}

QString unicodeTrim(const QString& text)
{
    const qsizetype start = leadingWhiteSpace(text);
    const qsizetype end = endWithoutTrailingWhiteSpace(text, start);
    if (start == 0 && end == text.size())
        return text;
    return text.sliced(start, end - start);
}

QString unicodeTrimStart(const QString& text)
{
    const qsizetype start = leadingWhiteSpace(text);
    return start == 0 ? text : text.sliced(start);
}

QString unicodeTrimEnd(const QString& text)
{
    const qsizetype end = endWithoutTrailingWhiteSpace(text, 0);
    return end == text.size() ? text : text.first(end);
}

bool isUnicodeBlank(QStringView text) { return leadingWhiteSpace(text) == text.size(); }

bool isWellFormedUtf16(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return false;
            // Skips the low half of a valid pair, so the branch below meets only lone ones.
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

QString prefixUtf16(const QString& text, qsizetype maxUnits)
{
    if (maxUnits >= text.size())
        return text;
    if (maxUnits <= 0)
        return QString();
    qsizetype n = maxUnits;
    // `n` is below the size here, so `text[n]` exists. For "a" plus an emoji and a limit of 2, the
    // cut falls inside the pair and moves back to 1.
    if (text[n - 1].isHighSurrogate() && text[n].isLowSurrogate())
        --n;
    return text.first(n);
}

QString prefixCodePoints(const QString& text, qsizetype maxCodePoints)
{
    qsizetype i = 0;
    // A limit of zero or less never enters the loop and gives an empty prefix.
    for (qsizetype count = 0; i < text.size() && count < maxCodePoints; ++count)
        i += unitsAt(text, i);
    return i == text.size() ? text : text.first(i);
}

QString prefixUtf8Bytes(const QString& text, qsizetype maxBytes)
{
    qsizetype i = 0;
    qsizetype bytes = 0;
    while (i < text.size()) {
        const qsizetype units = unitsAt(text, i);
        const qsizetype width = utf8BytesAt(text, i, units);
        // Stops at the first code point that does not fit: "a€" with 3 bytes gives "a", as 1 + 3
        // exceeds 3.
        if (bytes + width > maxBytes)
            break;
        bytes += width;
        i += units;
    }
    return i == text.size() ? text : text.first(i);
}

} // namespace pelican
