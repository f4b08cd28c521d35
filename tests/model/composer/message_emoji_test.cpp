/*
 * Checks how message text is cut into plain and emoji spans. The table runs each text through
 * messageEmojiTextSpans() and containsMessageEmoji(), which have to agree, and joins the spans
 * again to prove that no character is lost. Further tests use very long inputs and the visitor
 * form, which reports offsets instead of strings.
 */
#include "model/composer/message_emoji.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

// Spans as "text|" for plain and "<text>|" for emoji.
QString describeEmojiSpans(const QList<MessageEmojiSpan>& spans)
{
    QString out;
    for (const MessageEmojiSpan& span : spans)
        out += (span.emoji ? u'<' + span.text + u'>' : span.text) + u'|';
    return out;
}

// One row of the table: the input, its spans in the notation of describeEmojiSpans(), and whether
// it holds an emoji at all.
struct EmojiCase {
    const char* name;
    const char16_t* text;
    const char16_t* spans;
    bool contains;
};

// Makes GoogleTest name the failing case instead of dumping the struct's pointers.
void PrintTo(const EmojiCase& c, std::ostream* os) { *os << c.name; }

class MessageEmojiTable : public ::testing::TestWithParam<EmojiCase> { };

TEST_P(MessageEmojiTable, CutsTheTextAndGivesItBack)
{
    const EmojiCase& c = GetParam();
    const QString text = QString::fromUtf16(c.text);
    const QList<MessageEmojiSpan> spans = messageEmojiTextSpans(text);
    EXPECT_EQ(describeEmojiSpans(spans), QString::fromUtf16(c.spans));
    QString joined;
    for (const MessageEmojiSpan& span : spans) {
        // An empty span would vanish in the joined text, so it needs a check of its own.
        EXPECT_FALSE(span.text.isEmpty());
        joined += span.text;
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(containsMessageEmoji(text), c.contains);
}

// A variation selector decides for characters that exist in both styles: U+2764 with U+FE0F is an
// emoji, with U+FE0E it is plain, and U+263A alone is plain. Sequences joined by U+200D, flag
// pairs and skin tones must stay in one span, while two separate emoji give two. The literal with
// the lone surrogate is split before the b because a hex escape takes in all hex digits that
// follow, and b is one.
INSTANTIATE_TEST_SUITE_P(Clusters, MessageEmojiTable,
    ::testing::Values(EmojiCase { "empty", u"", u"", false },
        EmojiCase { "letters and a thumbs-up", u"ok\U0001F44D", u"ok|<\U0001F44D>|", true },
        EmojiCase { "white smiling face has text presentation", u"\u263A", u"\u263A|", false },
        EmojiCase { "white smiling face with VS16", u"\u263A\uFE0F", u"<\u263A\uFE0F>|", true },
        EmojiCase { "heavy black heart with VS15", u"\u2764\uFE0E", u"\u2764\uFE0E|", false },
        EmojiCase {
            "heavy black heart with VS16", u"a\u2764\uFE0Fb", u"a|<\u2764\uFE0F>|b|", true },
        EmojiCase { "keycap with VS16", u"1\uFE0F\u20E3", u"<1\uFE0F\u20E3>|", true },
        EmojiCase { "keycap without VS16", u"#\u20E3!", u"<#\u20E3>|!|", true },
        EmojiCase { "digits alone", u"a1#*", u"a1#*|", false },
        EmojiCase { "family sequence is one span", u"x\U0001F468\u200D\U0001F469\u200D\U0001F467y",
            u"x|<\U0001F468\u200D\U0001F469\u200D\U0001F467>|y|", true },
        EmojiCase { "flag sequence is one span", u"\U0001F1E8\U0001F1F3",
            u"<\U0001F1E8\U0001F1F3>|", true },
        EmojiCase { "skin tone modifier stays with its emoji", u"\U0001F44D\U0001F3FD",
            u"<\U0001F44D\U0001F3FD>|", true },
        EmojiCase { "two emoji in a row, no empty span between", u"\U0001F600\U0001F600",
            u"<\U0001F600>|<\U0001F600>|", true },
        EmojiCase {
            "Chinese text and the sticker token stay plain", u"你好[狗头]", u"你好[狗头]|", false },
        EmojiCase { "a lone surrogate is plain",
            u"a\xD83D"
            "b",
            u"a\xD83D"
            "b|",
            false },
        EmojiCase { "an emoji after a lone surrogate is still found", u"\xDC00 \U0001F44D",
            u"\xDC00 |<\U0001F44D>|", true }));

TEST(MessageEmoji, LongHostileInputsStayOneSpanEach)
{
    // One cluster of a letter and a million combining marks, and a megabyte of plain text: both are
    // handled in one linear pass and come back as a single plain span.
    QString marks(1 << 20, QChar(0x0301));
    // The letter gives the marks a base to attach to, so the whole string forms a single cluster.
    marks.prepend(u'a');
    QList<MessageEmojiSpan> spans = messageEmojiTextSpans(marks);
    ASSERT_EQ(spans.size(), 1);
    EXPECT_FALSE(spans[0].emoji);
    EXPECT_FALSE(containsMessageEmoji(marks));

    QString plain = QString(u'x').repeated(1 << 20);
    plain.append(QStringLiteral(u"\U0001F44D"));
    spans = messageEmojiTextSpans(plain);
    // The emoji at the very end proves that the scan reaches it after a megabyte of plain text,
    // and that the plain part is not split on the way.
    ASSERT_EQ(spans.size(), 2);
    EXPECT_EQ(spans[0].text.size(), 1 << 20);
    EXPECT_TRUE(spans[1].emoji);
    EXPECT_TRUE(containsMessageEmoji(plain));
}

// Offsets and lengths count UTF-16 units. The thumbs-up is a surrogate pair, so it starts at 2
// with length 2 and the final letter starts at 4. The spans arrive in text order without gaps.
TEST(MessageEmoji, VisitorReportsOffsets)
{
    const QString text = QStringLiteral(u"ab\U0001F44Dc");
    QList<std::tuple<qsizetype, qsizetype, bool>> seen;
    forEachMessageEmojiSpan(text, [&](qsizetype start, qsizetype length, bool emoji) {
        seen.append({ start, length, emoji });
    });
    const QList<std::tuple<qsizetype, qsizetype, bool>> expected { { 0, 2, false }, { 2, 2, true },
        { 4, 1, false } };
    EXPECT_EQ(seen, expected);
}

} // namespace
} // namespace pelican
