/*
 * Turns one transcript item into a list of positioned drawing parts, then paints them and finds
 * what lies under a point. The constructor does the whole layout for a fixed width: the method for
 * the item's type places parts from top to bottom, with m_cursor as the next free y, and sets the
 * height and the label. After that paint() walks the parts in order and hitTest() in reverse, so
 * what is added later lies on top in both. Before a layout exists, estimateHeight() guesses the
 * height without shaping any text. TranscriptThumbCache reads image sizes for the layout and
 * decodes the pixels only when a thumbnail is painted.
 */
#include "ui/agents/session_transcript_rows.h"

#include "model/markdown/markdown_link.h"
#include "model/markdown/md_block.h"
#include "model/markdown/md_block_parser.h"
#include "protocol/agents/codex_transcript_parser.h"
#include "ui/kit/paint/icons.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <variant>

using namespace Qt::StringLiterals;

namespace pelican {

// One drawing element; kind decides which of the fields count. Rectangles are relative to the
// layout's origin, without the list's padding. A Box with neither fill nor stroke draws nothing
// and serves as a press target.
struct TranscriptRowLayout::Part {
    enum class Kind { Box, Text, Thumb, Broken, Icon, Spinner };
    enum class Glyph { None, Check, Error, CloudOff, Pending, Done, ChevronUp, ChevronDown, ChevronRight,
        Pencil, Terminal, ArrowDown };
    Kind kind = Kind::Box;
    QRectF rect;
    QColor fill;
    QColor stroke;
    qreal radius = 0;
    /// Box corners: a user bubble has a small bottom-right one.
    bool tail = false;
    // Must be set for every Text part, since painting and link search use it unchecked. Shared
    // ownership keeps Part copyable, which the layout code relies on when it adds a box and goes
    // on using it.
    std::shared_ptr<SpanTextLayout> text;
    QByteArray bytes;
    Glyph glyph = Glyph::None;
    QColor color;
    TranscriptRowHit::Kind hit = TranscriptRowHit::Kind::None;
    // Which image or which tool of the row a hit refers to; -1 where the kind of hit says enough.
    int index = -1;
};

namespace {

// An invalid colour or a size of 0 stands for the theme's value, so callers name only what differs
// from body text.
TextStyle sessionBodyStyle(const PaintContext& ctx, QColor color = {}, qreal size = 0, int weight = 400)
{
    const auto& t = ctx.theme->session;
    TextStyle style;
    style.size = size > 0 ? size : t.textSize;
    style.weight = weight;
    style.color = color.isValid() ? color : t.text;
    style.lineHeight = t.lineHeight;
    return style;
}

// Wraps text in a single span without any Markdown handling, so user text, code and labels appear
// literally.
QList<TextSpan> sessionPlainSpans(const QString& text, const TextStyle& style)
{
    TextSpan span;
    span.text = text;
    span.style = style;
    return { span };
}

// Declared ahead because paint() needs it; the body follows in the last unnamed namespace of the
// file.
void paintSessionGlyph(QPainter& p, TranscriptRowLayout::Part::Glyph glyph, const QRectF& box, const QColor& color);

} // namespace

// The branch is chosen at compile time from the item's type, and the last one takes every type not
// named before it. The finished layout doesn't follow later changes of item, width or environment,
// so a new one has to be built for them.
TranscriptRowLayout::TranscriptRowLayout(
    const TranscriptListItem& item, qreal width, const PaintContext& ctx, const TranscriptRowEnv& env)
    : m_width(width)
{
    std::visit(
        [&](const auto& content) {
            using T = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<T, TranscriptMessageItem>)
                layoutMessage(content.message, ctx, env);
            else if constexpr (std::is_same_v<T, TranscriptToolItem>)
                layoutTool(content, ctx, env);
            else if constexpr (std::is_same_v<T, TranscriptEchoItem>)
                layoutEcho(content, ctx);
            else if constexpr (std::is_same_v<T, TranscriptFooterItem>)
                layoutFooter(content, ctx);
            else
                layoutLoadOlder(content, ctx);
        },
        item.content);
}

// Guesses a row's height from character counts, for rows that have not come near the screen. It
// need not be exact, but the closer it is, the less the scroll range shifts when the real layout
// replaces it.
qreal TranscriptRowLayout::estimateHeight(const TranscriptListItem& item, qreal width, bool desktop)
{
    const auto& t = theme().session;
    const qreal line = t.textSize * t.lineHeight * 1.34;
    // Lines of a text at about one em per wide character and half an em per narrow one.
    const auto linesOf = [&](const QString& text, qreal textWidth) {
        // Width in ems: a text width of 300 at size 15 holds 20 of them. Fifty Latin letters count
        // 27.5 and make 2 lines.
        const qreal perLine = std::max<qreal>(1, textWidth / t.textSize);
        qreal lines = 0;
        qreal run = 0;
        for (const QChar c : text) {
            if (c == u'\n') {
                // An empty line still takes up one, so "a", a blank line and "b" count as 3.
                lines += std::max<qreal>(1, std::ceil(run / perLine));
                run = 0;
                continue;
            }
            // Works on UTF-16 units: characters from U+1100 up count as wide, and one outside the
            // basic plane counts as two because both its surrogates lie above that limit.
            run += c.unicode() >= 0x1100 ? 1 : 0.55;
        }
        return lines + std::max<qreal>(1, std::ceil(run / perLine));
    };
    return std::visit(
        [&](const auto& content) -> qreal {
            using T = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<T, TranscriptMessageItem>) {
                const TranscriptMessage& m = content.message;
                // Images are not opened here; each is assumed to take 60 percent of the largest
                // thumbnail height.
                qreal h = m.images.size() * (t.thumbMaxHeight * 0.6 + t.partGap);
                if (!m.text.isEmpty()) {
                    const bool user = m.role == u"user";
                    // Must mirror layoutMessage(): user text wraps inside a bubble of limited
                    // width, other text uses the whole row.
                    const qreal textWidth = user ? width * t.bubbleMaxShare - 2 * t.bubblePadH : width;
                    h += linesOf(m.text, textWidth) * line + (user ? 2 * t.bubblePadV : 0);
                }
                // Counts a single line of chips, however many would wrap.
                if (desktop && !m.tools.isEmpty())
                    h += t.partGap + t.chipHeight;
                // Each option counts as one line, plus two for the header and the question.
                for (const auto& q : m.questions)
                    h += t.partGap + 2 * t.cardPad + (q.options.size() + 2) * line;
                return std::max<qreal>(h, 1) + t.rowGap;
            } else if constexpr (std::is_same_v<T, TranscriptToolItem>) {
                // This is the closed height. An open row is guessed too low until it gets its
                // layout.
                return t.pillHeight + t.rowGap;
            } else if constexpr (std::is_same_v<T, TranscriptEchoItem>) {
                return content.images.size() * (t.thumbMaxHeight * 0.6 + t.partGap) + line + t.rowGap;
            } else if constexpr (std::is_same_v<T, TranscriptFooterItem>) {
                // An idle footer is laid out only 1 pixel high, so this is the upper case.
                return t.footerHeight;
            } else {
                return t.pillHeight + t.rowGap;
            }
        },
        item.content);
}

// The special members are defined here because Part is complete only in this file, and the list of
// parts needs its full type to be moved or destroyed.
TranscriptRowLayout::TranscriptRowLayout(TranscriptRowLayout&&) noexcept = default;
TranscriptRowLayout& TranscriptRowLayout::operator=(TranscriptRowLayout&&) noexcept = default;
TranscriptRowLayout::~TranscriptRowLayout() = default;

// The order of calls is the stacking order: a background has to be added before the text on it.
void TranscriptRowLayout::add(Part part)
{
    m_parts.push_back(std::move(part));
}

// Returns a layout that is already broken into lines, so callers can read its height at once.
// Several of them first lay out at the widest allowed width, read naturalWidth(), and then set the
// final width.
std::unique_ptr<SpanTextLayout> TranscriptRowLayout::textLayout(
    QList<TextSpan> spans, qreal width, const PaintContext& ctx) const
{
    // The text layout breaks lines only at line separators: code, tables and user text keep
    // their line breaks (the same length, so link ranges stay).
    for (TextSpan& span : spans)
        span.text.replace(u'\n', QChar::LineSeparator);
    auto layout = std::make_unique<SpanTextLayout>();
    layout->setTextScale(ctx.textScale);
    layout->setSpans(std::move(spans));
    layout->setWidth(std::max<qreal>(1, width));
    return layout;
}

// The count appears only once the work is done.
QString TranscriptRowLayout::toolPillText(int count, bool running)
{
    return running ? u"正在处理"_s : u"已完成 %1 项操作"_s.arg(count);
}

// The last part names what a press would do, not the present state: three finished operations in a
// closed row read as "已完成 3 项操作，展开操作详情".
QString TranscriptRowLayout::toolPillAccessibleLabel(int count, bool running, bool expanded)
{
    return toolPillText(count, running) + u"，"_s + (expanded ? u"收起"_s : u"展开"_s) + u"操作详情"_s;
}

// A status not listed here, including an empty one, reads as still being sent.
QString TranscriptRowLayout::echoStatusText(const QString& status)
{
    if (status == "unconfirmed"_L1)
        return u"未收到回执"_s;
    if (status == "failed"_L1)
        return u"发送失败"_s;
    if (status == "awaiting_transcript"_L1)
        return u"同步中…"_s;
    if (status == "transcript_unconfirmed"_L1)
        return u"未同步到会话"_s;
    return u"发送中…"_s;
}

// Splits the stored answer at commas and separates what matches no option. With the options A and
// B, the answer "A, other" gives selected = A, other and free = other. No answer gives two empty
// lists.
std::pair<QStringList, QStringList> TranscriptRowLayout::questionSelection(const TranscriptQuestion& q)
{
    QStringList selected;
    for (const QString& part : q.answer.value_or(QString()).split(u',')) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            selected.append(trimmed);
    }
    QStringList free;
    for (const QString& s : selected) {
        if (!q.options.contains(s))
            free.append(s);
    }
    return { selected, free };
}

// Stacks the images from m_cursor downwards, on the right for the user's side. A gap is left after
// each, the last one included, so whatever follows needn't add its own.
void TranscriptRowLayout::layoutThumbs(const QList<QByteArray>& images, bool right, const PaintContext& ctx)
{
    const auto& t = ctx.theme->session;
    for (qsizetype i = 0; i < images.size(); ++i) {
        // Read from the image's header without decoding it. An empty size means unreadable, and
        // the image gets a placeholder of fixed height instead.
        const QSize natural = TranscriptThumbCache::imageSize(images[i]);
        const qreal w = std::min(t.thumbWidth, m_width);
        Part part;
        if (natural.isEmpty()) {
            part.kind = Part::Kind::Broken;
            part.rect = QRectF(right ? m_width - w : 0, m_cursor, w, t.thumbBrokenHeight);
        } else {
            // Keeps the proportions within limits: 800 by 600 at a width of 200 is 150 high. Tall
            // pictures are cut at the maximum height and very flat ones get at least 24; the cache
            // crops the image to fit.
            const qreal h = std::min(t.thumbMaxHeight, w * natural.height() / std::max(1, natural.width()));
            part.kind = Part::Kind::Thumb;
            part.rect = QRectF(right ? m_width - w : 0, m_cursor, w, std::max<qreal>(24, h));
        }
        part.bytes = images[i];
        part.radius = t.thumbRadius;
        part.hit = natural.isEmpty() ? TranscriptRowHit::Kind::None : TranscriptRowHit::Kind::Image;
        // Numbered by position in the full list, unreadable images included, so a hit finds the
        // right one in the item.
        part.index = int(i);
        m_cursor = part.rect.bottom() + t.partGap;
        add(std::move(part));
    }
}

// Places images, text, tool chips and question cards below one another. User text becomes a plain
// bubble on the right; all other roles are parsed as Markdown over the full width.
void TranscriptRowLayout::layoutMessage(const TranscriptMessage& m, const PaintContext& ctx, const TranscriptRowEnv& env)
{
    const auto& t = ctx.theme->session;
    const bool user = m.role == "user"_L1;
    m_copyText = m.text;
    m_label = m.text;
    layoutThumbs(m.images, user, ctx);
    if (!m.text.isEmpty()) {
        const TextStyle style = sessionBodyStyle(ctx);
        if (user) {
            const qreal maxBubble = m_width * t.bubbleMaxShare;
            // The first layout only measures. If the text needs 80 where 240 are allowed, the
            // bubble shrinks around a width of 81; the extra pixel keeps the text from wrapping at
            // exactly its own width.
            auto probe = textLayout(sessionPlainSpans(m.text, style), maxBubble - 2 * t.bubblePadH, ctx);
            const qreal textWidth = std::min(probe->naturalWidth() + 1, maxBubble - 2 * t.bubblePadH);
            auto text = textLayout(sessionPlainSpans(m.text, style), textWidth, ctx);
            const qreal bw = textWidth + 2 * t.bubblePadH;
            const qreal bh = text->height() + 2 * t.bubblePadV;
            Part bubble;
            bubble.rect = QRectF(m_width - bw, m_cursor, bw, bh);
            bubble.fill = t.accentFill;
            bubble.radius = t.bubbleRadius;
            bubble.tail = true;
            // Added as a copy, because its rectangle is still needed to place the text.
            add(bubble);
            Part body;
            body.kind = Part::Kind::Text;
            body.rect = QRectF(bubble.rect.left() + t.bubblePadH, m_cursor + t.bubblePadV, textWidth, text->height());
            body.text = std::move(text);
            add(std::move(body));
            m_cursor += bh;
        } else {
            const QList<MdBlock> blocks = parseMdBlocks(m.text);
            bool first = true;
            for (qsizetype i = 0; i < blocks.size(); ++i) {
                if (!first)
                    m_cursor += t.partGap;
                first = false;
                // Names the block by its position in the message. It goes to the span provider
                // together with the block's text.
                const QString key = markdownBlockKey(i);
                const auto spansOf = [&](const QString& text, const TextStyle& s) {
                    // Without a span provider the text is still shown, only without links or
                    // inline styles.
                    return env.spans ? env.spans(text, s, key) : sessionPlainSpans(text, s);
                };
                std::unique_ptr<SpanTextLayout> text;
                QRectF box;
                if (const auto* para = std::get_if<MdParagraph>(&blocks[i])) {
                    const qreal indent = para->bullet ? 14 : 0;
                    if (para->bullet) {
                        // The dot is a part of its own in a gutter 14 wide, so the lines of a
                        // longer item align with each other instead of running under the dot. It
                        // doesn't move the cursor; the text beside it does.
                        auto dot = textLayout(sessionPlainSpans(u"•"_s, style), indent, ctx);
                        Part bullet;
                        bullet.kind = Part::Kind::Text;
                        bullet.rect = QRectF(0, m_cursor, indent, dot->height());
                        bullet.text = std::move(dot);
                        add(std::move(bullet));
                    }
                    text = textLayout(spansOf(para->text, style), m_width - indent, ctx);
                    box = QRectF(indent, m_cursor, m_width - indent, text->height());
                } else if (const auto* heading = std::get_if<MdHeading>(&blocks[i])) {
                    // Headings grow by 1.5 for each level above 4: level 1 adds 4.5, level 2 adds
                    // 3, level 3 adds 1.5, and deeper ones keep the body size and differ by weight
                    // and colour.
                    const TextStyle hs = sessionBodyStyle(ctx, ctx.theme->colors.ink,
                        t.textSize + std::max(0, 4 - heading->level) * 1.5, 600);
                    text = textLayout(spansOf(heading->text, hs), m_width, ctx);
                    box = QRectF(0, m_cursor, m_width, text->height());
                } else if (const auto* code = std::get_if<MdCode>(&blocks[i])) {
                    TextStyle cs = mono(t.text, t.textSize - 1);
                    // Code bypasses the span provider, so characters that mean something in
                    // Markdown stay as they are and nothing in it becomes a link.
                    text = textLayout(sessionPlainSpans(code->text, cs), m_width - 2 * t.cardPad, ctx);
                    Part ground;
                    ground.rect = QRectF(0, m_cursor, m_width, text->height() + 2 * t.cardPad);
                    ground.fill = t.codeFill;
                    ground.radius = t.cardRadius / 1.5;
                    add(ground);
                    box = QRectF(t.cardPad, m_cursor + t.cardPad, m_width - 2 * t.cardPad, text->height());
                    // Adds only the padding, after box has been computed from the old cursor. The
                    // text height is added below for every kind of block, and the two together are
                    // the height of the background.
                    m_cursor += 2 * t.cardPad;
                } else {
                    const auto& table = std::get<MdTable>(blocks[i]);
                    // Tables are shown as text, one line per row with bars between the cells;
                    // columns are not aligned. The line breaks survive because textLayout() turns
                    // them into line separators.
                    QStringList lines { table.header.join(u"  |  "_s) };
                    for (const auto& row : table.rows)
                        lines.append(row.join(u"  |  "_s));
                    text = textLayout(spansOf(lines.join(u'\n'), style), m_width - 2 * t.cardPad, ctx);
                    Part ground;
                    ground.rect = QRectF(0, m_cursor, m_width, text->height() + 2 * t.cardPad);
                    ground.fill = t.card;
                    ground.stroke = t.cardBorder;
                    ground.radius = t.cardRadius / 1.5;
                    add(ground);
                    box = QRectF(t.cardPad, m_cursor + t.cardPad, m_width - 2 * t.cardPad, text->height());
                    m_cursor += 2 * t.cardPad;
                }
                Part part;
                part.kind = Part::Kind::Text;
                part.rect = box;
                // Set for every block, with or without links. hitTest() asks the text itself
                // whether the point is on one.
                part.hit = TranscriptRowHit::Kind::Link;
                part.text = std::move(text);
                m_cursor += box.height();
                add(std::move(part));
            }
        }
    }
    // Chips appear only on desktop, for any role. The estimate makes the same distinction through
    // its desktop argument.
    if (env.desktop && !m.tools.isEmpty()) {
        if (m_cursor > 0)
            m_cursor += t.partGap;
        qreal x = 0;
        for (const QString& label : m.tools) {
            const TextStyle cs = mono(t.secondary, t.chipTextSize);
            auto text = textLayout(sessionPlainSpans(label, cs), t.chipMaxWidth, ctx);
            text->setWrapping(false);
            // A long label is limited to the maximum chip width rather than wrapped.
            const qreal w = std::min(t.chipMaxWidth, text->naturalWidth() + 1) + 2 * t.chipPadH;
            // Starts a new line when the chip doesn't fit: at x 220, a chip of 100 would pass the
            // end of a row of 300. The first chip of a line is placed in any case, so one wider
            // than the row causes no empty line.
            if (x > 0 && x + w > m_width) {
                x = 0;
                m_cursor += t.chipHeight + t.partGap;
            }
            text->setWidth(w - 2 * t.chipPadH);
            Part chip;
            // On the user's side x counts from the right edge, so the first label is the
            // rightmost.
            chip.rect = QRectF(user ? m_width - x - w : x, m_cursor, w, t.chipHeight);
            chip.fill = t.neutralFill;
            chip.radius = t.chipRadius;
            Part body;
            body.kind = Part::Kind::Text;
            body.rect = QRectF(chip.rect.left() + t.chipPadH,
                chip.rect.top() + (t.chipHeight - text->height()) / 2, w - 2 * t.chipPadH, text->height());
            body.text = std::move(text);
            add(chip);
            add(std::move(body));
            x += w + t.partGap;
        }
        // Until here the cursor stood at the top of the last line of chips.
        m_cursor += t.chipHeight;
    }
    for (const auto& q : m.questions) {
        if (m_cursor > 0)
            m_cursor += t.partGap;
        const auto [selected, free] = questionSelection(q);
        const qreal inner = m_width - 2 * t.cardPad;
        const qreal top = m_cursor;
        // The card's height is known only after its content is laid out, yet the card must be
        // painted first. The content is collected here and added after it.
        std::vector<Part> inside;
        qreal y = top + t.cardPad;
        // Places one option. The 18 pixels for the check mark stay free on unselected lines too,
        // so text wraps the same in both states.
        const auto line = [&](const QString& text, bool on, const QString& tag) {
            const QColor color = on ? t.accent : t.text;
            const qreal mark = 18;
            auto layout = textLayout(sessionPlainSpans(tag.isEmpty() ? text : text + u"  · "_s + tag,
                                         sessionBodyStyle(ctx, color)),
                inner - mark, ctx);
            if (on) {
                Part ground;
                // Reaches 2 pixels above and below the text, half of the 4 pixel distance between
                // lines. At y 100 and a height of 20 it covers 98 to 122, and that of the next
                // line starts at 122, so selected neighbours touch without overlapping.
                ground.rect = QRectF(t.cardPad - 4, y - 2, inner + 8, layout->height() + 4);
                ground.fill = t.accentFill;
                ground.radius = 6;
                inside.push_back(ground);
                Part check;
                check.kind = Part::Kind::Icon;
                check.glyph = Part::Glyph::Check;
                check.color = t.accent;
                check.rect = QRectF(t.cardPad + inner - 14, y + 2, 14, 14);
                inside.push_back(check);
            }
            Part body;
            body.kind = Part::Kind::Text;
            body.rect = QRectF(t.cardPad, y, inner - mark, layout->height());
            body.text = std::move(layout);
            y += body.rect.height() + 4;
            inside.push_back(std::move(body));
        };
        // Places the header or the question over the full inner width, without room for a mark;
        // gap is the distance to what follows.
        const auto textLine = [&](std::unique_ptr<SpanTextLayout> layout, qreal gap) {
            Part part;
            part.kind = Part::Kind::Text;
            part.rect = QRectF(t.cardPad, y, inner, layout->height());
            part.text = std::move(layout);
            y += part.rect.height() + gap;
            inside.push_back(std::move(part));
        };
        if (!q.header.isEmpty()) {
            auto tag = textLayout(sessionPlainSpans(q.header, sessionBodyStyle(ctx, t.accent, t.smallTextSize, 600)), inner, ctx);
            tag->setWrapping(false);
            textLine(std::move(tag), 4);
        }
        textLine(textLayout(sessionPlainSpans(q.question, sessionBodyStyle(ctx, ctx.theme->colors.ink, 0, 600)), inner, ctx), 6);
        for (const QString& option : q.options)
            line(option, selected.contains(option), {});
        // Answers that match no option come after the options, shown as selected and tagged as
        // typed in freely.
        for (const QString& text : free)
            line(text, true, u"自由输入"_s);
        Part card;
        // Takes off the 4 pixels that the last option line left behind it, so the padding below
        // equals the padding above.
        card.rect = QRectF(0, top, m_width, y - top + t.cardPad - 4);
        card.fill = t.card;
        card.stroke = t.cardBorder;
        card.radius = t.cardRadius;
        add(card);
        for (auto& part : inside)
            add(std::move(part));
        m_cursor = card.rect.bottom();
    }
    // Even a message with nothing to show gets a height, so its row never collapses to zero.
    m_height = std::max<qreal>(m_cursor, 1) + t.rowGap;
}

// Draws the summary pill and, when open, one line for each tool below it. The pill comes first and
// stays at the same place in both states, so it remains under the pointer when pressed.
void TranscriptRowLayout::layoutTool(const TranscriptToolItem& tool, const PaintContext& ctx, const TranscriptRowEnv& env)
{
    const auto& t = ctx.theme->session;
    const int count = int(tool.activity.toolNames.size());
    const QString text = toolPillText(count, tool.running);
    m_label = toolPillAccessibleLabel(count, tool.running, env.expanded);
    auto layout = textLayout(sessionPlainSpans(text, sessionBodyStyle(ctx, t.secondary, t.smallTextSize)), m_width, ctx);
    layout->setWrapping(false);
    // The 44 extra pixels hold icon, chevron and gaps. For a text of 100, measured from the left
    // padding, the label runs from 20 to 121 and the chevron starts at 133, 12 pixels after it.
    const qreal w = layout->naturalWidth() + 1 + 2 * t.pillPadH + 16 + 16 + 12;
    Part pill;
    pill.rect = QRectF(0, 0, std::min(w, m_width), t.pillHeight);
    pill.fill = t.neutralFill;
    pill.radius = t.pillRadius;
    // Only the background carries the hit. Icon, label and chevron have none, so a press on them
    // falls through to it.
    pill.hit = TranscriptRowHit::Kind::ToolPill;
    add(pill);
    Part icon;
    icon.kind = Part::Kind::Icon;
    icon.glyph = tool.running ? Part::Glyph::Pending : Part::Glyph::Done;
    icon.color = tool.running ? t.accent : t.hint;
    icon.rect = QRectF(t.pillPadH, (t.pillHeight - 14) / 2, 14, 14);
    add(icon);
    Part label;
    label.kind = Part::Kind::Text;
    label.rect = QRectF(t.pillPadH + 20, (t.pillHeight - layout->height()) / 2, layout->naturalWidth() + 1, layout->height());
    layout->setWidth(label.rect.width());
    label.text = std::move(layout);
    add(std::move(label));
    Part chevron;
    chevron.kind = Part::Kind::Icon;
    chevron.glyph = env.expanded ? Part::Glyph::ChevronUp : Part::Glyph::ChevronDown;
    chevron.color = t.secondary;
    chevron.rect = QRectF(pill.rect.right() - t.pillPadH - 12, (t.pillHeight - 12) / 2, 12, 12);
    add(chevron);
    m_cursor = t.pillHeight;
    if (env.expanded) {
        for (int i = 0; i < count; ++i) {
            const QString name = tool.activity.toolNames[i];
            const QString display = CodexToolPresentation::displayLabel(name);
            // There may be fewer inputs than names. A tool without input gets neither a chevron
            // nor a hit, in line with openToolInput(), which would open nothing for it.
            const bool hasInput = i < tool.activity.toolInputs.size() && !tool.activity.toolInputs[i].isEmpty();
            // The 60 pixels are 36 on the left for the icon and 24 on the right for the chevron.
            auto row = textLayout(sessionPlainSpans(display, mono(t.text, t.smallTextSize)), m_width - 60, ctx);
            // A name that wraps makes its line taller: text of 40 asks for 52, if that is more
            // than the theme's row height.
            const qreal h = std::max(t.toolRowHeight, row->height() + 12);
            // An invisible box over the whole width, so a press anywhere on the line counts and
            // not just one on the text.
            Part target;
            target.rect = QRectF(0, m_cursor, m_width, h);
            target.hit = hasInput ? TranscriptRowHit::Kind::ToolDetail : TranscriptRowHit::Kind::None;
            target.index = i;
            add(target);
            Part glyph;
            glyph.kind = Part::Kind::Icon;
            // Chosen from the label that is shown, so it follows whatever displayLabel() makes of
            // the raw name.
            glyph.glyph = display.startsWith(u"文件编辑"_s) ? Part::Glyph::Pencil : Part::Glyph::Terminal;
            glyph.color = t.secondary;
            glyph.rect = QRectF(12, m_cursor + (h - 14) / 2, 14, 14);
            add(glyph);
            Part body;
            body.kind = Part::Kind::Text;
            body.rect = QRectF(36, m_cursor + (h - row->height()) / 2, m_width - 60, row->height());
            body.text = std::move(row);
            add(std::move(body));
            if (hasInput) {
                Part more;
                more.kind = Part::Kind::Icon;
                more.glyph = Part::Glyph::ChevronRight;
                more.color = t.hint;
                more.rect = QRectF(m_width - 20, m_cursor + (h - 12) / 2, 12, 12);
                add(more);
            }
            m_cursor += h;
        }
    }
    m_height = m_cursor + t.rowGap;
}

// Puts the images and a status line at the right edge, the side of the user's messages. The
// accessible label is the status alone.
void TranscriptRowLayout::layoutEcho(const TranscriptEchoItem& echo, const PaintContext& ctx)
{
    const auto& t = ctx.theme->session;
    layoutThumbs(echo.images, true, ctx);
    const QString status = echoStatusText(echo.record.status);
    m_label = status;
    auto layout = textLayout(sessionPlainSpans(status,
                                 sessionBodyStyle(ctx, echo.record.status == "failed"_L1 ? t.failure : t.hint, t.smallTextSize)),
        m_width, ctx);
    layout->setWrapping(false);
    const qreal w = layout->naturalWidth() + 1;
    layout->setWidth(w);
    Part part;
    part.kind = Part::Kind::Text;
    part.rect = QRectF(m_width - w, m_cursor, w, layout->height());
    part.text = std::move(layout);
    m_cursor += part.rect.height();
    add(std::move(part));
    m_height = m_cursor + t.rowGap;
}

// Shows one line for loading, thinking or trouble. The cursor isn't used, as everything is centred
// in the fixed footer height.
void TranscriptRowLayout::layoutFooter(const TranscriptFooterItem& footer, const PaintContext& ctx)
{
    const auto& t = ctx.theme->session;
    m_height = t.footerHeight;
    QString text;
    QColor color = t.secondary;
    qreal x = 0;
    if (footer.status == TranscriptStatus::Loading) {
        Part spinner;
        spinner.kind = Part::Kind::Spinner;
        spinner.color = t.accent;
        spinner.rect = QRectF(0, (t.footerHeight - 14) / 2, 14, 14);
        add(spinner);
        x = 22;
        text = u"载入会话记录…"_s;
    } else if (footer.status == TranscriptStatus::Ready) {
        // With nothing to report the row stays in the list but shrinks to 1 pixel, without parts
        // or label.
        if (!footer.thinking) {
            m_height = 1;
            return;
        }
        text = u"✦ 正在思考"_s;
        color = t.accent;
    } else {
        Part icon;
        icon.kind = Part::Kind::Icon;
        icon.glyph = footer.offline ? Part::Glyph::CloudOff : Part::Glyph::Error;
        icon.color = footer.offline ? t.secondary : t.failure;
        icon.rect = QRectF(0, (t.footerHeight - 16) / 2, 16, 16);
        add(icon);
        x = 22;
        text = footer.offline ? u"离线，已显示缓存内容"_s : footer.error.value_or(u"载入失败"_s);
        // value_or() covers only a missing error; one that is present but empty needs the same
        // text.
        if (text.isEmpty())
            text = u"载入失败"_s;
    }
    m_label = text;
    auto layout = textLayout(sessionPlainSpans(text, sessionBodyStyle(ctx, color, t.smallTextSize)), m_width - x, ctx);
    layout->setWrapping(false);
    // Keeps 60 pixels free at the right for the retry button: in a row of 300 with an icon, the
    // text gets at most 218.
    const qreal w = std::min(m_width - x - 60, layout->naturalWidth() + 1);
    layout->setWidth(std::max<qreal>(1, w));
    Part part;
    part.kind = Part::Kind::Text;
    part.rect = QRectF(x, (t.footerHeight - layout->height()) / 2, w, layout->height());
    part.text = std::move(layout);
    add(std::move(part));
    if (footer.status == TranscriptStatus::Failed) {
        auto retry = textLayout(sessionPlainSpans(u"重试"_s, sessionBodyStyle(ctx, t.accent, t.smallTextSize, 600)), 60, ctx);
        retry->setWrapping(false);
        const qreal rw = retry->naturalWidth() + 1;
        retry->setWidth(rw);
        Part target;
        // The target starts 8 pixels before the word, ends 8 after it and is as high as the
        // footer, which makes a short word easier to hit.
        target.rect = QRectF(x + w + 4, 0, rw + 16, t.footerHeight);
        target.hit = TranscriptRowHit::Kind::Retry;
        add(target);
        Part label;
        label.kind = Part::Kind::Text;
        label.rect = QRectF(x + w + 12, (t.footerHeight - retry->height()) / 2, rw, retry->height());
        label.text = std::move(retry);
        add(std::move(label));
        // The footer has one accessible label, so the button's word is appended to the message.
        m_label += u" 重试"_s;
    }
}

// Draws a centred pill that asks for older messages. After an error its text replaces the usual
// one and the pill can still be pressed, which makes it the retry as well.
void TranscriptRowLayout::layoutLoadOlder(const TranscriptLoadOlderItem& older, const PaintContext& ctx)
{
    const auto& t = ctx.theme->session;
    m_height = t.pillHeight + t.rowGap;
    const QString text = older.loading ? u"载入更早的消息…"_s : older.error.value_or(u"加载更早的消息"_s);
    m_label = text;
    auto layout = textLayout(sessionPlainSpans(text, sessionBodyStyle(ctx, t.secondary, t.smallTextSize)), m_width, ctx);
    layout->setWrapping(false);
    const qreal tw = std::min(m_width - 60, layout->naturalWidth() + 1);
    layout->setWidth(tw);
    // Room for the 14 pixel spinner and a gap of 8.
    const qreal lead = older.loading ? 22 : 0;
    const qreal w = tw + lead + 2 * t.pillPadH;
    // Centred in the row: at a width of 320, a pill of 124 starts at 98.
    const QRectF pill((m_width - w) / 2, 0, w, t.pillHeight);
    // While loading there is no background and no hit, so a second press can't start another load.
    if (older.loading) {
        Part spinner;
        spinner.kind = Part::Kind::Spinner;
        spinner.color = t.accent;
        spinner.rect = QRectF(pill.left() + t.pillPadH, (t.pillHeight - 14) / 2, 14, 14);
        add(spinner);
    } else {
        Part ground;
        ground.rect = pill;
        ground.fill = t.neutralFill;
        ground.radius = t.pillRadius;
        ground.hit = TranscriptRowHit::Kind::LoadOlder;
        add(ground);
    }
    Part part;
    part.kind = Part::Kind::Text;
    part.rect = QRectF(pill.left() + t.pillPadH + lead, (t.pillHeight - layout->height()) / 2, tw, layout->height());
    part.text = std::move(layout);
    add(std::move(part));
}

// Draws the parts at the given origin, which already includes the list's padding. Layouts hold
// only the image bytes; the pixels come from the shared cache, which may decode during this call.
void TranscriptRowLayout::paint(QPainter& p, const PaintContext& ctx, QPointF origin, TranscriptThumbCache& thumbs) const
{
    const auto& t = ctx.theme->session;
    p.save();
    p.translate(origin);
    p.setRenderHint(QPainter::Antialiasing);
    for (const Part& part : m_parts) {
        switch (part.kind) {
        case Part::Kind::Box: {
            // Skips the boxes that exist only as press targets.
            if (!part.fill.isValid() && !part.stroke.isValid())
                break;
            QPainterPath path;
            if (part.tail) {
                const QRectF r = part.rect;
                const qreal R = part.radius;
                const qreal s = t.bubbleTailRadius;
                // Goes clockwise from the top left, which in Qt means negative sweeps. Each arc is
                // joined to the one before by a straight line; the bottom right corner uses the
                // smaller radius.
                path.moveTo(r.left() + R, r.top());
                path.arcTo(QRectF(r.right() - 2 * R, r.top(), 2 * R, 2 * R), 90, -90);
                path.arcTo(QRectF(r.right() - 2 * s, r.bottom() - 2 * s, 2 * s, 2 * s), 0, -90);
                path.arcTo(QRectF(r.left(), r.bottom() - 2 * R, 2 * R, 2 * R), 270, -90);
                path.arcTo(QRectF(r.left(), r.top(), 2 * R, 2 * R), 180, -90);
                path.closeSubpath();
            } else {
                path.addRoundedRect(part.rect, part.radius, part.radius);
            }
            p.setPen(part.stroke.isValid() ? QPen(part.stroke, 1) : Qt::NoPen);
            p.setBrush(part.fill.isValid() ? QBrush(part.fill) : Qt::NoBrush);
            p.drawPath(path);
            break;
        }
        case Part::Kind::Text:
            // All links look the same: accent colour, whatever the span's own style is.
            part.text->paint(p, part.rect.topLeft(), [&](const MarkdownLinkDescriptor&, const TextSpan&) {
                return TextLinkLook { t.accent, true, t.accent };
            });
            break;
        case Part::Kind::Thumb: {
            const QImage image = thumbs.thumb(part.bytes, part.rect.size(), ctx.devicePixelRatio);
            QPainterPath clip;
            clip.addRoundedRect(part.rect, part.radius, part.radius);
            // Confines the clip to this thumbnail; without the inner save and restore, the parts
            // after it would be cut off too.
            p.save();
            p.setClipPath(clip);
            // Bytes with a readable header may still fail to decode, and the space then stays
            // blank.
            if (!image.isNull())
                p.drawImage(part.rect, image);
            p.restore();
            break;
        }
        case Part::Kind::Broken: {
            p.setPen(Qt::NoPen);
            p.setBrush(t.neutralFill);
            p.drawRoundedRect(part.rect, part.radius, part.radius);
            p.setPen(t.secondary);
            p.setFont(ctx.font(t.smallTextSize));
            p.drawText(part.rect, Qt::AlignCenter, u"图片无法显示"_s);
            break;
        }
        case Part::Kind::Icon:
            paintSessionGlyph(p, part.glyph, part.rect, part.color);
            break;
        case Part::Kind::Spinner: {
            p.setPen(QPen(part.color, 2, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            // Angles are in sixteenths of a degree: three quarters of a circle, clockwise from the
            // top. Nothing here depends on time, so the arc stands still. Moving it in by 1 keeps
            // the 2 pixel pen inside the rectangle.
            p.drawArc(part.rect.adjusted(1, 1, -1, -1), 90 * 16, -270 * 16);
            break;
        }
        }
    }
    p.restore();
}

// Returns the topmost target at a point given relative to the layout's origin. Parts without a hit
// are passed over, so a label doesn't block the box beneath it.
TranscriptRowHit TranscriptRowLayout::hitTest(QPointF inRow) const
{
    for (auto it = m_parts.rbegin(); it != m_parts.rend(); ++it) {
        if (it->hit == TranscriptRowHit::Kind::None || !it->rect.contains(inRow))
            continue;
        if (it->hit == TranscriptRowHit::Kind::Link) {
            // The text works in its own coordinates, so its corner is subtracted. A point on plain
            // words gives no link, and the search goes on with the parts below.
            const auto link = it->text->linkAt(inRow - it->rect.topLeft());
            if (!link)
                continue;
            return { TranscriptRowHit::Kind::Link, -1, link };
        }
        return { it->hit, it->index, std::nullopt };
    }
    return {};
}

// Returns an empty size for anything that can't be shown, which the layout takes as a broken
// image. Formats whose size can't be told without decoding end up there as well.
QSize TranscriptThumbCache::imageSize(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || !reader.canRead())
        return {};
    return size;
}

// Looks up or decodes one image. The entries are ordered from least to most recently used, so a
// hit moves to the back and the front is the one to drop.
QImage TranscriptThumbCache::thumb(const QByteArray& bytes, QSizeF size, qreal dpr)
{
    // The key is the size in device pixels: 100 by 75 at a ratio of 2 is stored as 200 by 150, and
    // a screen with another ratio gets its own, sharper or smaller, image.
    const QSize pixels = (size * dpr).toSize();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->size == pixels && it->bytes == bytes) {
            // Moved out before the erase, which destroys the element and ends the iterator's
            // validity; the loop is left right after.
            Entry keep = std::move(*it);
            m_entries.erase(it);
            m_entries.push_back(std::move(keep));
            return m_entries.back().image;
        }
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize natural = reader.size();
    QImage image;
    if (natural.isValid() && !natural.isEmpty()) {
        // Decode straight at the drawn size, cropping to fill.
        const QSize scaled = natural.scaled(pixels, Qt::KeepAspectRatioByExpanding);
        // Scaling while reading avoids holding the full picture in memory. For 800 by 600 drawn at
        // 200 by 200, it reads 266 by 200 and cuts 33 pixels off the left.
        reader.setScaledSize(scaled);
        image = reader.read();
        if (!image.isNull())
            image = image.copy(QRect(QPoint((scaled.width() - pixels.width()) / 2,
                                         (scaled.height() - pixels.height()) / 2),
                pixels));
    }
    ++m_decodes;
    // A failed decode is stored as a null image too, so unreadable bytes aren't tried again on
    // each paint while the entry lasts.
    m_entries.push_back({ bytes, pixels, image });
    // Each call adds at most one entry, so removing one is enough to stay within the limit.
    if (int(m_entries.size()) > kMaxEntries)
        m_entries.erase(m_entries.begin());
    return image;
}

namespace {

// Draws a symbol into a square box. Most offsets are shares of the width, for the vertical ones
// too, so a box that isn't square would distort them. The painter's state is restored at the end,
// as the shared icon painters and the pen set here may change it.
void paintSessionGlyph(QPainter& p, TranscriptRowLayout::Part::Glyph glyph, const QRectF& box, const QColor& color)
{
    using G = TranscriptRowLayout::Part::Glyph;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF b = box;
    const QPointF c = b.center();
    const qreal w = b.width();
    switch (glyph) {
    case G::Check:
        paintCheckIcon(p, b, color);
        break;
    case G::Error:
        paintErrorIcon(p, b, color);
        break;
    case G::CloudOff:
        paintWifiOffIcon(p, b, color);
        break;
    // A clock: a circle with one hand up and a shorter one to the right.
    case G::Pending:
        p.drawEllipse(b.adjusted(1, 1, -1, -1));
        p.drawLine(c, QPointF(c.x(), b.top() + w * 0.25));
        p.drawLine(c, QPointF(c.x() + w * 0.22, c.y()));
        break;
    // A tick inside the same circle, so the pill's icon keeps its outline when the work ends.
    case G::Done:
        p.drawEllipse(b.adjusted(1, 1, -1, -1));
        p.drawPolyline(QPolygonF({ QPointF(b.left() + w * 0.3, c.y()), QPointF(c.x() - w * 0.05, b.top() + w * 0.68),
            QPointF(b.right() - w * 0.28, b.top() + w * 0.34) }));
        break;
    // The tip lies a fifth of the width above the centre and the ends as far below: 2.4 pixels
    // each way in a box of 12.
    case G::ChevronUp:
        p.drawPolyline(QPolygonF({ QPointF(b.left() + 1, c.y() + w * 0.2), QPointF(c.x(), c.y() - w * 0.2),
            QPointF(b.right() - 1, c.y() + w * 0.2) }));
        break;
    case G::ChevronDown:
        p.drawPolyline(QPolygonF({ QPointF(b.left() + 1, c.y() - w * 0.2), QPointF(c.x(), c.y() + w * 0.2),
            QPointF(b.right() - 1, c.y() - w * 0.2) }));
        break;
    case G::ChevronRight:
        p.drawPolyline(QPolygonF({ QPointF(c.x() - w * 0.2, b.top() + 1), QPointF(c.x() + w * 0.2, c.y()),
            QPointF(c.x() - w * 0.2, b.bottom() - 1) }));
        break;
    // The offsets are fixed pixels rather than shares, which suits the 14 pixel box the tool lines
    // use; another size would change the proportions.
    case G::Pencil:
        p.drawLine(QPointF(b.left() + 2, b.bottom() - 2), QPointF(b.right() - 3, b.top() + 3));
        p.drawLine(QPointF(b.left() + 2, b.bottom() - 2), QPointF(b.left() + 2, b.bottom() - 5));
        p.drawLine(QPointF(b.left() + 2, b.bottom() - 2), QPointF(b.left() + 5, b.bottom() - 2));
        break;
    // A window frame with a prompt and an input line, also in fixed pixels.
    case G::Terminal:
        p.drawRoundedRect(b.adjusted(0.5, 1.5, -0.5, -1.5), 2, 2);
        p.drawPolyline(QPolygonF({ QPointF(b.left() + 3, c.y() - 2), QPointF(b.left() + 6, c.y()),
            QPointF(b.left() + 3, c.y() + 2) }));
        p.drawLine(QPointF(c.x(), c.y() + 3), QPointF(b.right() - 3, c.y() + 3));
        break;
    case G::ArrowDown:
        p.drawLine(QPointF(c.x(), b.top() + 2), QPointF(c.x(), b.bottom() - 2));
        p.drawPolyline(QPolygonF({ QPointF(b.left() + 3, c.y() + 1), QPointF(c.x(), b.bottom() - 2),
            QPointF(b.right() - 3, c.y() + 1) }));
        break;
    case G::None:
        break;
    }
    p.restore();
}

} // namespace

} // namespace pelican
