#include "ui/markdown/span_text_layout.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

TextStyle styleOf(qreal size, int weight)
{
    TextStyle style;
    style.size = size;
    style.weight = weight;
    style.color = QColor(0x1D2125);
    return style;
}

TextSpan spanOf(const QString& text, qreal size = 14, int weight = 400, bool code = false)
{
    TextSpan span;
    span.text = text;
    span.style = styleOf(size, weight);
    span.code = code;
    return span;
}

/// One paragraph of one line in mixed scripts: CJK, Latin words, bold, a word longer than any
/// line, and citation chips (small, on a box, held together by no-break spaces).
QList<TextSpan> mixedParagraph()
{
    QList<TextSpan> spans;
    for (int i = 0; i < 14; ++i) {
        spans.append(spanOf(u"第%1句 面料与交期，仓库 stock confirmed for week %1, "_s.arg(i)));
        spans.append(spanOf(u"▶\u00A003:2%1"_s.arg(i % 10), 12, 400, true));
        spans.append(spanOf(u" 已到"_s, 14, 700));
        spans.append(spanOf(i % 4 == 1 ? u" Donaudampfschifffahrtsgesellschaftskapitän%1 "_s.arg(i) : u"，周三上午提货。"_s));
    }
    return spans;
}

/// A list in one layout: each item a bullet, bold, a chip and a long word, ended by U+2029.
QList<TextSpan> listItems()
{
    QList<TextSpan> spans;
    for (int i = 0; i < 24; ++i) {
        spans.append(spanOf((i > 0 ? u"\u2029• "_s : u"• "_s) + u"第%1项 "_s.arg(i)));
        spans.append(spanOf(u"面料"_s, 14, 700));
        spans.append(spanOf(i % 5 == 2 ? u" 已到 Donaudampfschifffahrtsgesellschaft%1 "_s.arg(i) : u" 已到，辅料预计周五"_s));
        spans.append(spanOf(u"▶\u00A01:02:0%1"_s.arg(i % 10), 12, 400, true));
    }
    return spans;
}

/// One paragraph of many lines (single line breaks, U+2028), each with a chip, code, a link's
/// colour and bold; some long enough to wrap at every width, the others short.
QList<TextSpan> paragraphLines()
{
    QList<TextSpan> spans;
    for (int i = 0; i < 20; ++i) {
        spans.append(spanOf((i > 0 ? u"\u2028"_s : QString()) + u"第%1行 见"_s.arg(i)));
        spans.append(spanOf(u"▶\u00A003:2%1"_s.arg(i % 10), 12, 400, true));
        spans.append(spanOf(u"，按 "_s));
        spans.append(spanOf(u"样卡"_s, 12, 400, true));
        TextSpan link = spanOf(u" 纪要 "_s);
        link.style.color = QColor(0xFF5E4D);
        spans.append(link);
        spans.append(spanOf(u"已到"_s, 14, 700));
        spans.append(spanOf(i % 6 == 4 ? u"，仓库 stock confirmed for week %1, 周三上午可以提货，质检报告一并带回来。"_s.arg(i) : u"。"_s));
    }
    return spans;
}

/// A code block's lines, ended by U+2028, some long enough to wrap, one span a line.
QList<TextSpan> codeLines()
{
    QList<TextSpan> spans;
    for (int i = 0; i < 48; ++i) {
        spans.append(spanOf((i > 0 ? u"\u2028"_s : QString()) + u"line %1: 交期 = 下单 + 14 天 // 含周末"_s.arg(i)
            + (i % 7 == 3 ? u" and a comment that runs on past the width of the panel"_s : QString()), 13));
    }
    return spans;
}

/// A block that streams in place: its spans and the gap under each of its paragraphs.
struct StreamedBlock {
    const char* name;
    QList<TextSpan> spans;
    qreal gap = 0;
};

/// `spans` `times` over, parted by `separator`.
QList<TextSpan> repeated(const QList<TextSpan>& spans, int times, const QString& separator)
{
    QList<TextSpan> out;
    for (int i = 0; i < times; ++i) {
        out.append(spans);
        if (i > 0)
            out[out.size() - spans.size()].text.prepend(separator);
    }
    return out;
}

/// With `long` also blocks longer than the pieces a layout is cut into.
QList<StreamedBlock> streamedBlocks(bool withLong = false)
{
    QList<StreamedBlock> blocks { { "paragraph", mixedParagraph(), 0 }, { "lines", paragraphLines(), 0 },
        { "list", listItems(), 2 }, { "code", codeLines(), 0 } };
    if (withLong) {
        blocks.append({ "long paragraph", repeated(mixedParagraph(), 8, QString()), 0 });
        blocks.append({ "long list", repeated(listItems(), 10, u"\u2029"_s), 2 });
    }
    return blocks;
}

/// The first `length` characters of `spans`; the last `draft` of them drawn plain, as a mark
/// still open is shown until it closes.
QList<TextSpan> firstChars(const QList<TextSpan>& spans, qsizetype length, qsizetype draft = 0)
{
    QList<TextSpan> out;
    qsizetype at = 0;
    for (const TextSpan& span : spans) {
        if (at >= length)
            break;
        TextSpan part = span;
        part.text.truncate(length - at);
        at += part.text.size();
        out.append(std::move(part));
    }
    for (qsizetype plain = std::min(draft, length); plain > 0;) {
        TextSpan& last = out.last();
        const qsizetype take = std::min(plain, last.text.size());
        TextSpan tail = spanOf(last.text.right(take));
        last.text.chop(take);
        if (last.text.isEmpty())
            out.removeLast();
        plain -= take;
        out.append(std::move(tail));
    }
    return out;
}

/// Where each 22-pixel line starts (the position at its left edge), and the height.
std::pair<QList<qsizetype>, qreal> linesOf(const SpanTextLayout& layout)
{
    QList<qsizetype> starts;
    for (qreal y = 11; y < layout.height(); y += 22)
        starts.append(layout.positionAt(QPointF(0, y)));
    return { starts, layout.height() };
}

/// The layout drawn, [30, 140) selected when the whole is exposed.
QImage painted(const SpanTextLayout& layout, QRectF exposed = {})
{
    QImage image(int(layout.width()), int(std::ceil(layout.height())), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    QPalette palette;
    layout.paint(painter, QPointF(0, 0), {}, exposed, exposed.isEmpty() ? std::pair<qsizetype, qsizetype>(30, 140) : std::pair<qsizetype, qsizetype>(), &palette);
    return image;
}

/// Whether two images differ nowhere by more than a shade (a glyph missing or drawn twice
/// differs by far more).
bool nearlySame(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) > 40 || std::abs(p.green() - q.green()) > 40 || std::abs(p.blue() - q.blue()) > 40)
                return false;
        }
    }
    return true;
}

SpanTextLayout laidOut(const QList<TextSpan>& spans, qreal width, qreal gap = 0)
{
    SpanTextLayout layout;
    layout.setLineHeight(22);
    layout.setParagraphGap(gap);
    layout.setWidth(width);
    layout.setSpans(spans);
    return layout;
}

TEST(SpanTextLayout, ABlockGrownPieceByPieceBreaksAndDrawsAsOneLaidOutWhole)
{
    // Appends only, and frames whose last characters change their look the frame after.
    const struct {
        qsizetype chunk;
        qsizetype draft;
    } streams[] = { { 1, 0 }, { 5, 0 }, { 37, 0 }, { 211, 0 }, { 7, 3 }, { 64, 9 } };
    for (const StreamedBlock& block : streamedBlocks()) {
    const QList<TextSpan>& whole = block.spans;
    const qreal gap = block.gap;
    qsizetype length = 0;
    for (const TextSpan& span : whole)
        length += span.text.size();
    for (const qreal width : { 96.0, 173.0, 331.0 }) {
        for (const auto& stream : streams) {
            SCOPED_TRACE(testing::Message() << block.name << " width " << width << " chunk " << stream.chunk << " draft " << stream.draft);
            SpanTextLayout streamed;
            streamed.setLineHeight(22);
            streamed.setParagraphGap(gap);
            streamed.setWidth(width);
            int step = 0;
            for (qsizetype shown = 0; shown < length;) {
                shown = std::min(length, shown + stream.chunk);
                const QList<TextSpan> now = firstChars(whole, shown, shown < length ? stream.draft : 0);
                streamed.setSpans(now);
                // Laid out every frame, and asked at a second width as a layout does.
                streamed.height();
                const qreal other = streamed.heightForWidth(width + 57);
                if (++step % 23 == 0 || shown == length) {
                    const SpanTextLayout fresh = laidOut(now, width, gap);
                    ASSERT_EQ(linesOf(streamed), linesOf(fresh)) << shown;
                    ASSERT_EQ(other, fresh.heightForWidth(width + 57)) << shown;
                    // The widest line as measured apart, whether the lines laid out tell it (a cap
                    // below the width) or not.
                    SpanTextLayout apart;
                    apart.setSpans(now);
                    ASSERT_EQ(streamed.naturalWidthUpTo(width * 2), apart.naturalWidthUpTo(width * 2)) << shown;
                    ASSERT_EQ(streamed.naturalWidthUpTo(width * 0.7), apart.naturalWidthUpTo(width * 0.7)) << shown;
                }
            }
            const SpanTextLayout fresh = laidOut(whole, width, gap);
            EXPECT_TRUE(painted(streamed) == painted(fresh)) << "every line drawn once, as the whole draws it";
            const QRectF middle(0, 3 * 22 + 5, width, 5 * 22);
            // With only a band exposed the band reads the same (lines outside it may or may not be
            // drawn, and glyph edges there may differ by a shade).
            EXPECT_TRUE(nearlySame(painted(streamed, middle).copy(middle.toRect()), painted(fresh, middle).copy(middle.toRect())));
            // A change far back lays out again from the line before it.
            QList<TextSpan> edited = whole;
            edited[9].style.weight = edited[9].style.weight == 700 ? 400 : 700;
            streamed.setSpans(edited);
            EXPECT_EQ(linesOf(streamed), linesOf(laidOut(edited, width, gap)));
            // Another width lays out again whole.
            streamed.setWidth(width + 40);
            EXPECT_EQ(linesOf(streamed), linesOf(laidOut(edited, width + 40, gap)));
        }
    }
    }
}

TEST(SpanTextLayout, TheHeightAHintAsksBeforeTheWidthLaysTheTextOutForTheWidthItGets)
{
    // As a size hint asks before the text has a width: the widest line up to a cap and the height
    // there. Then the width it gets: one where its lines break, the cap, and ones past its
    // widest line (where lines that fit at the cap stay as they are); then more text.
    constexpr qreal cap = 640;
    for (const bool withLong : { false, true }) {
    for (const StreamedBlock& block : streamedBlocks(withLong)) {
        if (withLong && block.spans.size() < 200)
            continue;
        qsizetype length = 0;
        for (const TextSpan& span : block.spans)
            length += span.text.size();
        const QList<TextSpan> head = firstChars(block.spans, length * 2 / 3);
        SpanTextLayout apart;
        apart.setSpans(head);
        for (const qreal width : { 173.0, cap, 700.0, 1100.0 }) {
            SCOPED_TRACE(testing::Message() << block.name << " width " << width);
            SpanTextLayout asked;
            asked.setLineHeight(22);
            asked.setParagraphGap(block.gap);
            asked.setSpans(head);
            const qreal natural = asked.naturalWidthUpTo(cap);
            ASSERT_EQ(natural, apart.naturalWidthUpTo(cap));
            const SpanTextLayout atCap = laidOut(head, cap, block.gap);
            ASSERT_EQ(asked.heightForWidth(cap), atCap.height());
            ASSERT_EQ(asked.heightForWidth(natural), laidOut(head, natural, block.gap).height());
            asked.setWidth(width);
            const SpanTextLayout fresh = laidOut(head, width, block.gap);
            ASSERT_EQ(linesOf(asked), linesOf(fresh));
            EXPECT_EQ(asked.codeBoxes(), fresh.codeBoxes());
            EXPECT_EQ(asked.spanAt(QPointF(40, 22 + 11)), fresh.spanAt(QPointF(40, 22 + 11)));
            if (!withLong) {
                EXPECT_TRUE(painted(asked) == painted(fresh)) << "drawn (and selected) as laid out at its width";
            }
            asked.setSpans(block.spans);
            const SpanTextLayout whole = laidOut(block.spans, width, block.gap);
            ASSERT_EQ(linesOf(asked), linesOf(whole));
            if (!withLong) {
                EXPECT_TRUE(painted(asked) == painted(whole));
            }
        }
    }
    }
}

TEST(SpanTextLayout, AListsItemsAreSpacedByTheGapAndCopyAsLines)
{
    const SpanTextLayout list = laidOut({ spanOf(u"• 甲"_s), spanOf(u"\u2029• 乙"_s), spanOf(u"\u2029• 丙"_s) }, 300, 2);
    EXPECT_EQ(list.height(), 3 * 22 + 2 * 2);
    EXPECT_EQ(list.positionAt(QPointF(0, 2 * 22 + 2 * 2 + 11)), 8);
    EXPECT_EQ(list.plainText(0, 11), u"• 甲\n• 乙\n• 丙"_s);
    EXPECT_EQ(list.heightForWidth(20), laidOut(list.spans(), 20, 2).height());
}

TEST(SpanTextLayout, HitTestsAndTextReachTheLinesOfEveryPiece)
{
    for (const StreamedBlock& block : streamedBlocks(true)) {
    SCOPED_TRACE(block.name);
    const QList<TextSpan>& whole = block.spans;
    qsizetype length = 0;
    for (const TextSpan& span : whole)
        length += span.text.size();
    SpanTextLayout streamed;
    streamed.setLineHeight(22);
    streamed.setParagraphGap(block.gap);
    streamed.setWidth(150);
    for (qsizetype shown = 40; shown < length + 40; shown += 40) {
        streamed.setSpans(firstChars(whole, std::min(shown, length)));
        streamed.height();
    }
    const SpanTextLayout fresh = laidOut(whole, 150, block.gap);
    ASSERT_GT(streamed.height(), 30 * 22);
    for (qreal y = 3; y < fresh.height(); y += 37) {
        for (const qreal x : { 2.0, 61.0, 140.0 }) {
            ASSERT_EQ(streamed.positionAt(QPointF(x, y)), fresh.positionAt(QPointF(x, y))) << x << "," << y;
            ASSERT_EQ(streamed.spanAt(QPointF(x, y)), fresh.spanAt(QPointF(x, y))) << x << "," << y;
        }
    }
    EXPECT_EQ(streamed.codeBoxes(), fresh.codeBoxes());
    EXPECT_EQ(streamed.height(), fresh.height());
    EXPECT_EQ(streamed.heightForWidth(233), laidOut(whole, 233, block.gap).height());
    EXPECT_TRUE(painted(streamed) == painted(fresh));
    EXPECT_EQ(streamed.plainText(5, length - 5), fresh.plainText(5, length - 5));
    EXPECT_EQ(streamed.positionAt(QPointF(0, streamed.height() + 50)), length);
    }
}

} // namespace
} // namespace pelican
