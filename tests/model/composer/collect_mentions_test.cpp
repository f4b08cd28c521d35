/*
 * Checks that collectMentions() returns a mention only while its recorded range still holds the at
 * sign and the display name. Ranges that were edited, reversed or out of bounds are dropped, and a
 * person mentioned twice comes back twice.
 */
#include "model/composer/collect_mentions.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

// Offsets count UTF-16 units and end is exclusive. The range includes the at sign but display does
// not, so @张三 spans 0 to 3.
MentionSpan mentionRange(int start, int end, const char16_t* display, const char* id = "p1")
{
    return MentionSpan { start, end,
        ImMention {
            QStringLiteral("person"), QString::fromLatin1(id), QString::fromUtf16(display) } };
}

TEST(CollectMentions, KeepsOnlyIntactRangesInOrderWithoutDeduplication)
{
    const QString text = QString::fromUtf16(u"@张三 hi @李四 @张三 @Bob");
    // The text has 19 units, so the range 15 to 19 ends exactly at its end and is kept.
    const QList<MentionSpan> spans {
        mentionRange(0, 3, u"张三", "p1"),
        mentionRange(7, 10, u"李四X", "p2"), // edited since insertion
        mentionRange(11, 14, u"张三", "p1"), // the same person again
        mentionRange(15, 19, u"Bob", "p3"),
        mentionRange(15, 30, u"Bob", "p4"), // reaches past the text
        mentionRange(-1, 3, u"张三", "p5"), mentionRange(3, 0, u"", "p6"), // end before start
        mentionRange(4, 6, u"张三", "p7"), // "hi" is not the token
    };
    const std::vector<ImMention> got = collectMentions(spans, text);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, QStringLiteral("p1"));
    EXPECT_EQ(got[1].id, QStringLiteral("p1"));
    EXPECT_EQ(got[2].id, QStringLiteral("p3"));
    EXPECT_EQ(got[2].kind, QStringLiteral("person"));
}

} // namespace
} // namespace pelican
