/*
 * Checks a small Markdown renderer that turns UTF-16 text into plain text plus ranges. Markers are
 * removed from the text, and what they meant is returned as style ranges and, for table rows,
 * paragraph ranges. All positions count UTF-16 units of the output, not of the input, so they
 * shift with every marker dropped before them. Syntax that is incomplete or not supported stays in
 * the text as written and gets no style.
 */
#include "native/reader_markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace large_text_reader {
namespace {

using Role = ReaderStyleRole;

// Gives a braced list a type; the parentheses around it also keep its commas from splitting the
// test macro's arguments.
std::vector<ReaderStyleRange> Styles(std::initializer_list<ReaderStyleRange> ranges)
{
    return ranges;
}

// Describes one table row of the output. The length covers the cells and the tabs between them but
// not the line feed after the row.
ReaderParagraphRange Row(std::uint64_t start, std::uint64_t length, std::uint64_t columns)
{
    return { ReaderParagraphKind::tableRow, start, length, columns };
}

TEST(ReaderMarkdown, SampleDocumentDropsMarkersAndOrdersRanges)
{
    const auto r
        = RenderReaderMarkdown(u"# **Title**\n### Small `code`\n- first **bold**\n"
                               u"* second `x`\n```cpp\n<b>raw</b>\n**literal**\n```\ntail");
    EXPECT_EQ(r.text,
        u"Title\nSmall code\n\u2022 first bold\n\u2022 second x\n<b>raw</b>\n**literal**\ntail");
    EXPECT_EQ(r.text.size(), 68u);
    // Ranges come line by line, and within a line the inner ones precede the heading that holds
    // them, so the code at 12 is listed before its heading at 6. The block's 23 units are 10 + 1 +
    // 11 + 1: both code lines with their line feeds.
    EXPECT_EQ(r.styles,
        Styles({ { Role::bold, 0, 5 }, { Role::heading1, 0, 5 }, { Role::inlineCode, 12, 4 },
            { Role::heading3, 6, 10 }, { Role::bold, 25, 4 }, { Role::inlineCode, 39, 1 },
            { Role::codeBlock, 41, 23 } }));
    EXPECT_TRUE(r.paragraphs.empty());
}

// Seven hashes are no heading, so that line keeps its markers and gets no range.
TEST(ReaderMarkdown, HeadingLevelsOneToSixOnly)
{
    const auto r = RenderReaderMarkdown(
        u"# one\n## two\n### three\n#### four\n##### five\n###### six\n####### raw");
    EXPECT_EQ(r.text, u"one\ntwo\nthree\nfour\nfive\nsix\n####### raw");
    EXPECT_EQ(r.styles,
        Styles({ { Role::heading1, 0, 3 }, { Role::heading2, 4, 3 }, { Role::heading3, 8, 5 },
            { Role::heading4, 14, 4 }, { Role::heading5, 19, 4 }, { Role::heading6, 24, 3 } }));
}

TEST(ReaderMarkdown, TablesUseTabsFitRowsAndFailSoftOnShortDelimiters)
{
    const std::u16string input = u"| Name | Note | Extra |\n| :--- | ---: | --- |\n"
                                 u"| A\\|B | `x|y` | tail |\n| one | two |\n| 1 | 2 | 3 | 4 |\n\n"
                                 u"ordinary | prose\n-- | ---";
    // Guards the sample itself: with its escapes and joined literals it is easy to change by
    // accident.
    ASSERT_EQ(input.size(), 128u);
    const auto r = RenderReaderMarkdown(input);
    // Cells are joined by tabs. An escaped pipe or one inside code doesn't split a cell. The short
    // row is filled up with an empty cell, hence its trailing tab, and the surplus cell joins the
    // last column as "3 | 4". The two-dash delimiter is too short, so the last two lines stay
    // plain text.
    EXPECT_EQ(r.text,
        u"Name\tNote\tExtra\nA|B\tx|y\ttail\none\ttwo\t\n1\t2\t3 | 4\n\nordinary | prose\n-- | "
        u"---");
    EXPECT_EQ(r.styles, Styles({ { Role::tableHeader, 0, 15 }, { Role::inlineCode, 20, 3 } }));
    // Each start is the previous start plus its length plus one line feed: 0 + 15 + 1 = 16, then
    // 16 + 12 + 1 = 29.
    EXPECT_EQ(r.paragraphs,
        (std::vector<ReaderParagraphRange> {
            Row(0, 15, 3), Row(16, 12, 3), Row(29, 8, 3), Row(38, 9, 3) }));
}

TEST(ReaderMarkdown, TableEdges)
{
    // Header cells all empty: no table.
    auto r = RenderReaderMarkdown(u"| | |\n| --- | --- |");
    EXPECT_TRUE(r.paragraphs.empty());
    // A one-cell line ends the body; the last row has no line feed after it.
    r = RenderReaderMarkdown(u"| a | b |\n|---|:---:|\n| c | d |\n| lone |");
    EXPECT_EQ(r.text, u"a\tb\nc\td\n| lone |");
    EXPECT_EQ(r.paragraphs, (std::vector<ReaderParagraphRange> { Row(0, 3, 2), Row(4, 3, 2) }));
    // Column counts of header and delimiter must agree.
    r = RenderReaderMarkdown(u"a | b | c\n--- | ---");
    EXPECT_EQ(r.text, u"a | b | c\n--- | ---");
    EXPECT_TRUE(r.paragraphs.empty());
}

// HTML, links and images are kept whole, so the bold and code markers inside their labels stay
// too. The unclosed fence at the end keeps the bold line after it literal.
TEST(ReaderMarkdown, LiteralSyntaxPassesThroughUnstyled)
{
    const std::u16string input
        = u"<script>alert(1)</script>\n"
          u"[**label**](https://example.com/a) ![`alt`](https://example.com/b.png)\n"
          u"**unclosed\n`unclosed\n```lang\n**inside incomplete fence**\n";
    const auto r = RenderReaderMarkdown(input);
    EXPECT_EQ(r.text, input);
    EXPECT_TRUE(r.styles.empty());
    EXPECT_TRUE(r.paragraphs.empty());
}

TEST(ReaderMarkdown, SurrogatePairsCountTwoUnitsAndStayWhole)
{
    const auto r = RenderReaderMarkdown(u"\U0001F600 **粗体** `码\U0001F600`");
    EXPECT_EQ(r.text, u"\U0001F600 粗体 码\U0001F600");
    // The emoji takes two units and the space one, so bold starts at 3. The code span is one
    // character plus another emoji, 3 units.
    EXPECT_EQ(r.styles, Styles({ { Role::bold, 3, 2 }, { Role::inlineCode, 6, 3 } }));
}

// A text-only case; the name is printed when it fails, since the inputs are hard to tell apart.
struct TextCase {
    const char* name;
    std::u16string input;
    std::u16string expected;
};

TEST(ReaderMarkdown, TextCases)
{
    // Only the line feed ends a line, so a carriage return stays in the text. A closed fence
    // removes its two marker lines with their line feeds, while the code keeps its own. A heading
    // or list marker needs a space after it: "#tag" and "###" stay, but "#   " becomes an empty
    // heading. In "``x`" no code span results, and one grave is dropped from the text.
    const TextCase cases[] = {
        { "empty", u"", u"" },
        { "line feed only", u"\n", u"\n" },
        { "blank lines kept", u"a\n\nb\n", u"a\n\nb\n" },
        { "carriage return stays in its line", u"# h\r\n- i\r\n", u"h\r\n\u2022 i\r\n" },
        { "empty fenced block", u"```\n```\nx", u"x" },
        { "fence lines drop their line feeds", u"```\ncode\n```\n", u"code\n" },
        { "indented fence", u"  ```js\nk\n  ```", u"k\n" },
        { "tilde line is no fence", u"~~~\nx", u"~~~\nx" },
        { "hash run ending the line", u"###", u"###" },
        { "hash followed by text", u"#tag", u"#tag" },
        { "heading with only spaces", u"#   ", u"" },
        { "bare list marker", u"- ", u"\u2022 " },
        { "indented item loses indentation", u"   *  deep", u"\u2022 deep" },
        { "rule is no item", u"---", u"---" },
        { "ordered and plus items stay", u"1. one\n+ two", u"1. one\n+ two" },
        { "bold at line start is no item", u"**b** c", u"b c" },
        { "four asterisks", u"****", u"****" },
        { "adjacent graves stay literal", u"``x`", u"`x" },
        { "single emphasis stays", u"*a* _b_ ~c~", u"*a* _b_ ~c~" },
        { "link needs a target character", u"[a](", u"[a](" },
        { "image with code stays verbatim", u"![`c`](u)", u"![`c`](u)" },
        { "bang without bracket", u"!**b**", u"!b" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RenderReaderMarkdown(c.input).text, c.expected) << c.name;
}

TEST(ReaderMarkdown, CarriageReturnCountsInPositions)
{
    // "a", the carriage return and the line feed are three units, so the bold text starts at 3.
    const auto r = RenderReaderMarkdown(u"a\r\n**b**");
    EXPECT_EQ(r.styles, Styles({ { Role::bold, 3, 1 } }));
}

TEST(ReaderMarkdown, UnclosedFenceEndsRenderingVerbatimFromFenceLine)
{
    // Lines before the fence are already rendered, so the heading keeps its style. From the fence
    // line on, including its indentation, bold and table syntax are left alone.
    const auto r = RenderReaderMarkdown(u"# t\n  ```x\n**b**\n| a | b |\n| --- | --- |");
    EXPECT_EQ(r.text, u"t\n  ```x\n**b**\n| a | b |\n| --- | --- |");
    EXPECT_EQ(r.styles, Styles({ { Role::heading1, 0, 1 } }));
    EXPECT_TRUE(r.paragraphs.empty());
}

// These inputs punish a renderer that searches to the end of the text again for each "[" or copies
// the last cell for each surplus one; such work grows with the square of the length.
TEST(ReaderMarkdown, MegabyteInputsOfBracketsLinksAndSurplusCells)
{
    constexpr std::size_t kMiB = 1 << 20;
    const auto repeated = [](std::u16string_view unit, std::size_t count) {
        std::u16string out;
        out.reserve(unit.size() * count);
        for (std::size_t i = 0; i < count; ++i)
            out.append(unit);
        return out;
    };
    // Literal text stays as written, however many "[" it holds and however links are cut.
    for (const std::u16string& input : { std::u16string(kMiB, u'['), repeated(u"[a](", kMiB / 4),
             std::u16string(kMiB, u'[') + u"](x", repeated(u"[a] ", kMiB / 4) + u"[b](c)" }) {
        const auto r = RenderReaderMarkdown(input);
        EXPECT_EQ(r.text, input);
        EXPECT_TRUE(r.styles.empty());
    }
    // Every surplus cell of a row joins its last column.
    const std::size_t cells = kMiB / 2;
    const auto r = RenderReaderMarkdown(u"| a | b |\n| --- | --- |\n" + repeated(u"|x", cells));
    // The first two cells fill the two columns, so cells - 2 remain, each added with " | " before
    // it.
    EXPECT_EQ(r.text, u"a\tb\nx\tx" + repeated(u" | x", cells - 2));
    // Has to be an ASSERT, because the next line reads the second row.
    ASSERT_EQ(r.paragraphs.size(), 2u);
    EXPECT_EQ(r.paragraphs[1].columns, 2u);
}

TEST(ReaderMarkdown, BlankTest)
{
    EXPECT_TRUE(IsBlankReaderText(u""));
    EXPECT_TRUE(IsBlankReaderText(u" \t\r\n "));
    // The explicit length of 4 keeps the zero character and the x in the string. The result is
    // still blank, so text after a zero character doesn't count.
    EXPECT_TRUE(IsBlankReaderText(std::u16string(u"  \0x", 4)));
    // The wide ideographic space, the no-break space and the em space all count as white space,
    // beyond the ASCII ones.
    EXPECT_TRUE(IsBlankReaderText(u"\u3000\u00A0\u2003"));
    EXPECT_FALSE(IsBlankReaderText(u"x"));
    EXPECT_FALSE(IsBlankReaderText(u" x "));
    EXPECT_FALSE(IsBlankReaderText(u"\u200B")); // zero-width space is no white space
}

} // namespace
} // namespace large_text_reader
