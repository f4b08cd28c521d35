/*
 * Checks that copies of a chunked list stay independent when one of them is cut or extended, and
 * that iterators and indexing agree with a plain vector. Contents are compared through vectors
 * built from the list's iterators, so each comparison also walks the chunks.
 */
#include "core/chunked_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace pelican {
namespace {

std::vector<int> chunkedValues(const ChunkedList<int>& list) { return { list.begin(), list.end() }; }

// Each value equals its index, so a lost, doubled or shifted element shows up in the comparison.
std::vector<int> chunkedCount(int n)
{
    std::vector<int> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out[std::size_t(i)] = i;
    return out;
}

TEST(ChunkedListTest, CopiesKeepTheirValuesWhileTheOriginalGrowsOrShrinks)
{
    constexpr int kChunk = int(ChunkedList<int>::kChunkSize);
    // Lengths at, around and well past chunk boundaries; cuts inside and at the edge of a chunk.
    for (const int n : { 0, 1, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 7 }) {
        ChunkedList<int> list;
        for (int i = 0; i < n; ++i)
            list.push_back(i);
        ASSERT_EQ(chunkedValues(list), chunkedCount(n)) << n;
        const ChunkedList<int> kept = list;
        for (const int cut : { n, n / 2, n > 0 ? n - 1 : 0, kChunk, 0 }) {
            // The cut at kChunk lies beyond the shorter lists.
            if (cut > n)
                continue;
            // Every cut starts from a new copy of `kept`. The pushes after truncate write where
            // `kept` still has its own elements, so storage shared without care would show there.
            ChunkedList<int> next = kept;
            next.truncate(std::size_t(cut));
            next.push_back(-1);
            next.push_back(-2);
            auto expected = chunkedCount(cut);
            expected.push_back(-1);
            expected.push_back(-2);
            EXPECT_EQ(chunkedValues(next), expected) << n << " cut " << cut;
            EXPECT_EQ(chunkedValues(kept), chunkedCount(n)) << n << " cut " << cut;
        }
        list.push_back(n);
        EXPECT_EQ(chunkedValues(kept), chunkedCount(n)) << n;
        EXPECT_EQ(list.size(), std::size_t(n + 1));
        EXPECT_EQ(list.back(), n);
        EXPECT_FALSE(list == kept);
        // Cutting the extra element off again restores equality, which goes by content.
        list.truncate(std::size_t(n));
        EXPECT_TRUE(list == kept);
    }
}

TEST(ChunkedListTest, IteratesBothWaysAndAnswersAtOutOfRange)
{
    const auto values = chunkedCount(600);
    const ChunkedList<int> list(values.begin(), values.end());
    EXPECT_EQ(std::vector<int>(list.rbegin(), list.rend()).front(), 599);
    EXPECT_EQ(*std::find(list.begin(), list.end(), 300), 300);
    EXPECT_EQ(std::find(list.begin(), list.end(), 300) - list.begin(), 300);
    EXPECT_EQ(list.begin()[257], 257);
    EXPECT_EQ(list.at(599), 599);
    EXPECT_THROW((void)list.at(600), std::out_of_range);
}

} // namespace
} // namespace pelican
