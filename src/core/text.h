#pragma once

#include <QString>
#include <QStringView>

namespace pelican {

// A lone surrogate counts as one code point and, as `QString::toUtf8` writes it ("?"), one
// UTF-8 byte.

/// Number of bytes of the UTF-8 form of `text` (what `text.toUtf8().size()` gives).
qsizetype utf8ByteLength(QStringView text);
/// Number of Unicode code points in `text` (a surrogate pair counts once).
qsizetype codePointCount(QStringView text);
/// Number of user-perceived characters (extended grapheme clusters) in `text`: an emoji ZWJ
/// sequence, a flag or a letter with combining marks counts once.
qsizetype graphemeCount(const QString& text);

/// True for the Unicode White_Space characters and U+FEFF: U+0009..U+000D, U+0020, U+0085,
/// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF.
bool isUnicodeWhiteSpace(char32_t codePoint);
/// White space as `\s` of an ECMAScript pattern sees it: `isUnicodeWhiteSpace` without U+0085.
bool isEcmaWhiteSpace(char32_t codePoint);
/// `text` without leading and trailing `isUnicodeWhiteSpace` characters. Unlike
/// `QString::trimmed` it removes U+FEFF.
QString unicodeTrim(const QString& text);
/// `text` without leading `isUnicodeWhiteSpace` characters.
QString unicodeTrimStart(const QString& text);
/// `text` without trailing `isUnicodeWhiteSpace` characters.
QString unicodeTrimEnd(const QString& text);
/// True when `text` is empty or holds only `isUnicodeWhiteSpace` characters.
bool isUnicodeBlank(QStringView text);

/// True when `text` has no lone surrogate (every high surrogate is followed by a low one and
/// every low one follows a high one).
bool isWellFormedUtf16(QStringView text);
/// The longest prefix of at most `maxUnits` UTF-16 code units that does not split a surrogate
/// pair. A negative `maxUnits` gives the empty text.
QString prefixUtf16(const QString& text, qsizetype maxUnits);
/// The longest prefix of at most `maxCodePoints` code points.
QString prefixCodePoints(const QString& text, qsizetype maxCodePoints);
/// The longest prefix whose UTF-8 form has at most `maxBytes` bytes; never splits a code point.
QString prefixUtf8Bytes(const QString& text, qsizetype maxBytes);

} // namespace pelican
