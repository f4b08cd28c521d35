/*
 * Checks how a transcript buffer joins byte runs that arrive at arbitrary offsets. Each table row
 * seeds a new buffer and compares the last contiguous run with the assembly of all runs. The
 * second test covers the step between text and bytes.
 */
#include "state/agents/transcript_buffer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

TEST(TranscriptBufferTest, TailRunAndAssemblyRemoveOverlapsAndCloseGaps)
{
    // Where runs overlap the earlier bytes win: "abcd" at 0 and "CDEF" at 2 give "abcdEF". A run
    // at the same offset replaces the old one. In the gap row the tail starts at 10, while the
    // assembly joins "ab" directly to "xyz".
    const struct {
        const char* name;
        std::vector<std::pair<qint64, QByteArray>> runs;
        qint64 tailStart;
        QByteArray tail;
        QByteArray assembled;
    } cases[] = {
        { "empty", {}, 0, "", "" },
        { "one run", { { 5, "abc" } }, 5, "abc", "abc" },
        { "adjacent", { { 0, "ab" }, { 2, "cd" } }, 0, "abcd", "abcd" },
        { "overlapping", { { 0, "abcd" }, { 2, "CDEF" } }, 0, "abcdEF", "abcdEF" },
        { "contained", { { 0, "abcdef" }, { 2, "XY" } }, 0, "abcdef", "abcdef" },
        { "gap", { { 0, "ab" }, { 10, "xy" }, { 11, "yz" } }, 10, "xyz", "abxyz" },
        { "replaced at an offset", { { 0, "old" }, { 0, "new!" } }, 0, "new!", "new!" },
        { "empty bytes ignored", { { 0, "ab" }, { 9, "" } }, 0, "ab", "ab" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptBuffer buffer;
        for (const auto& [offset, bytes] : c.runs)
            buffer.seedBytes(offset, bytes);
        EXPECT_EQ(buffer.tailStartOffset(), c.tailStart);
        EXPECT_EQ(buffer.tailRun(), std::make_pair(c.tailStart, c.tail));
        EXPECT_EQ(buffer.assembleBytes(), c.assembled);
    }
}

TEST(TranscriptBufferTest, TextIsStoredAsUtf8AndDecodedWithReplacement)
{
    TranscriptBuffer buffer;
    buffer.add(0, u"你好"_s);
    EXPECT_EQ(buffer.tailRun().second.size(), 6);
    // The two characters take six bytes, so offset 6 continues the run with a byte that is invalid
    // in UTF-8.
    buffer.seedBytes(6, QByteArray("\xff", 1));
    EXPECT_EQ(buffer.assembleText(), u"你好\uFFFD"_s);
    buffer.clear();
    EXPECT_TRUE(buffer.isEmpty());
}

} // namespace
} // namespace pelican
