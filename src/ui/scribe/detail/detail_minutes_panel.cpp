/*
 * Draws one section of the minutes, the brief or the to-dos, as a single painted widget. A builder
 * turns the document's nodes into boxes, rows and texts held in flat arrays, and the canvas then
 * measures the texts once. Layout for a width is arithmetic on those measures; height, tap
 * targets, hit tests and painting all read it. Texts are shaped when first needed and again after
 * their tick changes. Selection sees the texts as one run of positions. The panel holds the
 * selection area and replaces the canvas for a new document.
 */
#include "ui/scribe/detail/detail_minutes_panel.h"

#include "core/text.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/text/selectable_text.h"
#include "ui/kit/text/selection_area.h"
#include "ui/kit/text/text_pictures.h"
#include "ui/scribe/common/scribe_glyphs.h"
#include "ui/scribe/common/scribe_palette.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/scribe/detail/detail_transcript.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QSet>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// The start of a placeholder token. An element whose text still contains it is left out as a
// whole.
const QString kMinutesHidden = u"__ZRK_"_s;
// Up to this many characters an element's joined text is searched for the token; longer ones rely
// on flags gathered per text node.
constexpr qsizetype kMinutesExactTextCheck = 4096;
/// Layouts kept by width: nested layouts ask for a few widths each resize step.
constexpr int kMinutesKeptLayouts = 4;

bool minutesNeverDrawn(const QString& tag)
{
    static const QSet<QString> tags = { u"script"_s, u"style"_s, u"svg"_s, u"audio"_s, u"input"_s, u"button"_s };
    return tags.contains(tag);
}

// Filled by position all over the builder, so the order of the members is part of its use: bold
// colour, colour, strike, line height, size, weight. No bold colour means that bold words take the
// dark text colour.
struct MinutesTextStyle {
    std::optional<QColor> bold;
    QColor color = ScribePalette::bodyText();
    bool strike = false;
    double lineHeight = 1.75;
    double size = 13.5;
    int weight = 400;
};

/// Inline emphasis of a stretch of text.
struct MinutesSpan {
    // 0 stands for the weight of the text around it, as an unset colour stands for that text's
    // colour.
    int weight = 0;
    std::optional<QColor> color;
    bool italic = false;
    bool operator==(const MinutesSpan&) const = default;
};

/// One text of the section: measured once, wrapped by arithmetic at each width, shaped for
/// painting only when shown.
struct MinutesText {
    // Line breaks are held as QChar::LineSeparator, which QTextLayout understands, and are turned
    // back into breaks on copying as HTML.
    QString text;
    /// Emphasis by stretch, ascending and covering the text.
    std::vector<std::pair<int, MinutesSpan>> spans;
    MinutesTextStyle style;
    Qt::Alignment align = Qt::AlignLeft;
    // False keeps a text out of the selection positions and out of the list of drawn texts, though
    // it is painted like the others.
    bool selectable = true;
    /// The to-do row whose tick restyles the text (-1 for none).
    int todo = -1;
    // A chip's own background, drawn behind the text and its padding.
    std::optional<QColor> ground;
    double groundRadius = 0;
    QMarginsF groundPadding;
    DetailTranscriptMeasure measure;
    // The width of the widest line when nothing forces a wrap, rounded up and without the ground's
    // padding.
    double natural = 0;
    double lineHeight() const { return style.size * style.lineHeight; }
};

// Column and Row hold children; the other kinds are leaves.
enum class MinutesKind { Column, Row, Text, Dot, Bar, Line, Tick, Glyph, Square, Spacer };

// One node of the drawn tree, tied to others by index because the arrays grow while building. A
// row places only leaves: a Column or Row put inside a Row would get a rectangle but its children
// would not.
struct MinutesItem {
    MinutesKind kind = MinutesKind::Column;
    // Space around the item as a child of a column. A row honours "above" for shapes only, and
    // ignores "below".
    double above = 0;
    double below = 0;
    double indent = 0;
    double padding = 0;
    double spacing = 0;
    std::optional<QColor> fill;
    std::optional<QColor> border;
    // Colour of the 3 pixel stripe along a card's left side.
    std::optional<QColor> edge;
    double borderWidth = 1;
    double radius = 0;
    QColor color;
    // For a text, a positive width or height fixes that side and anything else leaves it to the
    // wrapping; (44, -1) is a fixed column of free height.
    QSizeF size;
    // Index into the model's texts, used by Text items only.
    int text = -1;
    std::vector<int> children;
    /// In a row: the child that takes the width left over.
    bool stretch = false;
    Qt::Alignment valign = Qt::AlignVCenter;
    /// A to-do row's box, or its tick: the document node of the row.
    int todo = -1;
};

// The outcome for one width, in the widget's coordinates. Its vectors run parallel to the model's
// items and texts.
struct MinutesLayout {
    int width = -1;
    double height = 0;
    std::vector<QRectF> items;
    /// Per text: where it lies and where its lines start.
    std::vector<QRectF> texts;
    std::vector<std::vector<int>> lines;
    /// Per text: the width of its widest line (its ink), whole pixels.
    std::vector<double> inks;
};

} // namespace

struct MinutesCanvas::Model {
    // Items and texts grow only while the section is built. The caches below are sized from them
    // afterwards, so nothing may be added later.
    std::vector<MinutesItem> items;
    std::vector<MinutesText> texts;
    int root = -1;
    QStringList drawn;
    /// Selectable texts in reading order, and where each starts among the positions.
    std::vector<int> selectable;
    // Neighbouring texts are one position apart: texts of 5 and 3 characters start at 0 and 6, and
    // the total length is 9.
    std::vector<int> offsets;
    int length = 0;
    /// The layouts of the last widths asked for, the current one first.
    mutable std::vector<std::shared_ptr<MinutesLayout>> layouts;
    // Counts the layouts worked out so far, not those held.
    mutable int layoutCount = 0;
    /// Shaped texts for painting, made when first shown, with the line starts they were laid out for.
    mutable std::vector<std::shared_ptr<QTextLayout>> shaped;
    mutable std::vector<std::vector<int>> shapedLines;
    mutable std::vector<double> shapedWidths;
    /// Texts drawn once and copied on later paints (a resize step, a scroll).
    mutable TextPictures pictures;
    // The item whose rectangle a tap target covers, and the target, which is a child widget of the
    // canvas.
    std::vector<std::pair<int, DetailTouch*>> touches;

    /// Calls `each(text, from, to)` for the selectable texts that [from, to) covers a part of.
    template<typename Each>
    void eachIn(int from, int to, Each each) const
    {
        // Finds the last text starting at or before "from" and goes on from there. With texts of 5
        // and 3 characters at 0 and 6, the range 4 to 8 gives 4 to 5 of the first and 0 to 2 of
        // the second.
        auto i = size_t(std::upper_bound(offsets.begin(), offsets.end(), from) - offsets.begin());
        for (i = i > 0 ? i - 1 : 0; i < selectable.size() && offsets[i] < to; ++i) {
            const MinutesText& t = texts[size_t(selectable[i])];
            const int a = std::clamp(from - offsets[i], 0, int(t.text.size()));
            const int b = std::clamp(to - offsets[i], 0, int(t.text.size()));
            if (a < b)
                each(t, a, b);
        }
    }

    /// The selectable text that position `pos` falls in (or ends before), in reading order.
    size_t textAt(int pos) const
    {
        // The end of a text still belongs to it: with starts at 0 and 6, position 5 gives the
        // first and 6 the second. Without texts this gives 0, so callers compare the result with
        // the count.
        const auto after = std::upper_bound(offsets.begin(), offsets.end(), pos);
        return after == offsets.begin() ? 0 : size_t(after - offsets.begin()) - 1;
    }

    int add(MinutesItem item)
    {
        items.push_back(std::move(item));
        return int(items.size()) - 1;
    }

    const MinutesLayout& layout(int width) const;
    double place(MinutesLayout& out, int item, double x, double y, double w) const;
    double naturalWidth(int item) const;
    QFont fontOf(const MinutesText& t, const MinutesSpan& span) const;
    const QTextLayout& shapedText(int text, const MinutesLayout& layout, const DetailMinutesDocument& doc) const;
    /// Paints text `text` from its pixmap (made now when missing); false when it is too large to keep.
    bool drawCached(QPainter& p, int text, const MinutesLayout& layout, const DetailMinutesDocument& doc, QPointF origin,
        const TextPictures::Ground& ground) const;
    void forget(int text) const;
    /// The text's colour and strike, which a to-do's tick changes.
    MinutesTextStyle styleOf(const MinutesText& t, const DetailMinutesDocument& doc) const;
};

namespace {

/// Builds the items of a section from the document, rule by rule.
class MinutesBuilder {
public:
    MinutesBuilder(const DetailMinutesDocument& document, MinutesCanvas::Model& model)
        : m_doc(document)
        , m_model(model)
    {
        // Per node: the length of its text and whether some text under it holds the token;
        // children come after their parent in the array, so one backward pass does it.
        const auto& nodes = m_doc.nodes();
        // These sums let hidden() choose its method without joining the text of a large element
        // first.
        m_length.assign(nodes.size(), 0);
        m_hidden.assign(nodes.size(), false);
        for (size_t i = nodes.size(); i > 0; --i) {
            const MinutesNode& n = nodes[i - 1];
            if (n.kind == MinutesNode::Kind::Text) {
                m_length[i - 1] = n.text.size();
                m_hidden[i - 1] = n.text.contains(kMinutesHidden);
            }
            if (n.parent >= 0) {
                m_length[size_t(n.parent)] += m_length[i - 1];
                m_hidden[size_t(n.parent)] = m_hidden[size_t(n.parent)] || m_hidden[i - 1];
            }
        }
    }

    int render(int index, int depth)
    {
        // Texts and boxes count as views. The cap is tested here, on entry, so a block that was
        // begun is still finished and may go a little past it.
        if (m_views >= DetailMinutesPanel::kMaxViews)
            return -1;
        const MinutesNode& n = m_doc.node(index);
        if (n.kind == MinutesNode::Kind::Text) {
            // Loose text between elements becomes a paragraph of its own; blank text gives no
            // item.
            const QString text = unicodeTrim(n.text);
            return text.isEmpty() ? -1 : plainText(text, {});
        }
        if (!n.isElement() || minutesNeverDrawn(n.tag) || hidden(index))
            return -1;
        // Past the depth limit the subtree is flattened to one plain paragraph, which ends the
        // recursion.
        if (depth > DetailMinutesPanel::kMaxDepth) {
            const QString text = unicodeTrim(m_doc.textOf(index));
            return text.isEmpty() ? -1 : plainText(text, {});
        }
        // The class tests run in order and the first hit decides; the tag tests below see only
        // elements without a known class. A rule answers -1 when there is nothing to draw, and the
        // helpers pass that on.
        if (n.hasClass(u"tldr"))
            return tldr(index, depth);
        if (n.hasClass(u"sec"))
            return sec(index, depth);
        if (n.hasClass(u"divider"))
            return divider();
        if (n.hasClass(u"sublabel"))
            return spaced(text(index, depth, { std::nullopt, ScribePalette::mutedText(), false, 1.75, 12, 600 }), 0, 10);
        if (n.hasClass(u"bul"))
            return bul(index, depth);
        if (n.hasClass(u"topic"))
            return topic(index, depth);
        if (n.hasClass(u"callout"))
            return callout(index, depth);
        if (n.hasClass(u"todo-sum"))
            return todoSum(index, depth);
        if (n.hasClass(u"tcard"))
            return tcard(index, depth);
        if (n.hasClass(u"zrk-todo"))
            return zrkTodo(index, depth);
        if (n.hasClass(u"foot"))
            return foot(index);
        if (n.tag == u"p" || n.tag == u"h1" || n.tag == u"h2" || n.tag == u"h3" || n.tag == u"h4" || n.tag == u"li") {
            MinutesTextStyle style;
            // The test above has let only h1 to h4, p and li through, so the first letter is
            // enough to tell a heading.
            if (n.tag.startsWith(u'h')) {
                style.size = 16;
                style.weight = 700;
            }
            return spaced(text(index, depth, style), 0, 10);
        }
        // An element holding text alone is one paragraph. As soon as it has a child element it
        // becomes a column, and each child, inline ones too, starts on its own line.
        bool childElements = false;
        for (const int child : n.children)
            childElements = childElements || m_doc.node(child).isElement();
        if (!childElements)
            return text(index, depth, {});
        return column(n.children, depth);
    }

    /// A paragraph of plain text (the parser's blocks, deep content).
    int plainText(const QString& text, const MinutesTextStyle& style, bool listed = true)
    {
        MinutesText t;
        QString shown;
        shown.reserve(text.size());
        for (const QChar c : text) {
            // Blanks collapse to one and vanish at the start and after a break, so "a", two
            // blanks, a tab and "b" become "a b".
            if (c == u'\n' || c == u'\r')
                shown += QChar::LineSeparator;
            else if (c == u'\t' || c == u' ') {
                if (!shown.isEmpty() && shown.back() != u' ' && shown.back() != QChar::LineSeparator)
                    shown += u' ';
            } else
                shown += c;
        }
        t.text = shown;
        // A single stretch from 0 without emphasis covers the whole text.
        t.spans.push_back({ 0, {} });
        return addText(std::move(t), text, style, listed);
    }

    int item(MinutesItem item) { return m_model.add(std::move(item)); }

private:
    bool hidden(int index) const
    {
        // Searching the joined text also finds a token that inline tags split over several text
        // nodes. The flags see a token only within one node, but cost nothing more on a large
        // element.
        if (m_length[size_t(index)] <= kMinutesExactTextCheck)
            return m_doc.textOf(index).contains(kMinutesHidden);
        return m_hidden[size_t(index)];
    }

    // Searches all descendants, not just direct children, and gives -1 when there is none, which
    // text() accepts.
    int child(int index, const QString& cls) const { return m_doc.selectFirst(u"."_s + cls, index); }

    /// The node's text with its emphasis, as a rich-text label shows it: blanks collapse, "br"
    /// breaks the line.
    void rich(int index, MinutesSpan span, const std::optional<QColor>& bold, int depth, MinutesText& out, bool& blank) const
    {
        const MinutesNode& n = m_doc.node(index);
        auto append = [&](const QString& text) {
            for (const QChar c : text) {
                // isSpace() is also true for the line separator, which must survive, and for the
                // non-breaking space, which collapses like the rest.
                if (c.isSpace() && c != QChar::LineSeparator) {
                    blank = true;
                    continue;
                }
                // A blank is held back until a visible character follows, and "blank" carries it
                // from node to node. So "a <b> b</b>" gives one blank, in the emphasis of the
                // second letter, and none at the very start or after a break.
                if (blank && !out.text.isEmpty() && out.text.back() != QChar::LineSeparator)
                    push(out, u' ', span);
                blank = false;
                push(out, c, span);
            }
        };
        if (n.kind == MinutesNode::Kind::Text) {
            append(n.text);
            return;
        }
        if (!n.isElement() || minutesNeverDrawn(n.tag))
            return;
        if (n.tag == u"br") {
            push(out, QChar::LineSeparator, span);
            // The blank pending before the break is dropped rather than carried to the next line.
            blank = false;
            return;
        }
        // Deeper text is still shown, in the emphasis reached so far, but tags inside it no longer
        // count.
        if (depth > DetailMinutesPanel::kMaxDepth) {
            append(m_doc.textOf(index));
            return;
        }
        // Works on a copy, so the emphasis ends with the element; in nested tags the inner colour
        // replaces the outer.
        MinutesSpan inner = span;
        if (n.tag == u"b" || n.tag == u"strong") {
            inner.weight = 600;
            inner.color = bold.value_or(ScribePalette::darkText());
        } else if (n.tag == u"r") {
            inner.weight = 600;
            inner.color = ScribePalette::strongRed();
        } else if (n.tag == u"em" || n.tag == u"i") {
            inner.italic = true;
        }
        for (const int c : n.children)
            rich(c, inner, bold, depth + 1, out, blank);
    }

    static void push(MinutesText& out, QChar c, const MinutesSpan& span)
    {
        // A new stretch opens only where the emphasis changes. Its start is the current length,
        // which keeps the starts ascending.
        if (out.spans.empty() || !(out.spans.back().second == span))
            out.spans.push_back({ int(out.text.size()), span });
        out.text += c;
    }

    int addText(MinutesText t, const QString& plain, const MinutesTextStyle& style, bool listed)
    {
        // A text without "listed" counts as a view as well, but is neither reported as drawn nor
        // selectable.
        ++m_views;
        // Records the text as handed in, not the collapsed form that is painted.
        if (listed)
            m_model.drawn.append(plain);
        t.style = style;
        t.selectable = listed;
        m_model.texts.push_back(std::move(t));
        MinutesItem it;
        it.kind = MinutesKind::Text;
        it.text = int(m_model.texts.size()) - 1;
        return item(std::move(it));
    }

    int text(int index, int depth, const MinutesTextStyle& style, bool listed = true)
    {
        if (index < 0)
            return -1;
        const QString plain = unicodeTrim(m_doc.textOf(index));
        if (plain.isEmpty())
            return -1;
        MinutesText t;
        bool blank = false;
        // Paints from the nodes, while "plain" above only decides whether there is anything to
        // show and what is reported as drawn.
        rich(index, {}, style.bold, depth, t, blank);
        // No blank before or after a line break, none at the ends.
        while (!t.text.isEmpty() && t.text.back() == u' ')
            t.text.chop(1);
        // After trimming, a stretch that starts at or past the end would cover nothing. The first
        // one stays in any case.
        while (!t.spans.empty() && t.spans.back().first >= t.text.size() && t.spans.size() > 1)
            t.spans.pop_back();
        // Measuring and shaping go stretch by stretch, so even a text that came out empty gets
        // one.
        if (t.spans.empty())
            t.spans.push_back({ 0, {} });
        return addText(std::move(t), plain, style, listed);
    }

    // The item must be a Text. The reference is good only until the next text is added, since the
    // vector may move.
    MinutesText& textOf(int item) { return m_model.texts[size_t(m_model.items[size_t(item)].text)]; }

    int spaced(int it, double above, double below)
    {
        if (it < 0)
            return -1;
        // Adds to the margins instead of setting them, so spacing from several callers sums up.
        m_model.items[size_t(it)].above += above;
        m_model.items[size_t(it)].below += below;
        return it;
    }

    int shape(MinutesKind kind, QSizeF size, QColor color, Qt::Alignment valign = Qt::AlignVCenter)
    {
        MinutesItem it;
        it.kind = kind;
        it.size = size;
        it.color = color;
        it.valign = valign;
        return item(std::move(it));
    }

    int spacer()
    {
        // Takes the width left over in a row and paints nothing; parts after it end up at the
        // right edge.
        MinutesItem it;
        it.kind = MinutesKind::Spacer;
        it.stretch = true;
        return item(std::move(it));
    }

    int group(MinutesKind kind, std::vector<int> children, double spacing)
    {
        // Missing parts go before the row or column is made, so no spacing is kept for them. The
        // result is an item even when no child is left.
        children.erase(std::remove(children.begin(), children.end(), -1), children.end());
        MinutesItem it;
        it.kind = kind;
        it.children = std::move(children);
        it.spacing = spacing;
        return item(std::move(it));
    }

    int stretched(int it)
    {
        if (it >= 0)
            m_model.items[size_t(it)].stretch = true;
        return it;
    }

    int aligned(int it, Qt::Alignment valign)
    {
        if (it >= 0)
            m_model.items[size_t(it)].valign = valign;
        return it;
    }

    int box(int inner, double padding, double below, std::optional<QColor> border, QColor fill = Qt::white, double radius = 12)
    {
        // Turns an existing group into a card instead of wrapping it. The index must be real,
        // which holds for the results of group() passed here.
        ++m_views;
        MinutesItem& it = m_model.items[size_t(inner)];
        it.padding = padding;
        it.border = border;
        it.fill = fill;
        it.radius = radius;
        it.below += below;
        return inner;
    }

    int column(const QList<int>& children, int depth)
    {
        std::vector<int> drawn;
        for (const int c : children)
            drawn.push_back(render(c, depth + 1));
        const int it = group(MinutesKind::Column, std::move(drawn), 0);
        // The empty group stays in the array, but as no parent refers to it, it is neither placed
        // nor painted.
        return m_model.items[size_t(it)].children.empty() ? -1 : it;
    }

    int tldr(int index, int depth)
    {
        const int label = text(child(index, u"lb"_s), depth, { std::nullopt, ScribePalette::accent(), false, 1.75, 11, 600 });
        const int body = text(child(index, u"tx"_s), depth, { std::nullopt, ScribePalette::bodyText(), false, 1.7 });
        return box(group(MinutesKind::Column, { label, body }, 7), 14, 18, std::nullopt, QColor::fromRgb(0xF8F7F5));
    }

    int sec(int index, int depth)
    {
        const int bar = shape(MinutesKind::Bar, QSizeF(4, 15), ScribePalette::accent());
        const int title = stretched(
            text(child(index, u"sec-t"_s), depth, { std::nullopt, ScribePalette::darkText(), false, 1.4, 16, 700 }));
        int chip = -1;
        if (const int badge = child(index, u"sec-badge"_s); badge >= 0) {
            chip = text(badge, depth, { std::nullopt, ScribePalette::mutedText(), false, 1.2, 11 });
            if (chip >= 0) {
                MinutesText& t = textOf(chip);
                t.ground = QColor::fromRgb(0xF2F4F8);
                t.groundRadius = 8;
                t.groundPadding = QMarginsF(8, 2, 8, 2);
            }
        }
        // Without a title nothing would stretch and the badge would slide left next to the bar;
        // the spacer holds it at the right.
        const int rest = title < 0 ? spacer() : -1;
        return spaced(group(MinutesKind::Row, { bar, title, rest, chip }, 8), 0, 14);
    }

    int divider() { return spaced(shape(MinutesKind::Line, QSizeF(0, 1), QColor::fromRgb(0xF2F1EF)), 24, 24); }

    int bul(int index, int depth)
    {
        const int stat = child(index, u"stat"_s);
        int marker = -1;
        if (stat >= 0) {
            marker = text(stat, depth, { std::nullopt, ScribePalette::accent(), false, 1.75, 12, 700 });
            // Figures get a fixed 44 pixel column so that the texts of neighbouring bullets start
            // at the same x.
            if (marker >= 0)
                m_model.items[size_t(marker)].size = QSizeF(44, -1);
        } else {
            const bool acc = m_doc.node(index).hasClass(u"acc");
            marker = shape(MinutesKind::Dot, QSizeF(5, 5), acc ? ScribePalette::accent() : QColor::fromRgb(0xD9DCDE), Qt::AlignTop);
            // Centres the dot on the first line: 9 plus half of 5 is 11.5, and half of a 23.625
            // pixel line is about 11.8.
            m_model.items[size_t(marker)].above = 9;
        }
        const int body = stretched(text(child(index, u"txt"_s), depth, {}));
        return spaced(group(MinutesKind::Row, { marker, body }, 8), 0, 10);
    }

    int topic(int index, int depth)
    {
        int number = text(child(index, u"topic-n"_s), depth, { std::nullopt, Qt::white, false, 1.0, 12, 700 });
        if (number >= 0) {
            MinutesText& t = textOf(number);
            t.align = Qt::AlignHCenter;
            t.ground = ScribePalette::darkText();
            t.groundRadius = 7;
            // A fixed square whatever the digits measure; the shaping centres the number in it.
            m_model.items[size_t(number)].size = QSizeF(22, 22);
            aligned(number, Qt::AlignTop);
        }
        const int title = stretched(
            text(child(index, u"topic-t"_s), depth, { std::nullopt, ScribePalette::darkText(), false, 1.5, 14.5, 600 }));
        std::vector<int> children { spaced(group(MinutesKind::Row, { number, title }, 10), 0, 12) };
        for (const int c : m_doc.node(index).children) {
            const MinutesNode& n = m_doc.node(c);
            // The header part is already drawn above. Text directly inside the topic is passed
            // over, as only elements are rendered here.
            if (n.isElement() && !n.hasClass(u"topic-h"))
                children.push_back(render(c, depth + 1));
        }
        return box(group(MinutesKind::Column, std::move(children), 0), 14, 12, QColor::fromRgb(0xEFEEEC), Qt::white, 14);
    }

    int callout(int index, int depth)
    {
        const int glyph = shape(MinutesKind::Glyph, QSizeF(15, 15), ScribePalette::accent(), Qt::AlignTop);
        // Bold words in a callout turn red instead of dark, through the first member of the style.
        const int body = stretched(
            text(child(index, u"txt"_s), depth, { ScribePalette::strongRed(), ScribePalette::bodyText(), false, 1.7 }));
        return box(group(MinutesKind::Row, { glyph, body }, 8), 12, 10, QColor::fromRgb(0xFFE2DC), QColor::fromRgb(0xFFF6F4), 10);
    }

    int todoSum(int index, int depth)
    {
        std::vector<int> row;
        row.push_back(text(child(index, u"big"_s), depth, { std::nullopt, ScribePalette::darkText(), false, 1.0, 20, 700 }));
        row.push_back(aligned(plainText(u"项"_s, { std::nullopt, QColor::fromRgb(0x76797C), false, 1.0, 12 }), Qt::AlignBottom));
        row.push_back(spacer());
        for (const int tag : m_doc.select(u".tag"_s, index)) {
            const QString t = m_doc.textOf(tag);
            // The dot's colour follows the words of the tag, the first hit winning; a tag with
            // neither word is grey.
            const QColor color = t.contains(u"进行"_s) ? ScribePalette::accent()
                : t.contains(u"挂起"_s)                ? ScribePalette::amber()
                                                        : ScribePalette::lightGrey();
            row.push_back(shape(MinutesKind::Dot, QSizeF(7, 7), color));
            row.push_back(text(tag, depth, { std::nullopt, QColor::fromRgb(0x76797C), false, 1.2, 11.5 }));
        }
        return box(group(MinutesKind::Row, std::move(row), 6), 14, 16, QColor::fromRgb(0xF0EFED), QColor::fromRgb(0xF8F7F5));
    }

    int tcard(int index, int depth)
    {
        const MinutesNode& n = m_doc.node(index);
        const bool doing = n.hasClass(u"doing");
        // A card with both classes counts as being worked on.
        const bool hold = !doing && n.hasClass(u"hold");
        const QColor state = doing ? ScribePalette::accent() : hold ? ScribePalette::amber() : ScribePalette::otherState();
        const int square = shape(MinutesKind::Square, QSizeF(18, 18), state, Qt::AlignTop);
        m_model.items[size_t(square)].fill = doing ? ScribePalette::accentSoft() : QColor(Qt::white);
        const int body = stretched(
            text(child(index, u"tcard-text"_s), depth, { std::nullopt, QColor::fromRgb(0x2A2F34), false, 1.65 }));
        const int top = group(MinutesKind::Row, { square, body }, 11);
        std::vector<int> bottom;
        if (const int owner = child(index, u"owner"_s); owner >= 0) {
            // The avatar circle is drawn even without letters: plainText() gives an item for an
            // empty string too, so the index used below is valid.
            const int oav = child(owner, u"oav"_s);
            // The avatar's letters are a picture of the owner, not text to select.
            const int avatar = plainText(oav >= 0 ? unicodeTrim(m_doc.textOf(oav)) : QString(),
                { std::nullopt, QColor::fromRgb(0x587DF1), false, 1.0, 10, 700 }, false);
            MinutesText& face = textOf(avatar);
            face.align = Qt::AlignHCenter;
            face.ground = QColor::fromRgb(0xEEF2FE);
            face.groundRadius = 9;
            m_model.items[size_t(avatar)].size = QSizeF(18, 18);
            bottom.push_back(avatar);
            QString ownerName;
            for (const int c : m_doc.node(owner).children) {
                // The avatar's letters sit inside the owner element and would otherwise be
                // repeated in front of the name.
                if (!m_doc.node(c).hasClass(u"oav"))
                    ownerName += m_doc.textOf(c);
            }
            if (const QString shown = unicodeTrim(ownerName); !shown.isEmpty())
                bottom.push_back(plainText(shown, { std::nullopt, QColor::fromRgb(0x5C6166), false, 1.2, 12 }));
        }
        // Keeps the state chip at the right edge, with or without an owner on the left.
        bottom.push_back(spacer());
        if (const int st = child(index, u"st"_s); st >= 0) {
            const QColor fill = doing ? ScribePalette::accentSoft() : hold ? QColor::fromRgb(0xFBF3E0) : QColor::fromRgb(0xF2F2F0);
            const QColor ink = doing ? ScribePalette::strongRed() : hold ? ScribePalette::darkAmber() : ScribePalette::mutedText();
            if (const int chip = text(st, depth, { std::nullopt, ink, false, 1.2, 11, 600 }); chip >= 0) {
                MinutesText& t = textOf(chip);
                t.ground = fill;
                t.groundRadius = 8;
                t.groundPadding = QMarginsF(8, 2, 8, 2);
                bottom.push_back(chip);
            }
        }
        const int bottomRow = group(MinutesKind::Row, std::move(bottom), 6);
        // Lines the row up with the card's text: the 18 pixel square plus the 11 pixel gap above.
        m_model.items[size_t(bottomRow)].indent = 29;
        const int card = box(group(MinutesKind::Column, { top, bottomRow }, 8), 12, 11, QColor::fromRgb(0xEEEDEA));
        m_model.items[size_t(card)].edge = state;
        return card;
    }

    int zrkTodo(int index, int depth)
    {
        const int tick = shape(MinutesKind::Tick, QSizeF(18, 18), ScribePalette::accent(), Qt::AlignTop);
        // The row's node index goes to three places: the tick reads it to paint its state, the
        // text to change colour and strike, and the row to get a tap target.
        m_model.items[size_t(tick)].todo = index;
        const int body = stretched(
            text(child(index, u"zrk-todo-tx"_s), depth, { std::nullopt, QColor::fromRgb(0x2A2F34), false, 1.65 }));
        if (body >= 0)
            textOf(body).todo = index;
        const int owner = text(child(index, u"zrk-todo-owner"_s), depth, { std::nullopt, ScribePalette::accent(), false, 1.65, 12 });
        const int row = box(group(MinutesKind::Row, { tick, body, owner }, 8), 12, 11, QColor::fromRgb(0xEEEDEA));
        m_model.items[size_t(row)].todo = index;
        return row;
    }

    int foot(int index)
    {
        std::vector<int> lines;
        for (const int c : m_doc.node(index).children) {
            // Only elements make lines; loose text between them is left out.
            if (!m_doc.node(c).isElement())
                continue;
            const QString line = unicodeTrim(m_doc.textOf(c));
            if (line.isEmpty())
                continue;
            const int t = plainText(line, { std::nullopt, QColor::fromRgb(0xB7BBBE), false, 1.7, 11 });
            textOf(t).align = Qt::AlignHCenter;
            lines.push_back(t);
        }
        return spaced(group(MinutesKind::Column, std::move(lines), 0), 42, 30);
    }

    const DetailMinutesDocument& m_doc;
    MinutesCanvas::Model& m_model;
    std::vector<qsizetype> m_length;
    std::vector<bool> m_hidden;
    int m_views = 0;
};

void paintTick(QPainter& p, const QRectF& box, bool ticked)
{
    p.setPen(QPen(ticked ? ScribePalette::accent() : QColor::fromRgb(0xB7BBBE), 1));
    p.setBrush(ticked ? ScribePalette::accent() : QColor(Qt::white));
    // Half a pixel in, the 1 pixel pen falls on whole pixels and stays inside the box.
    p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    if (ticked)
        paintScribeSvg(p, box.adjusted(2, 2, -2, -2), scribeFormIconSvg(u"check"_s, Qt::white));
}

} // namespace

QFont MinutesCanvas::Model::fontOf(const MinutesText& t, const MinutesSpan& span) const
{
    // Emphasis may only make a text heavier: 600 inside a 700 title stays 700, inside body text of
    // 400 it gives 600.
    QFont font = PaintContext().font(t.style.size, span.weight ? std::max(span.weight, t.style.weight) : t.style.weight);
    font.setItalic(span.italic);
    return font;
}

MinutesTextStyle MinutesCanvas::Model::styleOf(const MinutesText& t, const DetailMinutesDocument& doc) const
{
    // The tick is worked in on a copy at each call, so unticking has nothing to restore.
    MinutesTextStyle style = t.style;
    if (t.todo >= 0 && doc.isChecked(t.todo)) {
        style.color = ScribePalette::mutedText();
        style.strike = true;
    }
    return style;
}

// The width a part claims in a row before the rest is shared out. Kinds that have no width of
// their own, columns and lines among them, claim 0.
double MinutesCanvas::Model::naturalWidth(int index) const
{
    const MinutesItem& it = items[size_t(index)];
    switch (it.kind) {
    case MinutesKind::Text: {
        if (it.size.width() > 0)
            return it.size.width();
        const MinutesText& t = texts[size_t(it.text)];
        return t.natural + t.groundPadding.left() + t.groundPadding.right();
    }
    case MinutesKind::Spacer:
        return 0;
    case MinutesKind::Dot:
    case MinutesKind::Bar:
    case MinutesKind::Tick:
    case MinutesKind::Glyph:
    case MinutesKind::Square:
        return it.size.width();
    default:
        return 0;
    }
}

/// Places `item` at (x, y) in width `w`; gives its height.
double MinutesCanvas::Model::place(MinutesLayout& out, int index, double x, double y, double w) const
{
    const MinutesItem& it = items[size_t(index)];
    // The indent moves the left edge and narrows the width, so the right edge stays where it was.
    x += it.indent;
    w = std::max(0.0, w - it.indent);
    double h = 0;
    switch (it.kind) {
    case MinutesKind::Text: {
        const MinutesText& t = texts[size_t(it.text)];
        const double tw = it.size.width() > 0 ? it.size.width() : w;
        // At least one pixel is left, so a very narrow widget never asks for a zero or negative
        // wrap.
        const double inner = std::max(1.0, tw - t.groundPadding.left() - t.groundPadding.right());
        out.lines[size_t(it.text)] = t.measure.wrap(inner);
        out.inks[size_t(it.text)] = std::ceil(t.measure.widest(out.lines[size_t(it.text)]));
        // Three lines of 23.625 pixels make 70.875, plus the padding of the ground; a fixed height
        // overrides this and leaves the lines to be centred when shaped.
        h = it.size.height() > 0 ? it.size.height()
                                 : double(out.lines[size_t(it.text)].size()) * t.lineHeight() + t.groundPadding.top()
                + t.groundPadding.bottom();
        out.texts[size_t(it.text)] = QRectF(x, y, tw, h);
        break;
    }
    case MinutesKind::Column: {
        const double pad = it.padding;
        double cy = y + pad;
        bool first = true;
        for (const int c : it.children) {
            // Spacing falls between children only, while margins count at the column's ends too
            // and lie outside the child's own rectangle.
            if (!first)
                cy += it.spacing;
            first = false;
            const MinutesItem& child = items[size_t(c)];
            cy += child.above;
            cy += place(out, c, x + pad, cy, w - 2 * pad);
            cy += child.below;
        }
        h = cy + pad - y;
        break;
    }
    case MinutesKind::Row: {
        const double pad = it.padding;
        const double inner = w - 2 * pad;
        double fixed = 0;
        int stretch = -1;
        for (size_t i = 0; i < it.children.size(); ++i) {
            const int c = it.children[i];
            // Only the first stretching child gets the remaining width; a second one would keep
            // its natural width.
            if (items[size_t(c)].stretch && stretch < 0)
                stretch = c;
            else
                fixed += naturalWidth(c);
        }
        fixed += it.spacing * double(std::max<size_t>(it.children.size(), 1) - 1);
        // In an inner width of 300 with a bar of 4, a chip of 40 and two gaps of 8, fixed is 60
        // and the title gets 240. When the fixed parts already fill the row the rest is 0, not
        // negative.
        const double rest = std::max(0.0, inner - fixed);
        // Each part placed at the top once (a text wraps once), then moved to its alignment
        // in the row, which is as high as its highest part.
        std::vector<double> heights;
        double rowHeight = 0;
        double cx = x + pad;
        for (const int c : it.children) {
            const MinutesItem& child = items[size_t(c)];
            // A part wider than the whole row is cut to the row's inner width and, if it is text,
            // wraps there.
            const double cw = c == stretch ? rest : std::min(naturalWidth(c), std::max(0.0, inner));
            double ch = 0;
            if (child.kind == MinutesKind::Text) {
                ch = place(out, c, cx, y + pad, cw);
            } else if (child.kind != MinutesKind::Spacer) {
                // "above" counts towards the height here, so a top-aligned dot with an offset can
                // still make the row taller.
                ch = child.size.height() + child.above;
                out.items[size_t(c)] = QRectF(cx, y + pad + child.above, cw, child.size.height());
            }
            heights.push_back(ch);
            rowHeight = std::max(rowHeight, ch);
            cx += cw + it.spacing;
        }
        for (size_t i = 0; i < it.children.size(); ++i) {
            const int c = it.children[i];
            const MinutesItem& child = items[size_t(c)];
            double dy = 0;
            // A part 18 high beside one of 70 moves down by 26 when centred and by 52 at the
            // bottom; top alignment matches neither test and leaves it in place.
            if (child.valign & Qt::AlignVCenter)
                dy = (rowHeight - heights[i]) / 2;
            else if (child.valign & Qt::AlignBottom)
                dy = rowHeight - heights[i];
            if (dy == 0)
                continue;
            out.items[size_t(c)].translate(0, dy);
            // A text has a second rectangle, used for painting and hit tests, which has to move
            // along.
            if (child.kind == MinutesKind::Text)
                out.texts[size_t(child.text)].translate(0, dy);
        }
        h = rowHeight + 2 * pad;
        break;
    }
    case MinutesKind::Line:
        h = it.size.height();
        break;
    default:
        h = it.size.height();
        break;
    }
    out.items[size_t(index)] = QRectF(x, y, w, h);
    return h;
}

// Keeps the latest layouts with the most recent in front. The returned reference points into that
// cache, so it holds until four other widths have been used after it.
const MinutesLayout& MinutesCanvas::Model::layout(int width) const
{
    for (size_t i = 0; i < layouts.size(); ++i) {
        if (layouts[i]->width == width) {
            // Moves the hit to the front and keeps the order of the others: A B C D with a hit on
            // C becomes C A B D.
            if (i > 0)
                std::rotate(layouts.begin(), layouts.begin() + qsizetype(i), layouts.begin() + qsizetype(i) + 1);
            return *layouts.front();
        }
    }
    auto out = std::make_shared<MinutesLayout>();
    out->width = width;
    out->items.assign(items.size(), QRectF());
    out->texts.assign(texts.size(), QRectF());
    out->lines.assign(texts.size(), {});
    out->inks.assign(texts.size(), 0);
    // Without a root the layout is still made and kept, with height 0.
    if (root >= 0)
        out->height = place(*out, root, 0, 0, double(width));
    ++layoutCount;
    layouts.insert(layouts.begin(), std::move(out));
    if (layouts.size() > size_t(kMinutesKeptLayouts))
        layouts.pop_back();
    return *layouts.front();
}

// Makes or reuses the painted form of a text. Fonts and colours are fixed when it is first made; a
// width that moves the line starts only repeats the line placement. A changed tick is not noticed
// here, so whoever changes one has to call forget() first.
const QTextLayout& MinutesCanvas::Model::shapedText(int index, const MinutesLayout& layout, const DetailMinutesDocument& doc) const
{
    const MinutesText& t = texts[size_t(index)];
    std::shared_ptr<QTextLayout>& shapedLayout = shaped[size_t(index)];
    const std::vector<int>& starts = layout.lines[size_t(index)];
    const QRectF rect = layout.texts[size_t(index)];
    // The same line starts mean the same lines at any width for text set from the left. Centred
    // lines also shift with the width, so there it must match too.
    if (shapedLayout && shapedLines[size_t(index)] == starts
        && (!(t.align & Qt::AlignHCenter) || shapedWidths[size_t(index)] == rect.width()))
        return *shapedLayout;
    if (!shapedLayout) {
        const MinutesTextStyle style = styleOf(t, doc);
        QFont base = fontOf(t, {});
        base.setStrikeOut(style.strike);
        shapedLayout = std::make_shared<QTextLayout>(t.text, base);
        QTextOption option;
        // The line ends are already decided by the measure. Breaking anywhere lets each line take
        // exactly the count it is given, not one moved to a word end.
        option.setWrapMode(QTextOption::WrapAnywhere);
        shapedLayout->setTextOption(option);
        QList<QTextLayout::FormatRange> formats;
        for (size_t i = 0; i < t.spans.size(); ++i) {
            const MinutesSpan& span = t.spans[i].second;
            QTextLayout::FormatRange range;
            range.start = t.spans[i].first;
            // A stretch runs to the start of the next or to the end: starts 0 and 4 in ten
            // characters give lengths 4 and 6.
            range.length = (i + 1 < t.spans.size() ? t.spans[i + 1].first : int(t.text.size())) - range.start;
            QFont font = fontOf(t, span);
            // Set on each stretch's font as well, since that font replaces the base one within the
            // range.
            font.setStrikeOut(style.strike);
            range.format.setFont(font);
            range.format.setFontStrikeOut(style.strike);
            range.format.setForeground(span.color ? *span.color : style.color);
            formats.append(range);
        }
        shapedLayout->setFormats(formats);
    }
    shapedLines[size_t(index)] = starts;
    shapedWidths[size_t(index)] = rect.width();
    // The lines are about to move, so a picture taken of the old ones must not be drawn again.
    pictures.forget(size_t(index));
    const std::vector<int> columns = t.measure.columns(starts);
    const double lh = t.lineHeight();
    const double inner = rect.width() - t.groundPadding.left() - t.groundPadding.right();
    // A text in a box of its own size (a number, an avatar) sits in the middle of it.
    const double top
        = std::max(0.0, (rect.height() - t.groundPadding.top() - t.groundPadding.bottom() - double(starts.size()) * lh) / 2);
    shapedLayout->beginLayout();
    for (size_t i = 0; i < starts.size(); ++i) {
        QTextLine line = shapedLayout->createLine();
        if (!line.isValid())
            break;
        line.setNumColumns(i < columns.size() ? columns[i] : int(t.text.size()));
        double x = 0;
        if (t.align & Qt::AlignHCenter) {
            const int end = i + 1 < starts.size() ? starts[i + 1] : int(t.text.size());
            // Half of the free space goes to the left: a number 8 wide in a box of 22 starts at 7.
            // A line wider than the box starts at 0.
            x = std::max(0.0, (inner - (t.measure.trimmed[size_t(end)] - t.measure.x[size_t(starts[i])])) / 2);
        }
        // Centres the font's line in the taller line of the style: 18 pixels in 23.625 leave about
        // 2.8 above.
        line.setPosition(QPointF(x, top + double(i) * lh + (lh - line.height()) / 2));
    }
    shapedLayout->endLayout();
    return *shapedLayout;
}

void MinutesCanvas::Model::forget(int text) const
{
    // The picture was made from the shaped text, so both go together; the next use builds them
    // again in the current style.
    shaped[size_t(text)].reset();
    pictures.forget(size_t(text));
}

bool MinutesCanvas::Model::drawCached(QPainter& p, int text, const MinutesLayout& layout, const DetailMinutesDocument& doc,
    QPointF origin, const TextPictures::Ground& ground) const
{
    const MinutesText& t = texts[size_t(text)];
    const QRectF rect = layout.texts[size_t(text)];
    QSizeF size(rect.width() - t.groundPadding.left() - t.groundPadding.right(),
        rect.height() - t.groundPadding.top() - t.groundPadding.bottom());
    // A text set from the left keeps its picture at any width its lines stay the same at.
    if (!(t.align & Qt::AlignHCenter))
        size.setWidth(layout.inks[size_t(text)]);
    // shapedText() runs as an argument, before the pictures are consulted, and so can drop a
    // picture whose lines no longer fit.
    return pictures.draw(p, size_t(text), shapedText(text, layout, doc), size, origin, styleOf(t, doc).color, ground);
}

// The steps build on each other: items and texts first, then the measures, the caches sized to the
// texts, the selection positions, and last the tap targets. Without a document the root stays -1
// and the canvas paints nothing.
MinutesCanvas::MinutesCanvas(std::shared_ptr<DetailMinutesDocument> document, bool todo, QWidget* parent)
    : QWidget(parent)
    , m_document(std::move(document))
    , m_model(std::make_unique<Model>())
{
    // Named as its tab is.
    setAccessibleName(todo ? u"待办"_s : u"AI 纪要"_s);
    // Moves must arrive with no button pressed too, or the cursor would not change over text.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    Model& m = *m_model;
    if (m_document) {
        MinutesBuilder builder(*m_document, m);
        const int section = m_document->selectFirst(todo ? u"#p-todo"_s : u"#p-brief"_s);
        // When the HTML lacks the section, the blocks of the plain reading are drawn instead, one
        // paragraph each. This is the branch that makes the document parse that reading.
        if (section < 0) {
            std::vector<int> blocks;
            const QList<MinutesBlock>& parsed = todo ? m_document->minutes().todo : m_document->minutes().brief;
            for (const MinutesBlock& block : parsed) {
                const int t = builder.plainText(block.text,
                    { std::nullopt, ScribePalette::darkText(), false, 1.7, block.heading ? 16.0 : 13.5, block.heading ? 700 : 400 });
                // plainText() gives an item even for an empty block, so the index needs no check.
                m.items[size_t(t)].below = 14;
                blocks.push_back(t);
            }
            MinutesItem column;
            column.children = std::move(blocks);
            m.root = builder.item(std::move(column));
        } else {
            m.root = builder.render(section, 0);
        }
    }
    // Measured once: the advances of every text, which every width wraps by arithmetic.
    for (MinutesText& t : m.texts) {
        std::vector<DetailTranscriptMeasure::Run> runs;
        for (size_t i = 0; i < t.spans.size(); ++i) {
            const int from = t.spans[i].first;
            // The runs follow the stretches without gaps, because bold or italic letters have
            // other advances than the text around them.
            const int to = i + 1 < t.spans.size() ? t.spans[i + 1].first : int(t.text.size());
            runs.push_back({ from, to, m.fontOf(t, t.spans[i].second) });
        }
        t.measure = DetailTranscriptMeasure::measureText(t.text, runs);
        // No text reaches this width, so what remains is the widest line of the unwrapped text.
        // Rounding up keeps a text from wrapping when a row gives it just its natural width.
        t.natural = std::ceil(t.measure.widest(t.measure.wrap(1e9)));
    }
    // One slot per text, indexed like the texts; a null entry means not shaped yet.
    m.shaped.assign(m.texts.size(), nullptr);
    m.shapedLines.assign(m.texts.size(), {});
    m.shapedWidths.assign(m.texts.size(), 0);
    m.pictures.resize(m.texts.size());
    for (int i = 0; i < int(m.texts.size()); ++i) {
        if (!m.texts[size_t(i)].selectable)
            continue;
        // The extra position stands for the line break that selectableText() puts between two
        // texts.
        if (!m.selectable.empty())
            ++m.length;
        m.selectable.push_back(i);
        m.offsets.push_back(m.length);
        m.length += int(m.texts[size_t(i)].text.size());
    }
    // A tap target over each to-do row: it takes the mouse, the keyboard focus and the name.
    for (int i = 0; i < int(m.items.size()); ++i) {
        const MinutesItem& it = m.items[size_t(i)];
        // The tick item carries the node index too, but only the row is to get a tap target.
        if (it.kind != MinutesKind::Row || it.todo < 0 || !m_document)
            continue;
        const int node = it.todo;
        const QString label = unicodeTrim(m_document->textOf(m_document->selectFirst(u".zrk-todo-tx"_s, node)));
        // Starts without an action, since the action has to refer to the target itself; setOnTap()
        // below also enables it.
        auto* touch = new DetailTouch(nullptr, {}, label, this);
        touch->setCheckable(true);
        touch->setChecked(m_document->isChecked(node));
        // The bare pointer lasts as long as the target can be tapped: the canvas shares ownership
        // of the document and is the target's parent.
        DetailMinutesDocument* doc = m_document.get();
        touch->setOnTap([this, doc, node, touch] {
            // A checkable button switches before it reports the click, so this already reads the
            // new state.
            doc->setChecked(node, touch->isChecked());
            // Its text changes colour and strike: shaped again when painted.
            for (size_t t = 0; t < m_model->texts.size(); ++t) {
                if (m_model->texts[t].todo == node)
                    m_model->forget(int(t));
            }
            // A repaint is enough, as colour and strike change no width and no line.
            update();
        });
        m.touches.push_back({ i, touch });
    }
}

MinutesCanvas::~MinutesCanvas() = default;

const QStringList& MinutesCanvas::drawnTexts() const { return m_model->drawn; }

int MinutesCanvas::textCount() const { return int(m_model->selectable.size()); }

QRectF MinutesCanvas::textRect(int text) const
{
    if (text < 0 || text >= textCount())
        return {};
    // "text" counts the selectable texts in reading order, so it is first mapped to the index
    // among all texts.
    return m_model->layout(width()).texts[size_t(m_model->selectable[size_t(text)])];
}

int MinutesCanvas::textOffset(int text) const
{
    // An index out of range, the one past the last text included, gives the total length.
    return text >= 0 && text < textCount() ? m_model->offsets[size_t(text)] : m_model->length;
}

int MinutesCanvas::layoutCount() const { return m_model->layoutCount; }

int MinutesCanvas::shapedCount() const
{
    return int(std::count_if(m_model->shaped.begin(), m_model->shaped.end(), [](const auto& s) { return bool(s); }));
}

// Rounded up so that a fractional last line is not cut off, and asked for at least 1 pixel because
// a layout may try width 0.
int MinutesCanvas::heightForWidth(int width) const { return int(std::ceil(m_model->layout(std::max(width, 1)).height)); }

QSize MinutesCanvas::sizeHint() const
{
    // Before the first resize there is no width to go by, so 640 stands in.
    const int w = width() > 0 ? width() : 640;
    return { w, heightForWidth(w) };
}

// Lets the surrounding layout make the canvas narrower than its hint, with the texts wrapping to
// fit.
QSize MinutesCanvas::minimumSizeHint() const { return { 0, 0 }; }

void MinutesCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeTouches();
}

void MinutesCanvas::placeTouches()
{
    // Skips working out a layout on each resize when no target needs it.
    if (m_model->touches.empty())
        return;
    const MinutesLayout& layout = m_model->layout(width());
    // Row edges are fractional; the aligned rectangle is the smallest whole one that covers the
    // row.
    for (const auto& [item, touch] : m_model->touches)
        touch->setGeometry(layout.items[size_t(item)].toAlignedRect());
}

void MinutesCanvas::paintEvent(QPaintEvent* event)
{
    const Model& m = *m_model;
    if (m.root < 0)
        return;
    const MinutesLayout& layout = m.layout(width());
    m.pictures.beginPaint();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF clip = event->rect();
    const QPalette& pal = palette();
    // Depth first, a box before what it holds; only what meets the exposed band. Each item with
    // the ground it lies on: the page's, or the innermost opaque fill and the part of it clear
    // of the border, the edge and the rounded corners.
    const auto inside = [](const QRectF& box, double border, double radius) {
        // Rounded corners cut into the box by radius times (1 - 0.707) on each side: a border of 1
        // and a radius of 12 give an inset of about 4.5, inside which the fill is plain.
        const double in = border + radius * (1 - M_SQRT1_2);
        return box.adjusted(in, in, -in, -in);
    };
    std::vector<std::pair<int, TextPictures::Ground>> stack { { m.root, { TextPictures::groundOf(this), QRectF(rect()) } } };
    while (!stack.empty()) {
        const auto [index, ground] = stack.back();
        stack.pop_back();
        const QRectF rect = layout.items[size_t(index)];
        // Leaving out a box leaves out everything in it, so children have to lie within their
        // parent's rectangle. A rectangle without height never intersects, hence the second test
        // by its corner.
        if (!rect.intersects(clip) && !(rect.height() == 0 && clip.contains(rect.topLeft())))
            continue;
        const MinutesItem& it = m.items[size_t(index)];
        switch (it.kind) {
        case MinutesKind::Column:
        case MinutesKind::Row: {
            if (it.fill || it.border) {
                const QRectF box = rect.adjusted(0.5, 0.5, -0.5, -0.5);
                QPainterPath path;
                path.addRoundedRect(box, it.radius, it.radius);
                p.setPen(it.border ? QPen(*it.border, it.borderWidth) : QPen(Qt::NoPen));
                p.setBrush(it.fill.value_or(Qt::transparent));
                p.drawPath(path);
                if (it.edge) {
                    p.save();
                    // The clip makes the stripe follow the card's rounded corners; save and
                    // restore keep it from the items that follow.
                    p.setClipPath(path);
                    p.fillRect(QRectF(rect.left(), rect.top(), 3, rect.height()), *it.edge);
                    p.restore();
                }
            }
            TextPictures::Ground inner = ground;
            // A translucent fill mixes with what lies below it, so no single ground colour is
            // passed on.
            if (it.fill)
                inner.color = it.fill->alpha() == 255 ? *it.fill : QColor();
            if (it.fill || it.border) {
                inner.bounds &= inside(rect, it.border ? it.borderWidth : 0, it.radius);
                if (it.edge)
                    inner.bounds.setLeft(std::max(inner.bounds.left(), rect.left() + 3));
            }
            // Pushed in reverse so that the first child is taken off the stack, and painted,
            // first.
            for (auto c = it.children.rbegin(); c != it.children.rend(); ++c)
                stack.push_back({ *c, inner });
            break;
        }
        case MinutesKind::Text: {
            const MinutesText& t = m.texts[size_t(it.text)];
            const QRectF area = layout.texts[size_t(it.text)];
            if (t.ground) {
                p.setPen(Qt::NoPen);
                p.setBrush(*t.ground);
                p.drawRoundedRect(area, t.groundRadius, t.groundRadius);
            }
            p.setPen(m.styleOf(t, *m_document).color);
            const QTextLayout& shaped = m.shapedText(it.text, layout, *m_document);
            QList<QTextLayout::FormatRange> selections;
            if (t.selectable && m_selFrom < m_selTo) {
                // The binary search works because the selectable texts were gathered in ascending
                // order.
                const auto at = std::lower_bound(m.selectable.begin(), m.selectable.end(), it.text);
                const int offset = m.offsets[size_t(at - m.selectable.begin())];
                // Brings the overall range into this text's own positions. A text outside the
                // range has both ends clamped to the same value and gets no highlight.
                const int from = std::clamp(m_selFrom - offset, 0, int(t.text.size()));
                const int to = std::clamp(m_selTo - offset, 0, int(t.text.size()));
                if (from < to) {
                    QTextLayout::FormatRange range;
                    range.start = from;
                    range.length = to - from;
                    // The active colours are asked for by name, so the highlight looks the same
                    // when the window loses focus.
                    range.format.setBackground(pal.brush(QPalette::Active, QPalette::Highlight));
                    range.format.setForeground(pal.brush(QPalette::Active, QPalette::HighlightedText));
                    selections.append(range);
                }
            }
            const QPointF origin = area.topLeft() + QPointF(t.groundPadding.left(), t.groundPadding.top());
            const MinutesTextStyle style = m.styleOf(t, *m_document);
            // The picture may reach a little past the line ends (overhangs), not into the texts above and below.
            TextPictures::Ground under { ground.color, ground.bounds & area.adjusted(-4, 0, 4, 0) };
            if (t.ground) {
                // The chip's own background takes the place of the ground below it, under the same
                // rule for translucent colours.
                under.color = t.ground->alpha() == 255 ? *t.ground : QColor();
                under.bounds &= inside(area, 0, t.groundRadius);
            }
            // The cached picture shows the plain text, so a selected or struck text is drawn
            // directly, as is one that drawCached() turns down.
            if (!selections.isEmpty() || style.strike || !m.drawCached(p, it.text, layout, *m_document, origin, under))
                shaped.draw(&p, origin, selections, clip);
            if (style.strike) {
                // A ticked to-do is struck through; a text layout leaves that to rich text.
                const QFontMetricsF metrics(m.fontOf(t, {}));
                p.setPen(QPen(style.color, std::max(1.0, metrics.lineWidth())));
                for (int i = 0; i < shaped.lineCount(); ++i) {
                    const QTextLine line = shaped.lineAt(i);
                    // Goes from the line's top to its baseline and then up by the font's
                    // strike-out distance.
                    const double y = origin.y() + line.y() + line.ascent() - metrics.strikeOutPos();
                    p.drawLine(QPointF(origin.x() + line.x(), y), QPointF(origin.x() + line.x() + line.naturalTextWidth(), y));
                }
            }
            break;
        }
        case MinutesKind::Dot:
            p.setPen(Qt::NoPen);
            p.setBrush(it.color);
            p.drawEllipse(QRectF(rect.topLeft(), it.size));
            break;
        case MinutesKind::Bar:
            p.setPen(Qt::NoPen);
            p.setBrush(it.color);
            p.drawRoundedRect(QRectF(rect.topLeft(), it.size), 2, 2);
            break;
        case MinutesKind::Line:
            p.fillRect(QRectF(rect.left(), rect.top(), rect.width(), 1), it.color);
            break;
        case MinutesKind::Tick:
            paintTick(p, QRectF(rect.topLeft(), it.size), m_document->isChecked(it.todo));
            break;
        case MinutesKind::Glyph:
            paintScribeSvg(p, QRectF(rect.topLeft(), it.size), detailGlyphSvg(u"warning"_s, it.color));
            break;
        case MinutesKind::Square:
            p.setPen(QPen(it.color, 2));
            p.setBrush(it.fill.value_or(Qt::white));
            // The inset is half the 2 pixel pen, which keeps the outline within the item's size.
            p.drawRoundedRect(QRectF(rect.topLeft(), it.size).adjusted(1, 1, -1, -1), 6, 6);
            break;
        case MinutesKind::Spacer:
            break;
        }
    }
}

int MinutesCanvas::selectableLength() const { return m_model->length; }

int MinutesCanvas::selectablePositionAt(QPointF pos) const
{
    const Model& m = *m_model;
    // Without selectable texts there is only position 0.
    if (m.selectable.empty())
        return 0;
    const MinutesLayout& layout = m.layout(width());
    // The text under the point, else the last one (in reading order) that starts above it.
    int found = -1;
    for (size_t i = 0; i < m.selectable.size(); ++i) {
        const QRectF r = layout.texts[size_t(m.selectable[i])];
        if (r.contains(pos)) {
            found = int(i);
            break;
        }
        if (r.top() <= pos.y())
            found = int(i);
    }
    // The point lies above every text, so the selection starts at the beginning.
    if (found < 0)
        return 0;
    const int index = m.selectable[size_t(found)];
    const MinutesText& t = m.texts[size_t(index)];
    const QRectF r = layout.texts[size_t(index)];
    const int offset = m.offsets[size_t(found)];
    // Below the chosen text, as in the gap after a paragraph, the position is the end of that text
    // rather than a place in its last line.
    if (pos.y() >= r.bottom() && !r.contains(pos))
        return offset + int(t.text.size());
    const std::vector<int>& starts = layout.lines[size_t(index)];
    const QTextLayout& shaped = m.shapedText(index, layout, *m_document);
    const QPointF local = pos - r.topLeft() - QPointF(t.groundPadding.left(), t.groundPadding.top());
    // The lines have equal heights, so a division finds the one hit: 50 pixels down with lines of
    // 23.625 is the third, index 2. Clamping covers points in the padding.
    const int line = std::clamp(int(std::floor(local.y() / t.lineHeight())), 0, std::max(0, int(starts.size()) - 1));
    if (line >= shaped.lineCount())
        return offset;
    return offset + std::clamp(shaped.lineAt(line).xToCursor(local.x()), 0, int(t.text.size()));
}

void MinutesCanvas::setSelectedRange(int from, int to)
{
    if (from == m_selFrom && to == m_selTo)
        return;
    // Accepts the ends in either order, as a drag upwards gives them; painting and the range tests
    // rely on from being the smaller.
    m_selFrom = std::min(from, to);
    m_selTo = std::max(from, to);
    update();
}

QString MinutesCanvas::selectableText(int from, int to) const
{
    QStringList parts;
    // Each text touched adds its covered part, and the parts are joined by line breaks; texts left
    // out of the selection never appear.
    m_model->eachIn(from, to, [&parts](const MinutesText& t, int a, int b) {
        parts.append(selectablePlainText(t.text.mid(a, b - a)));
    });
    return parts.join(u'\n');
}

QString MinutesCanvas::selectableHtml(int from, int to) const
{
    const Model& m = *m_model;
    QString html;
    m.eachIn(from, to, [&](const MinutesText& t, int a, int b) {
        // Takes the tick into account, so a ticked to-do is copied in its muted colour.
        const MinutesTextStyle style = m.styleOf(t, *m_document);
        html += u"<p style=\"font-size:%1px;font-weight:%2;color:%3\">"_s.arg(
            QString::number(style.size), QString::number(style.weight), style.color.name());
        for (size_t s = 0; s < t.spans.size(); ++s) {
            // Cuts each stretch to the copied range: with starts 0 and 5 in ten characters,
            // copying 2 to 8 gives 2 to 5 and 5 to 8.
            const int sa = std::max(a, t.spans[s].first);
            const int sb = std::min(b, s + 1 < t.spans.size() ? t.spans[s + 1].first : int(t.text.size()));
            if (sa >= sb)
                continue;
            const MinutesSpan& span = t.spans[s].second;
            // Escaping comes first; done after the replacement it would turn the break tags into
            // visible text.
            QString piece = t.text.mid(sa, sb - sa).toHtmlEscaped().replace(QChar::LineSeparator, u"<br>"_s);
            if (span.italic)
                piece = u"<i>"_s + piece + u"</i>"_s;
            // Whichever of weight and colour the stretch leaves open is filled from the text. The
            // three values go in with one arg() call, so a "%1" in the copied words is not taken
            // for a marker.
            if (span.weight || span.color)
                piece = u"<span style=\"font-weight:%1;color:%2\">%3</span>"_s.arg(
                    QString::number(span.weight ? span.weight : style.weight), span.color.value_or(style.color).name(), piece);
            html += piece;
        }
        html += u"</p>"_s;
    });
    return html;
}

std::pair<int, int> MinutesCanvas::selectableWordAt(int pos) const
{
    // Within the text at `pos`: words never run across two texts.
    const Model& m = *m_model;
    const size_t i = m.textAt(pos);
    // Holds only when nothing is selectable, and gives an empty range.
    if (i >= m.selectable.size())
        return { m.length, m.length };
    // The word is looked up in the text's own positions and shifted back to the overall ones.
    const auto [from, to] = textWordAt(m.texts[size_t(m.selectable[i])].text, pos - m.offsets[i]);
    return { m.offsets[i] + from, m.offsets[i] + to };
}

std::pair<int, int> MinutesCanvas::selectableParagraphAt(int pos) const
{
    // A triple click takes one text (its own line breaks included).
    const Model& m = *m_model;
    const size_t i = m.textAt(pos);
    if (i >= m.selectable.size())
        return { m.length, m.length };
    return { m.offsets[i], m.offsets[i] + int(m.texts[size_t(m.selectable[i])].text.size()) };
}

void MinutesCanvas::mousePressEvent(QMouseEvent* event)
{
    // A press that is not taken is ignored, so Qt offers it to the parent widget. m_clicks is
    // shared with the double-click handler.
    if (!forwardSelectionPress(this, m_clicks, event, false))
        event->ignore();
}

void MinutesCanvas::mouseMoveEvent(QMouseEvent* event)
{
    // A move that the selection uses leaves the cursor as it is.
    if (forwardSelectionMove(this, event))
        return;
    // The text cursor over text only, as a label shows it.
    const MinutesLayout& layout = m_model->layout(width());
    const bool overText = std::any_of(m_model->selectable.begin(), m_model->selectable.end(),
        [&](int text) { return layout.texts[size_t(text)].contains(event->position()); });
    setCursor(overText ? Qt::IBeamCursor : Qt::ArrowCursor);
}

void MinutesCanvas::mouseReleaseEvent(QMouseEvent* event) { forwardSelectionRelease(this, event); }

void MinutesCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends this in place of the second press, so it has to be forwarded too, marked as a
    // double click.
    if (!forwardSelectionPress(this, m_clicks, event, true))
        event->ignore();
}

DetailMinutesPanel::DetailMinutesPanel(std::shared_ptr<DetailMinutesDocument> document, bool todo, QWidget* parent)
    : QWidget(parent)
    , m_document(std::move(document))
    , m_todo(todo)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // One selection area: a drag selects across blocks, Ctrl+C and the standard menu copy.
    m_area = new SelectionArea(this);
    m_area->setObjectName(u"minutes-selection-area"_s);
    auto* l = new QVBoxLayout(m_area);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    column->addWidget(m_area);
    // Needs the area and its layout, so it comes last.
    rebuild();
}

DetailMinutesPanel::~DetailMinutesPanel() = default;

// The list belongs to the canvas: the reference ends with the next rebuild.
const QStringList& DetailMinutesPanel::drawnTexts() const { return m_canvas->drawnTexts(); }

void DetailMinutesPanel::setDocument(std::shared_ptr<DetailMinutesDocument> document)
{
    // Setting the same document again keeps its ticks and the selection.
    if (document == m_document)
        return;
    m_document = std::move(document);
    if (m_document)
        m_document->clearChecks();
    rebuild();
}

void DetailMinutesPanel::rebuild()
{
    // The selected positions belong to the old canvas and mean nothing in the new one.
    m_area->clearSelection();
    // Deleting the widget also takes it out of the area's layout, so the new canvas is alone
    // there.
    delete m_canvas;
    m_canvas = new MinutesCanvas(m_document, m_todo, m_area);
    m_canvas->setObjectName(u"minutes-canvas"_s);
    m_area->layout()->addWidget(m_canvas);
}

} // namespace pelican
