// A generated megabyte of assistant answers of every shape the Markdown subset knows, parsed into
// blocks and runs and compared with what the line-copying parser gave (a recorded digest).
#include "model/markdown/markdown_inline.h"
#include "model/markdown/md_block_parser.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;

// A small linear congruential generator with fixed constants, so that the same seed gives the same
// text on each platform and the recorded digests stay comparable.
class MdEquivalenceRng {
public:
    explicit MdEquivalenceRng(quint64 seed)
        : m_state(seed)
    {
    }
    // Returns a number from 0 to n - 1; n must be positive, since zero would divide by zero.
    int below(int n)
    {
        // The unsigned arithmetic wraps modulo 2^64, which is well defined and part of the
        // sequence.
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat after short periods, so the upper 31 bits are
        // used.
        return int((m_state >> 33) % quint64(n));
    }

private:
    quint64 m_state;
};

// The building blocks of the generated text, with valid and broken forms mixed. Their content,
// order and number all feed the digests: adding a line changes the modulus in below() and with it
// nearly the whole text, so both digests would have to be recorded again.
const QStringList& mdEquivalenceLines()
{
    static const QStringList lines {
        u"## 本月销售分析"_s,
        u"####### 七个井号不是标题"_s,
        u"#没有空格"_s,
        u"   ### 缩进的标题 **粗体** `code`"_s,
        u"根据 **最新数据**，华东区的销量环比增长 12%，详见 [销售看板](https://bi.example.com/board?id=42) 与 https://docs.example.com/sales 。"_s,
        u"使用 `sales.monthly()` 查询，口径见 [口径文档](pelican://page/report/detail?id=7)。"_s,
        u"文件 [报告](<C:/Users/a b/报告.xlsx>) 与 [本地](file:///tmp/x.txt) 和 [坏的](<无效"_s,
        u"- 华东：**1,204** 件，同比 +8%"_s,
        u"* 华北：703 件，详见 https://bi.example.com/north)"_s,
        u"-不是列表"_s,
        u"- "_s,
        u"-\u3000全角空格的列表"_s,
        u"| 区域 | 销量 | 环比 |"_s,
        u"|:---|---:|:---:|"_s,
        u"| 华东 | 1204 | +12% |"_s,
        u"| 华南 | 986 |"_s,
        u"| a \\| b | `x | y` | c | d | e |"_s,
        u"|---|---|"_s,
        u"| -- | --- |"_s,
        u"a | b"_s,
        u"|||"_s,
        u"```python"_s,
        u"```"_s,
        u"  ```mermaid"_s,
        u"flowchart TD"_s,
        u"A[收到订单] --> B{库存充足?}"_s,
        u""_s,
        u""_s,
        u"\t \u3000"_s,
        u"**跨行的粗体"_s,
        u"结束** 与 ** 空格 ** 和 ****"_s,
        u"[[[嵌套](https://x.example/a)]](b) `` `未闭合"_s,
        u"行内\u2028分隔与\r回车 **a\u2028b**"_s,
        u"http://a.example/x?y=(1) www.example.com 末尾."_s,
        u"\uFEFF零宽开头"_s,
        u"[链接](https://a.example/空 格) [](https://e.example) [x]()"_s,
    };
    return lines;
}

// Joins randomly chosen lines until the target is reached. The result may exceed targetChars by
// part of a line and ends with a newline. Random order puts fences, table rows and paragraphs next
// to each other in many combinations.
QString generatedAnswer(qsizetype targetChars)
{
    MdEquivalenceRng rng(20261216);
    const QStringList& lines = mdEquivalenceLines();
    QString text;
    while (text.size() < targetChars) {
        text += lines[rng.below(int(lines.size()))];
        text += u'\n';
    }
    return text;
}

// Writes the runs of one text on one output line: kind number, b for bold, t for tappable, the
// text in brackets, then the link's key, offsets, URL and kind. The enum values go in as numbers,
// so renumbering an enum changes the digest even if parsing stays the same.
void appendRuns(QString& out, const QString& text, const MdInlineOptions& options, const QString& key)
{
    for (const MdInlineRun& run : markdownInlineRuns(text, options, key)) {
        out += QString::number(int(run.kind)) + (run.bold ? u"b"_s : u""_s)
            + (run.tappable ? u"t"_s : u""_s) + u'[' + run.text + u']';
        if (run.link)
            out += u'(' + run.link->blockKey + u',' + QString::number(run.link->start) + u','
                + QString::number(run.link->end) + u',' + run.link->activation.url + u','
                + QString::number(int(run.link->activation.kind)) + u')';
    }
    out += u'\n';
}

// Flattens the parsed blocks into one string in which a change of block type, level, text or link
// shows up. The block key comes from the zero-based index, and all cells of a table share it here.
QString serialized(const QString& text, const MdInlineOptions& options)
{
    QString out;
    const QList<MdBlock> blocks = parseMdBlocks(text);
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const QString key = markdownBlockKey(i);
        if (const auto* p = std::get_if<MdParagraph>(&blocks[i])) {
            out += (p->bullet ? u"B:"_s : u"P:"_s);
            appendRuns(out, p->text, options, key);
        } else if (const auto* h = std::get_if<MdHeading>(&blocks[i])) {
            out += u"H"_s + QString::number(h->level) + u':';
            appendRuns(out, h->text, options, key);
        } else if (const auto* c = std::get_if<MdCode>(&blocks[i])) {
            // The mark after the language tells a closed fence (|) from one still open at the end
            // of the text (+).
            out += u"C:"_s + c->language + (c->closed ? u"|"_s : u"+"_s) + c->text + u'\n';
        } else if (const auto* t = std::get_if<MdTable>(&blocks[i])) {
            out += u"T:"_s;
            for (const MdTableAlign align : t->aligns)
                out += QString::number(int(align));
            out += u'\n';
            for (const QString& cell : t->header)
                appendRuns(out, cell, options, key);
            for (const QStringList& row : t->rows) {
                // The cell count is written because the sample rows have fewer or more cells than
                // their header, and what the parser does with those must stay the same.
                out += u"R:"_s + QString::number(row.size()) + u'\n';
                for (const QString& cell : row)
                    appendRuns(out, cell, options, key);
            }
        }
    }
    // These links depend on the text alone, not on options, so this part is the same for both
    // digests.
    for (const MarkdownLinkActivation& link : markdownLinkActivations(text))
        out += link.url + u'\n';
    return out;
}

// SHA-1 serves as a compact fingerprint here. A mismatch shows that something differs but not
// where; comparing the serialized() strings does.
QByteArray mdDigest(const QString& text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex();
}

// What the line-copying parser gave: without and with every link setting.
constexpr const char* kMdRecordedPlain = "eb1f6e1944eb5c5fa9abd97c89f70f58d37be9a1";
constexpr const char* kMdRecordedAll = "9e2dfaa4ce0e85736d6cc2f959ae14bb4df165fe";

// Runs the same text with default options and with all four link settings on, so changes in block
// parsing and in link handling both show.
TEST(MarkdownEquivalenceTest, GeneratedMegabyteKeepsItsBlocksAndRuns)
{
    const QString text = generatedAnswer(768 * 1024);
    // The target counts UTF-16 units, 786432 of them. Chinese characters take three bytes each in
    // UTF-8, which lifts the text above 1048576 bytes.
    ASSERT_GE(text.toUtf8().size(), 1 << 20);
    MdInlineOptions plain;
    MdInlineOptions all;
    all.allowFileLinks = true;
    all.allowWorkbenchLinks = true;
    all.detectBareLinks = true;
    all.linksInteractive = true;
    EXPECT_EQ(mdDigest(serialized(text, plain)).toStdString(), std::string(kMdRecordedPlain));
    EXPECT_EQ(mdDigest(serialized(text, all)).toStdString(), std::string(kMdRecordedAll));
}

} // namespace
} // namespace pelican
