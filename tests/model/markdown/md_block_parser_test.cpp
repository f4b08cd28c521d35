/*
 * Checks how a Markdown text is cut into a flat list of paragraph, bullet, heading, code and table
 * blocks. Small factories build the expected blocks, which are compared whole with what
 * parseMdBlocks returns, and PrintTo makes a mismatch readable. Further tests cover how a row is
 * split into cells, how table cells are capped per table and per text, and very long inputs.
 */
#include "model/markdown/md_block_parser.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {

// GoogleTest finds this through argument-dependent lookup, so it stands in pelican itself; inside
// the unnamed namespace below it would not be found.
void PrintTo(const MdBlock& block, std::ostream* os)
{
    std::visit(
        [os](const auto& b) {
            using T = std::decay_t<decltype(b)>;
            // The branches are chosen at compile time because the block types have different
            // members. The final else takes whatever type is left, so a new block type needs its
            // own branch above it.
            if constexpr (std::is_same_v<T, MdParagraph>)
                *os << (b.bullet ? "Bullet(" : "Paragraph(") << b.text.toStdString() << ")";
            else if constexpr (std::is_same_v<T, MdHeading>)
                *os << "Heading" << b.level << "(" << b.text.toStdString() << ")";
            else if constexpr (std::is_same_v<T, MdCode>)
                *os << "Code[" << b.language.toStdString() << (b.closed ? "" : ",open") << "]("
                    << b.text.toStdString() << ")";
            else
                *os << "Table(" << b.header.join(u'|').toStdString() << " rows=" << b.rows.size()
                    << ")";
        },
        block);
}

namespace {

MdBlock para(const QString& text) { return MdParagraph { text, false }; }
// A bullet is a paragraph with its flag set, not a type of its own, so only the flag tells the two
// apart in a comparison.
MdBlock bullet(const QString& text) { return MdParagraph { text, true }; }
MdBlock heading(int level, const QString& text) { return MdHeading { text, level }; }
MdBlock code(const QString& text, const QString& language, bool closed = true)
{
    return MdCode { text, language, closed };
}

struct BlockCase {
    const char* name;
    QString text;
    QList<MdBlock> blocks;
};

TEST(MdBlockParser, CutsTextsIntoBlocks)
{
    // In "four backticks" the first three open the fence, the fourth becomes the language, and the
    // next line closes it. Seven hashes, or a hash with no blank after it, stay paragraph text. In
    // "carriage returns" lines are split at \n alone: the \r stays in the code body, and "# t" and
    // "- b" with a \r behind them read as one paragraph.
    const QList<BlockCase> cases {
        { "empty", u""_s, {} },
        { "blank lines", u"  \n\t\n\u3000"_s, {} },
        { "unclosed fence", u"a\n```py\nx\n# not a heading"_s,
            { para(u"a"_s), code(u"x\n# not a heading"_s, u"py"_s, false) } },
        { "closing line with text", u"```\nx\n``` js\nafter"_s,
            { code(u"x"_s, u""_s), para(u"after"_s) } },
        { "four backticks", u"````\n```"_s, { code(u""_s, u"`"_s) } },
        { "indented fence keeps body", u"  ```c \n  int x;  \n   ```"_s,
            { code(u"  int x;  "_s, u"c"_s) } },
        { "headings", u"# a\n###### b\n####### c"_s,
            { heading(1, u"a"_s), heading(6, u"b"_s), para(u"####### c"_s) } },
        { "hash without blank", u"#word\n#"_s, { para(u"#word\n#"_s) } },
        { "empty heading", u"# "_s, { heading(1, u""_s) } },
        { "indented heading keeps trailing", u"  ## t ## "_s, { heading(2, u"t ## "_s) } },
        { "bullets", u"- a\n* b\n-\u0020"_s, { bullet(u"a"_s), bullet(u"b"_s), bullet(u""_s) } },
        { "not bullets", u"-a\n+ b\n1. c\n> d\n---"_s, { para(u"-a\n+ b\n1. c\n> d\n---"_s) } },
        { "indented bullet", u"   - x"_s, { bullet(u"x"_s) } },
        { "bullet then paragraph", u"- a\nnext"_s, { bullet(u"a"_s), para(u"next"_s) } },
        { "paragraph lines keep indentation", u"  a\n    b  \n\nc"_s,
            { para(u"  a\n    b"_s), para(u"c"_s) } },
        { "carriage returns", u"# t\r\n- b\r\n\r\n```\r\nx\r\n```\r\n"_s,
            { para(u"# t\r\n- b"_s), code(u"x\r"_s, u""_s) } },
    };
    for (const BlockCase& c : cases)
        EXPECT_EQ(parseMdBlocks(c.text), c.blocks) << c.name;
}

TEST(MdBlockParser, ReadsPipeTables)
{
    // The short row is padded with empty cells to the header's three, and the long one folds its
    // surplus into the last cell as "3 | 4 | 5". A pipe that is escaped or between backticks does
    // not split. The lone "|" is no row, so it ends the table and opens the paragraph.
    const auto blocks = parseMdBlocks(
        u"intro\n| a | b \\| c | `x|y` |\n|:---|---:|:---:|\n| 1 |\n| 1 | 2 | 3 | 4 | 5 |\n|\nafter"_s);
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_EQ(blocks[0], para(u"intro"_s));
    const MdTable expected { { u"a"_s, u"b | c"_s, u"`x|y`"_s },
        { { u"1"_s, u""_s, u""_s }, { u"1"_s, u"2"_s, u"3 | 4 | 5"_s } },
        { MdTableAlign::Left, MdTableAlign::Right, MdTableAlign::Center } };
    EXPECT_EQ(blocks[1], MdBlock(expected));
    EXPECT_EQ(blocks[2], para(u"|\nafter"_s));
}

TEST(MdBlockParser, TableEdgeCases)
{
    struct Case {
        const char* name;
        QString text;
        bool table;
    };
    // A separator cell needs at least three hyphens besides its colons, and the separator must
    // have as many cells as the header, which may not be all blank. Tables win over headings, so
    // "# h | w" becomes a header row.
    const QList<Case> cases {
        { "row without separator", u"| a | b |\ntext"_s, false },
        { "two hyphens", u"| a |\n| -- |"_s, false },
        { "colon hyphen colon", u"| a |\n| :-: |"_s, false },
        { "empty header", u"| | |\n|---|---|"_s, false },
        { "cell counts differ", u"| a | b |\n|---|"_s, false },
        { "one column center", u"| a |\n|:---:|"_s, true },
        { "table before heading", u"# h | w\n---|---"_s, true },
        { "unclosed backtick", u"a | `b | c\n---|---"_s, true },
    };
    for (const Case& c : cases) {
        const auto blocks = parseMdBlocks(c.text);
        ASSERT_FALSE(blocks.isEmpty()) << c.name;
        EXPECT_EQ(std::holds_alternative<MdTable>(blocks[0]), c.table) << c.name;
    }
    const auto heading = std::get<MdTable>(parseMdBlocks(u"# h | w\n---|---"_s)[0]);
    EXPECT_EQ(heading.header, (QStringList { u"# h"_s, u"w"_s }));
    const auto aligned = std::get<MdTable>(parseMdBlocks(u"|a|b|c|\n|:---|---:|---|"_s)[0]);
    EXPECT_EQ(aligned.aligns,
        (QList<MdTableAlign> { MdTableAlign::Left, MdTableAlign::Right, MdTableAlign::Left }));
    // An unclosed backtick shields the pipes after it, so this is two cells and not three.
    EXPECT_EQ(splitMdTableRow(u"a | `b | c"_s), (QStringList { u"a"_s, u"`b | c"_s }));
    EXPECT_EQ(splitMdTableRow(u"no pipes"_s), std::nullopt);
    EXPECT_EQ(splitMdTableRow(u"|"_s), std::nullopt);
    // One empty cell still makes a row. Qt holds null and empty strings equal, so QString()
    // matches either.
    EXPECT_EQ(splitMdTableRow(u"||"_s), QStringList { QString() });
    // Escaped pipes stay in their cell, which is trimmed as a whole after unescaping.
    EXPECT_EQ(splitMdTableRow(u"| x \\| | \\|y\\| |  \\|  |"_s),
        (QStringList { u"x |"_s, u"|y|"_s, u"|"_s }));
    EXPECT_EQ(splitMdTableRow(u"a\\|b|c \\"_s), (QStringList { u"a|b"_s, u"c \\"_s }));
}

qsizetype tableCells(const QList<MdBlock>& blocks)
{
    qsizetype cells = 0;
    for (const MdBlock& block : blocks) {
        // The extra one is the header row; body rows count at the header's width, to which they
        // are padded.
        if (const auto* table = std::get_if<MdTable>(&block))
            cells += table->header.size() * (table->rows.size() + 1);
    }
    return cells;
}

QString pipeHeader(qsizetype columns)
{
    QString header = u"|"_s;
    QString separator = u"|"_s;
    for (qsizetype c = 0; c < columns; ++c) {
        header += u"h|"_s;
        separator += u"---|"_s;
    }
    return header + u'\n' + separator + u'\n';
}

TEST(MdBlockParser, BoundsTheCellsOfTables)
{
    // Short rows are padded to the header's width: 64 KB of one-cell rows under a header of ten
    // thousand columns would make millions of cells. Such a header is no table.
    QString wide = pipeHeader(10000);
    // The header and separator already take 60,004 characters, so the loop adds 1,844 rows; padded
    // to ten thousand cells each, they would pass 18 million.
    while (wide.size() < 64 * 1024)
        wide += u"a|\n"_s;
    const auto wideBlocks = parseMdBlocks(wide);
    EXPECT_EQ(tableCells(wideBlocks), 0);
    ASSERT_EQ(wideBlocks.size(), 1);
    EXPECT_TRUE(std::get<MdParagraph>(wideBlocks[0]).text.startsWith(u"|h|h|"_s));

    // At the column limit it is a table.
    const auto widest = parseMdBlocks(pipeHeader(kMdTableMaxColumns) + u"a|"_s);
    ASSERT_EQ(widest.size(), 1);
    EXPECT_EQ(tableCells(widest), 2 * kMdTableMaxColumns);
    EXPECT_EQ(tableCells(parseMdBlocks(pipeHeader(kMdTableMaxColumns + 1))), 0);

    // One table stops at its cell budget; the rows after it are paragraph text.
    QString tall = pipeHeader(2);
    for (int r = 0; r < 3000; ++r)
        tall += u"| "_s + QString::number(r) + u" | x |\n"_s;
    const auto tallBlocks = parseMdBlocks(tall);
    ASSERT_EQ(tallBlocks.size(), 2);
    const auto& table = std::get<MdTable>(tallBlocks[0]);
    // The header spends two cells of the budget, which leaves one row less than half of it.
    EXPECT_EQ(table.rows.size(), kMdTableMaxCells / 2 - 1);
    // Rows are numbered from 0, so the last one kept bears size - 1 and the paragraph must start
    // with size: no row is lost or doubled at the cut.
    EXPECT_EQ(table.rows.last(), (QStringList { QString::number(table.rows.size() - 1), u"x"_s }));
    const auto& rest = std::get<MdParagraph>(tallBlocks[1]);
    EXPECT_TRUE(rest.text.startsWith(u"| "_s + QString::number(table.rows.size()) + u" | x |\n"_s));
    EXPECT_TRUE(rest.text.endsWith(u"| 2999 | x |"_s));

    // The tables of one text share a budget: once it is spent, tables read as text.
    QString many;
    for (int t = 0; t < 6; ++t) {
        many += pipeHeader(kMdTableMaxColumns);
        for (int r = 0; r < 100; ++r)
            many += u"a|\n"_s;
        many += u'\n';
    }
    const auto manyBlocks = parseMdBlocks(many);
    EXPECT_LE(tableCells(manyBlocks), kMdTextMaxTableCells);
    // The sum may fall short of the budget by at most one row of the widest table.
    EXPECT_GE(tableCells(manyBlocks), kMdTextMaxTableCells - kMdTableMaxColumns);
    ASSERT_TRUE(std::holds_alternative<MdParagraph>(manyBlocks.last()));
    EXPECT_TRUE(std::get<MdParagraph>(manyBlocks.last()).text.startsWith(u"|h|h|"_s));
}

TEST(MdBlockParser, StaysLinearOnMegabyteInputs)
{
    // A megabyte of pipe lines without separators, and of hashes, parses in one pass.
    QString pipes;
    for (int i = 0; i < 40000; ++i)
        pipes += u"| a | b | c |\n"_s;
    EXPECT_EQ(parseMdBlocks(pipes).size(), 1);
    const QString hashes(1 << 20, u'#');
    EXPECT_EQ(parseMdBlocks(hashes), QList<MdBlock> { para(hashes) });
}

} // namespace
} // namespace pelican
