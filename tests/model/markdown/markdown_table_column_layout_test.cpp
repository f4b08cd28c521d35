#include "model/markdown/markdown_table_column_layout.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

TEST(MarkdownTableColumnLayout, SharesTheAvailableWidth)
{
    // 118, 318 and 68 wanted (content plus 18) in 300: the minimums fit, the first two wrap.
    const auto narrowed = MarkdownTableColumnLayout::resolve({ 100, 300, 50 }, 18, 300);
    ASSERT_EQ(narrowed.widths.size(), 3);
    EXPECT_NEAR(narrowed.widths[0], 85.9, 0.1);
    EXPECT_NEAR(narrowed.widths[1], 146.1, 0.1);
    EXPECT_DOUBLE_EQ(narrowed.widths[2], 68);
    EXPECT_EQ(narrowed.wraps, (QList<bool> { true, true, false }));
    EXPECT_NEAR(narrowed.textWidths[0], 85.9 - 18, 0.1);

    // Five columns of 150 in 300: the minimums (360) do not fit, so nothing shrinks.
    const auto scrolled = MarkdownTableColumnLayout::resolve({ 132, 132, 132, 132, 132 }, 18, 300);
    EXPECT_EQ(scrolled.widths, (QList<qreal> { 150, 150, 150, 150, 150 }));
    EXPECT_EQ(scrolled.wraps, (QList<bool>(5, false)));

    // Spare room is shared in proportion to the wanted widths.
    const auto grown = MarkdownTableColumnLayout::resolve({ 82, 32 }, 18, 300);
    EXPECT_EQ(grown.widths, (QList<qreal> { 200, 100 }));
    EXPECT_EQ(grown.textWidths, (QList<qreal> { 182, 82 }));

    const auto empty = MarkdownTableColumnLayout::resolve({ 0, 0 }, 0, 100);
    EXPECT_EQ(empty.widths, (QList<qreal> { 50, 50 }));
}

} // namespace
} // namespace pelican
