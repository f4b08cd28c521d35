/*
 * Exercises strict UTF-8 handling on whole buffers and on streams cut at arbitrary places. Two
 * shared tables of valid and invalid samples feed the whole-buffer checks, and the invalid ones
 * are pushed through the stream decoder as well. The decoder holds back an unfinished character
 * between pushes, and finish() has to be called at the end to learn whether one was left over.
 */
#include "core/errors.h"
#include "core/utf8.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

struct Sample {
    const char* name;
    QByteArray bytes;
};

// The length is passed for the sample with a NUL because the constructor taking only a pointer
// would stop at that byte.
const Sample kValid[] = {
    { "empty", QByteArray() },
    { "ascii with nul", QByteArray("a\0b", 3) },
    { "two-byte edges", "\xC2\x80\xDF\xBF" },
    { "three-byte edges", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF" },
    { "four-byte edges", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF" },
    { "byte-order mark", "\xEF\xBB\xBFx" },
};

// Some literals are split in two because a hex escape takes in all the hex digits that follow, and
// the letter a is one of them.
const Sample kInvalid[] = {
    { "lone continuation", "a\x80" },
    { "overlong two-byte", "\xC0\xAF" },
    { "overlong C1", "\xC1\xBF" },
    { "overlong three-byte", "\xE0\x80\xAF" },
    { "overlong four-byte", "\xF0\x80\x80\xAF" },
    { "surrogate D800", "\xED\xA0\x80" },
    { "surrogate DFFF", "\xED\xBF\xBF" },
    { "above U+10FFFF", "\xF4\x90\x80\x80" },
    { "lead F5", "\xF5\x80\x80\x80" },
    { "byte FF", "\xFF" },
    { "missing continuation",
        "\xE4\xB8"
        "a" },
    { "truncated at end", "ok\xF0\x9F\x98" },
};

TEST(Utf8Test, StrictDecodingRejectsEveryInvalidForm)
{
    for (const auto& s : kValid) {
        // Empty input decodes to an empty string inside the optional, which differs from the
        // nullopt that marks invalid input.
        const auto text = decodeUtf8Strict(s.bytes);
        ASSERT_TRUE(text.has_value()) << s.name;
        EXPECT_EQ(text->toUtf8(), s.bytes) << s.name;
        EXPECT_EQ(validUtf8PrefixLength(s.bytes), s.bytes.size()) << s.name;
    }
    for (const auto& s : kInvalid) {
        EXPECT_EQ(decodeUtf8Strict(s.bytes), std::nullopt) << s.name;
        EXPECT_FALSE(isValidUtf8(s.bytes)) << s.name;
    }
    // A leading byte-order mark is kept as a character, so encoding the text again gives the same
    // bytes.
    EXPECT_EQ(decodeUtf8Strict("\xEF\xBB\xBFx"), u"\uFEFFx"_s);
    // Two ASCII bytes and one three-byte character make 5; the surrogate after them ends the valid
    // prefix, and the final z is not reached.
    EXPECT_EQ(validUtf8PrefixLength("ab\xE4\xB8\xAD\xED\xA0\x80z"), 5);
    EXPECT_EQ(utf8SequenceLength("a\xF0\x9F\x98\x80", 1), 4);
    // A sequence cut short and an index beyond the data both give length 0.
    EXPECT_EQ(utf8SequenceLength("a\xF0\x9F\x98", 1), 0);
    EXPECT_EQ(utf8SequenceLength("a", 5), 0);
}

TEST(Utf8Test, StreamKeepsACharacterSplitAcrossChunks)
{
    const QByteArray whole = "data: 鹈鹕😀\n"_ba;
    // Every way of cutting the stream into two chunks gives the same text.
    for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
        Utf8StreamDecoder decoder;
        QString text = decoder.push(whole.first(cut));
        text += decoder.push(whole.sliced(cut));
        EXPECT_NO_THROW(decoder.finish()) << cut;
        EXPECT_EQ(text, u"data: 鹈鹕😀\n"_s) << cut;
    }
    // One byte at a time: nothing is returned until a character is complete.
    Utf8StreamDecoder decoder;
    EXPECT_EQ(decoder.push("\xF0"), QString());
    EXPECT_EQ(decoder.push("\x9F"), QString());
    EXPECT_EQ(decoder.push("\x98"), QString());
    EXPECT_TRUE(decoder.hasPending());
    EXPECT_EQ(decoder.push("\x80"
                           "a"),
        u"😀a"_s);
    EXPECT_FALSE(decoder.hasPending());
}

TEST(Utf8Test, StreamFailsOnInvalidBytesAndOnATruncatedEnd)
{
    for (const auto& s : kInvalid) {
        // A truncated sequence could still be completed by a later push, so push() does not throw
        // for it; finish() reports it, as checked at the end of this test.
        if (QByteArrayView(s.name) == "truncated at end")
            continue;
        Utf8StreamDecoder decoder;
        EXPECT_THROW(decoder.push(s.bytes), FormatError) << s.name;
        // A failed push leaves no bytes behind that could join the next chunk.
        EXPECT_FALSE(decoder.hasPending()) << s.name;
    }
    // A prefix that can never become valid fails at once, before more bytes arrive.
    for (const char* prefix : { "\xE0\x80", "\xED\xA0", "\xF4\x90", "\xF0\x8F" }) {
        Utf8StreamDecoder decoder;
        EXPECT_THROW(decoder.push(prefix), FormatError) << prefix;
    }
    // An invalid byte in a later chunk continuing a pending sequence.
    Utf8StreamDecoder split;
    // The complete part is handed out at once and only the lead byte is held back.
    EXPECT_EQ(split.push("ok\xE4"), u"ok"_s);
    EXPECT_THROW(split.push("\xB8"
                            "a"),
        FormatError);

    Utf8StreamDecoder truncated;
    EXPECT_EQ(truncated.push("ok\xF0\x9F\x98"), u"ok"_s);
    EXPECT_THROW(truncated.finish(), FormatError);
    EXPECT_NO_THROW(truncated.finish()) << "finish resets the decoder";
    EXPECT_EQ(truncated.push("x"), u"x"_s);
}

} // namespace
} // namespace pelican
