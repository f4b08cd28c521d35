/*
 * Checks text helpers that count, trim and cut strings by different units: UTF-16 units, UTF-8
 * bytes, code points and graphemes. The cases centre on text where these units disagree, such as
 * emoji, combining marks and unpaired surrogates. Tables run one input through several helpers, so
 * their results can be compared side by side.
 */
#include "core/text.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// These are the two halves of 😀: high followed by low would form a valid pair, so the tests use
// them apart or in reverse order.
const QString kLoneHigh = QString(QChar(0xD83D));
const QString kLoneLow = QString(QChar(0xDE00));

TEST(TextTest, CountsBytesCodePointsAndGraphemes)
{
    struct Case {
        QString text;
        qsizetype bytes;
        qsizetype codePoints;
        qsizetype graphemes;
    };
    // In the family sequence, four emoji of four bytes and three joiners of three bytes give 25
    // bytes and seven code points, yet one visible character. A lone surrogate counts as one byte,
    // as its replacement "?" does.
    const Case cases[] = {
        { QString(), 0, 0, 0 },
        { u"abc"_s, 3, 3, 3 },
        { u"é中"_s, 5, 2, 2 },
        { u"😀"_s, 4, 1, 1 },
        { u"e\u0301"_s, 3, 2, 1 }, // combining acute
        { u"👩\u200D👩\u200D👧\u200D👦"_s, 25, 7, 1 }, // family ZWJ sequence
        { u"👍🏽"_s, 8, 2, 1 }, // skin-tone modifier
        { u"🇨🇳🇯🇵"_s, 16, 4, 2 }, // two flags
        { u"\r\n"_s, 2, 2, 1 },
        { u"a"_s + kLoneHigh + u"b"_s, 3, 3, 3 }, // lone surrogate written as "?"
        { kLoneLow + u"é"_s + kLoneHigh, 4, 3, 3 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ByteLength(c.text), c.bytes) << qPrintable(c.text);
        // Compares the count with what Qt's encoder really produces, so the table and the
        // conversion cannot drift apart.
        EXPECT_EQ(utf8ByteLength(c.text), c.text.toUtf8().size()) << qPrintable(c.text);
        EXPECT_EQ(codePointCount(c.text), c.codePoints) << qPrintable(c.text);
        EXPECT_EQ(graphemeCount(c.text), c.graphemes) << qPrintable(c.text);
    }
}

TEST(TextTest, WhiteSpaceIsTheUnicodeSetPlusByteOrderMark)
{
    const char32_t white[] = { 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000,
        0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF };
    // Near misses: neighbours of the accepted ranges, and invisible characters such as U+200B that
    // lack the white space property despite their name.
    const char32_t other[] = { 0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x84, 0x180E, 0x200B, 0x200C,
        0x2060, 0xFFFE, 0x1F600 };
    // The cast makes a failure print the code point as a hexadecimal number.
    for (char32_t c : white)
        EXPECT_TRUE(isUnicodeWhiteSpace(c)) << std::hex << quint32(c);
    for (char32_t c : other)
        EXPECT_FALSE(isUnicodeWhiteSpace(c)) << std::hex << quint32(c);
}

TEST(TextTest, TrimRemovesUnicodeWhiteSpaceUnlikeQtTrimmed)
{
    struct Case {
        QString text;
        QString trimmed;
    };
    // Only the ends are trimmed, so the inner space of "a b" stays. Control characters such as
    // U+001F and zero-width spaces are not white space and survive.
    const Case cases[] = {
        { u"  a b  "_s, u"a b"_s },
        { u"\u3000全角\u3000"_s, u"全角"_s },
        { u"\uFEFFtext\uFEFF"_s, u"text"_s },
        { u"\u00A0\u2028x\u205F\u202F"_s, u"x"_s },
        { u"\u001Fkeep\u001C"_s, u"\u001Fkeep\u001C"_s },
        { u"\u200Bzero-width\u200B"_s, u"\u200Bzero-width\u200B"_s },
        { u" \t\n"_s, QString() },
        { QString(), QString() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(unicodeTrim(c.text), c.trimmed) << qPrintable(c.text);
    EXPECT_NE(u"\uFEFFa"_s.trimmed(), unicodeTrim(u"\uFEFFa"_s))
        << "the platform trim keeps U+FEFF";

    EXPECT_EQ(unicodeTrimStart(u"\u3000 a \u3000"_s), u"a \u3000"_s);
    EXPECT_EQ(unicodeTrimEnd(u"\u3000 a \u3000"_s), u"\u3000 a"_s);
    EXPECT_TRUE(isUnicodeBlank(u"\uFEFF\u3000\n"_s));
    EXPECT_FALSE(isUnicodeBlank(u"\u200B"_s));
}

TEST(TextTest, PrefixesNeverSplitACharacter)
{
    const QString text = u"a😀中b"_s; // units: 1 + 2 + 1 + 1; bytes: 1 + 4 + 3 + 1
    struct Case {
        qsizetype limit;
        QString utf16;
        QString codePoints;
        QString utf8;
    };
    // A limit that falls inside a character drops that character whole. The emoji takes bytes 2 to
    // 5, so byte limits 2 to 4 still give "a" and 5 adds it; in UTF-16 units it needs a limit of
    // 3. Negative limits give an empty string, and limits beyond the end give the full text.
    const Case cases[] = {
        { -1, QString(), QString(), QString() },
        { 0, QString(), QString(), QString() },
        { 1, u"a"_s, u"a"_s, u"a"_s },
        { 2, u"a"_s, u"a😀"_s, u"a"_s },
        { 3, u"a😀"_s, u"a😀中"_s, u"a"_s },
        { 4, u"a😀中"_s, text, u"a"_s },
        { 5, text, text, u"a😀"_s },
        { 8, text, text, u"a😀中"_s },
        { 9, text, text, text },
        { 100, text, text, text },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prefixUtf16(text, c.limit), c.utf16) << c.limit;
        EXPECT_EQ(prefixCodePoints(text, c.limit), c.codePoints) << c.limit;
        EXPECT_EQ(prefixUtf8Bytes(text, c.limit), c.utf8) << c.limit;
    }
    // A lone surrogate is not a pair, so cutting right after it is allowed.
    EXPECT_EQ(prefixUtf16(kLoneHigh + u"x"_s, 1), kLoneHigh);
}

TEST(TextTest, WellFormedUtf16HasNoLoneSurrogates)
{
    EXPECT_TRUE(isWellFormedUtf16(u""_s));
    EXPECT_TRUE(isWellFormedUtf16(u"a😀b"_s));
    EXPECT_FALSE(isWellFormedUtf16(kLoneHigh));
    EXPECT_FALSE(isWellFormedUtf16(kLoneLow + u"a"_s));
    EXPECT_FALSE(isWellFormedUtf16(u"a"_s + kLoneHigh + u"b"_s));
    // Both halves are present but in the wrong order, so neither belongs to a pair.
    EXPECT_FALSE(isWellFormedUtf16(kLoneLow + kLoneHigh));
}

} // namespace
} // namespace pelican
