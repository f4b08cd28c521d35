/*
 * Draws one section of a minutes document, the brief or the to-dos, as widgets inside a single
 * selection area. The panel finds the section and hands it to MinutesRenderer, which walks the
 * node tree, picks a builder by CSS class and otherwise falls back to a paragraph or a column of
 * children. A null widget means there is nothing to draw, and the layout helpers pass over it.
 * Without the section, the document's plain blocks are shown instead. Each label's plain text is
 * gathered in drawing order, and ticks are written back to the document under their node index.
 */
#include "ui/scribe/detail_minutes_panel.h"

#include "core/text.h"
#include "ui/kit/paint_context.h"
#include "ui/kit/selection_area.h"
#include "ui/scribe/scribe_glyphs.h"
#include "ui/scribe/scribe_palette.h"
#include "ui/scribe/scribe_touch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSet>
#include <QVBoxLayout>
#include <QtMath>

#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// An element with this token anywhere in its text is left out whole, together with its children.
const QString kMinutesHidden = u"__ZRK_"_s;
// Longest text, in UTF-16 units, that hidden() reads in full. The cap keeps nested elements from
// each gathering a huge subtree again.
constexpr qsizetype kMinutesExactTextCheck = 4096;

bool minutesNeverDrawn(const QString& tag)
{
    static const QSet<QString> tags = { u"script"_s, u"style"_s, u"svg"_s, u"audio"_s, u"input"_s, u"button"_s };
    return tags.contains(tag);
}

// Callers fill this by position (bold, color, strike, lineHeight, size, weight), so a new or moved
// field changes the meaning of their initialisers. Without `bold`, bold runs take the dark text
// colour.
struct MinutesTextStyle {
    std::optional<QColor> bold;
    QColor color = ScribePalette::bodyText();
    bool strike = false;
    double lineHeight = 1.75;
    double size = 13.5;
    int weight = 400;
};

/// The tick box of a to-do row.
class MinutesTickBox : public QWidget {
public:
    explicit MinutesTickBox(bool ticked)
        : m_ticked(ticked)
    {
        setFixedSize(18, 18);
    }
    // Changes only what is painted; the tick itself is kept in the document, which the row's tap
    // handler updates.
    void setTicked(bool ticked)
    {
        m_ticked = ticked;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_ticked ? ScribePalette::accent() : QColor::fromRgb(0xB7BBBE), 1));
        p.setBrush(m_ticked ? ScribePalette::accent() : QColor(Qt::white));
        // The half-pixel inset puts the 1 px pen on whole pixels: a 17 px square from 0.5 is
        // stroked from 0 to 18, just filling the widget.
        p.drawRect(QRectF(0.5, 0.5, 17, 17));
        if (m_ticked)
            paintScribeSvg(p, QRectF(2, 2, 14, 14), scribeFormIconSvg(u"check"_s, Qt::white));
    }

private:
    bool m_ticked;
};

/// A bullet's row that paints its dot itself: a long list of bullets makes one view fewer each.
class MinutesDotRow : public QWidget {
public:
    // bul() gives the row a left margin of kDot + 8 = 13 px, which keeps the text clear of the
    // painted dot.
    static constexpr int kDot = 5;
    static constexpr int kDotTop = 9;

    explicit MinutesDotRow(const QColor& dot)
        : m_dot(dot)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_dot);
        p.drawEllipse(QRectF(0, kDotTop, kDot, kDot));
    }

private:
    QColor m_dot;
};

// Lives for one rebuild and keeps references to the document and the text list. Widgets that stay
// behind must not capture it; zrkTodo() captures the document instead.
class MinutesRenderer {
public:
    MinutesRenderer(DetailMinutesDocument& document, QStringList& texts)
        : m_doc(document)
        , m_texts(texts)
    {
        // Per node: the length of its text and whether some text under it holds the token;
        // children come after their parent in the array, so one backward pass does it.
        const auto& nodes = m_doc.nodes();
        m_length.assign(nodes.size(), 0);
        m_hidden.assign(nodes.size(), false);
        // The index runs one ahead so that the unsigned counter can stop at 0. For a div (0)
        // holding a p (1) holding "abcde" (2), node 2 adds 5 to node 1, which then adds 5 to node
        // 0.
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

    // Returns the widget for one node, or null when it is blank, hidden or over the limit. The
    // view limit is tested only on entry, so a block already begun still makes all its labels and
    // the total can end somewhat above kMaxViews.
    QWidget* render(int index, int depth)
    {
        if (m_views >= DetailMinutesPanel::kMaxViews)
            return nullptr;
        const MinutesNode& n = m_doc.node(index);
        if (n.kind == MinutesNode::Kind::Text) {
            const QString text = unicodeTrim(n.text);
            return text.isEmpty() ? nullptr : plainLabel(text, {});
        }
        if (!n.isElement() || minutesNeverDrawn(n.tag) || hidden(index))
            return nullptr;
        // Past the depth limit the whole subtree becomes one plain label, which ends the recursion
        // while keeping the text.
        if (depth > DetailMinutesPanel::kMaxDepth) {
            const QString text = unicodeTrim(m_doc.textOf(index));
            return text.isEmpty() ? nullptr : plainLabel(text, {});
        }
        // The first matching class wins, so an element with both "sec" and "bul" is drawn as a
        // section head. Classes also go before tags: a p with class "bul" becomes a bullet.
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
            // Of the tags let in here only h1 to h4 begin with "h", so they share one heading
            // style.
            if (n.tag.startsWith(u'h')) {
                style.size = 16;
                style.weight = 700;
            }
            return spaced(text(index, depth, style), 0, 10);
        }
        // An element with only text in it is one paragraph; any child element makes it a column
        // with a block per child. A plain div holding "x" and a bold "y" thus gives two labels,
        // one below the other.
        bool childElements = false;
        for (const int child : n.children)
            childElements = childElements || m_doc.node(child).isElement();
        if (!childElements)
            return text(index, depth, {});
        return column(n.children, depth);
    }

private:
    // Short text is tested as a whole, across its nodes; longer text uses the flag from the
    // constructor, which is set when a single text node holds the token.
    bool hidden(int index) const
    {
        if (m_length[size_t(index)] <= kMinutesExactTextCheck)
            return m_doc.textOf(index).contains(kMinutesHidden);
        return m_hidden[size_t(index)];
    }

    // Negative when nothing under the node has the class; text() takes that as nothing to draw.
    int child(int index, const QString& cls) const
    {
        return m_doc.selectFirst(u"."_s + cls, index);
    }

    // Rewrites inline content as a small set of rich text: text is escaped, a few tags become
    // styled spans, and other tags leave only their content. `depth` continues the block's depth,
    // so one limit bounds both walks.
    QString rich(int index, const std::optional<QColor>& bold, int depth) const
    {
        const MinutesNode& n = m_doc.node(index);
        if (n.kind == MinutesNode::Kind::Text)
            return n.text.toHtmlEscaped();
        if (!n.isElement() || minutesNeverDrawn(n.tag))
            return {};
        if (n.tag == u"br")
            return u"<br>"_s;
        if (depth > DetailMinutesPanel::kMaxDepth)
            return m_doc.textOf(index).toHtmlEscaped();
        QString inner;
        for (const int c : n.children)
            inner += rich(c, bold, depth + 1);
        // Colour and content go into one arg() call, which fills both places in a single pass, so
        // a "%1" in the minutes is left as it is.
        if (n.tag == u"b" || n.tag == u"strong")
            return u"<span style=\"font-weight:600;color:%1\">%2</span>"_s.arg(
                bold.value_or(ScribePalette::darkText()).name(), inner);
        // This tag has a fixed red and ignores the `bold` colour of the surrounding style.
        if (n.tag == u"r")
            return u"<span style=\"font-weight:600;color:%1\">%2</span>"_s.arg(ScribePalette::strongRed().name(), inner);
        if (n.tag == u"em" || n.tag == u"i")
            return u"<i>"_s + inner + u"</i>"_s;
        return inner;
    }

    /// Every text of the section selects with the others: the panel is one selection area.
    SelectableText* label(const QString& html, const QString& plain, const MinutesTextStyle& style)
    {
        // Counting and collecting happen here for each label the renderer makes, so m_texts
        // follows the order in which labels are created.
        ++m_views;
        m_texts.append(plain);
        auto* l = new SelectableText;
        QFont font = PaintContext().font(style.size, style.weight);
        // Strike-out is set on the font while the colour is written into the html; zrkTodo()
        // therefore has to change both when a row is ticked.
        font.setStrikeOut(style.strike);
        l->setFont(font);
        l->setHtml(u"<div style=\"line-height:%1%; color:%2\">%3</div>"_s.arg(
            QString::number(qRound(style.lineHeight * 100)), style.color.name(), html));
        return l;
    }

    SelectableText* plainLabel(const QString& text, const MinutesTextStyle& style)
    {
        // Escaping comes before the line breaks are put in; the other way round the <br> tags
        // would show as text.
        return label(text.toHtmlEscaped().replace(u'\n', u"<br>"_s), text, style);
    }

    // Emptiness is judged on the trimmed plain text, so markup around mere spaces makes no label.
    SelectableText* text(int index, int depth, const MinutesTextStyle& style)
    {
        if (index < 0)
            return nullptr;
        const QString html = rich(index, style.bold, depth).trimmed();
        const QString plain = unicodeTrim(m_doc.textOf(index));
        if (plain.isEmpty())
            return nullptr;
        return label(html, plain, style);
    }

    // Puts the gap in a holder's margins, outside the widget's own ground and border. Null passes
    // through, so a call can wrap text() directly.
    static QWidget* spaced(QWidget* w, int above, int below)
    {
        if (!w)
            return nullptr;
        auto* holder = new QWidget;
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(0, above, 0, below);
        l->addWidget(w);
        return holder;
    }

    // Takes a filled layout, and the frame becomes its owner. The name uses the counter just
    // raised, so it is unique within this renderer: a first tldr with two labels gets minutesBox3.
    // Selecting by that name keeps the border off the texts inside.
    QWidget* box(QLayout* inner, int padding, int below, std::optional<QColor> border, QColor fill = Qt::white,
        int radius = 12)
    {
        ++m_views;
        auto* frame = new QFrame;
        const QString name = u"minutesBox%1"_s.arg(m_views);
        frame->setObjectName(name);
        frame->setStyleSheet(u"#%1{background:%2;border-radius:%3px;%4}"_s.arg(name, fill.name(), QString::number(radius),
            border ? u"border:1px solid %1;"_s.arg(border->name()) : u"border:none;"_s));
        inner->setContentsMargins(padding, padding, padding, padding);
        frame->setLayout(inner);
        return spaced(frame, 0, below);
    }

    static void add(QBoxLayout* layout, QWidget* w, int stretch = 0)
    {
        if (w)
            layout->addWidget(w, stretch);
    }

    // A column in which no child drew anything is deleted and returned as null, so empty wrappers
    // collapse all the way up without leaving gaps.
    QWidget* column(const QList<int>& children, int depth)
    {
        auto* holder = new QWidget;
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        for (const int c : children)
            add(l, render(c, depth + 1));
        if (l->count() == 0) {
            delete holder;
            return nullptr;
        }
        return holder;
    }

    QWidget* tldr(int index, int depth)
    {
        auto* l = new QVBoxLayout;
        l->setSpacing(7);
        add(l, text(child(index, u"lb"_s), depth, { std::nullopt, ScribePalette::accent(), false, 1.75, 11, 600 }));
        add(l, text(child(index, u"tx"_s), depth, { std::nullopt, ScribePalette::bodyText(), false, 1.7 }));
        return box(l, 14, 18, std::nullopt, QColor::fromRgb(0xF8F7F5));
    }

    QWidget* sec(int index, int depth)
    {
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 14);
        row->setSpacing(8);
        auto* bar = new QFrame;
        bar->setFixedSize(4, 15);
        bar->setStyleSheet(u"background:%1;border-radius:2px"_s.arg(ScribePalette::accent().name()));
        row->addWidget(bar);
        // The title's stretch takes the free width and so pushes the badge to the right edge.
        add(row, text(child(index, u"sec-t"_s), depth, { std::nullopt, ScribePalette::darkText(), false, 1.4, 16, 700 }), 1);
        if (const int badge = child(index, u"sec-badge"_s); badge >= 0) {
            if (SelectableText* chip = text(badge, depth, { std::nullopt, ScribePalette::mutedText(), false, 1.2, 11 })) {
                chip->setGround(QColor::fromRgb(0xF2F4F8), 8, QMargins(8, 2, 8, 2));
                row->addWidget(chip, 0, Qt::AlignVCenter);
            }
        }
        return holder;
    }

    static QWidget* divider()
    {
        auto* line = new QFrame;
        line->setFixedHeight(1);
        line->setStyleSheet(u"background:#F2F1EF"_s);
        return spaced(line, 24, 24);
    }

    // A bullet with a "stat" child shows that text as its marker; otherwise the row paints a dot.
    // The row layout is made first because the choice decides which widget will hold it.
    QWidget* bul(int index, int depth)
    {
        const int stat = child(index, u"stat"_s);
        QWidget* holder = nullptr;
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        if (stat >= 0) {
            holder = new QWidget;
            row->setContentsMargins(0, 0, 0, 10);
            QWidget* marker = text(stat, depth, { std::nullopt, ScribePalette::accent(), false, 1.75, 12, 700 });
            if (marker)
                marker->setFixedWidth(44);
            add(row, marker);
        } else {
            const bool acc = m_doc.node(index).hasClass(u"acc");
            holder = new MinutesDotRow(acc ? ScribePalette::accent() : QColor::fromRgb(0xD9DCDE));
            row->setContentsMargins(MinutesDotRow::kDot + 8, 0, 0, 10);
        }
        holder->setLayout(row);
        add(row, text(child(index, u"txt"_s), depth, {}), 1);
        return holder;
    }

    QWidget* topic(int index, int depth)
    {
        auto* l = new QVBoxLayout;
        l->setSpacing(0);
        auto* head = new QHBoxLayout;
        head->setContentsMargins(0, 0, 0, 12);
        head->setSpacing(10);
        if (SelectableText* number = text(child(index, u"topic-n"_s), depth,
                { std::nullopt, Qt::white, false, 1.0, 12, 700 })) {
            number->setFixedSize(22, 22);
            number->setAlignment(Qt::AlignCenter);
            number->setGround(ScribePalette::darkText(), 7, {});
            head->addWidget(number, 0, Qt::AlignTop);
        }
        add(head, text(child(index, u"topic-t"_s), depth, { std::nullopt, ScribePalette::darkText(), false, 1.5, 14.5, 600 }), 1);
        l->addLayout(head);
        // Number and title were already placed in the head, so the topic-h child is skipped here
        // to keep them from showing twice. Bare text directly under the topic is not drawn.
        for (const int c : m_doc.node(index).children) {
            const MinutesNode& n = m_doc.node(c);
            if (n.isElement() && !n.hasClass(u"topic-h"))
                add(l, render(c, depth + 1));
        }
        return box(l, 14, 12, QColor::fromRgb(0xEFEEEC), Qt::white, 14);
    }

    QWidget* callout(int index, int depth)
    {
        auto* l = new QHBoxLayout;
        l->setSpacing(8);
        l->addWidget(new DetailGlyph(u"warning"_s, 15, ScribePalette::accent()), 0, Qt::AlignTop);
        // The first style field colours bold runs strong red here, where other blocks leave them
        // dark.
        add(l, text(child(index, u"txt"_s), depth, { ScribePalette::strongRed(), ScribePalette::bodyText(), false, 1.7 }), 1);
        return box(l, 12, 10, QColor::fromRgb(0xFFE2DC), QColor::fromRgb(0xFFF6F4), 10);
    }

    QWidget* todoSum(int index, int depth)
    {
        auto* l = new QHBoxLayout;
        l->setSpacing(6);
        add(l, text(child(index, u"big"_s), depth, { std::nullopt, ScribePalette::darkText(), false, 1.0, 20, 700 }));
        auto* unit = plainLabel(u"项"_s, { std::nullopt, QColor::fromRgb(0x76797C), false, 1.0, 12 });
        l->addWidget(unit, 0, Qt::AlignBottom);
        l->addStretch(1);
        for (const int tag : m_doc.select(u".tag"_s, index)) {
            const QString t = m_doc.textOf(tag);
            // Matched by substring, so "进行中 2" gets the accent dot; a tag with neither word gets
            // light grey. A tag holding both words counts as in progress because that test comes
            // first.
            const QColor color = t.contains(u"进行"_s) ? ScribePalette::accent()
                : t.contains(u"挂起"_s)                ? ScribePalette::amber()
                                                        : ScribePalette::lightGrey();
            l->addWidget(new ScribeRoundFace(7, color));
            add(l, text(tag, depth, { std::nullopt, QColor::fromRgb(0x76797C), false, 1.2, 11.5 }));
        }
        return box(l, 14, 16, QColor::fromRgb(0xF0EFED), QColor::fromRgb(0xF8F7F5));
    }

    QWidget* tcard(int index, int depth)
    {
        const MinutesNode& n = m_doc.node(index);
        const bool doing = n.hasClass(u"doing");
        // "doing" beats "hold" when a card has both. The two flags also choose the chip's colours
        // below, so edge, square and chip agree.
        const bool hold = !doing && n.hasClass(u"hold");
        const QColor state = doing ? ScribePalette::accent() : hold ? ScribePalette::amber() : ScribePalette::otherState();
        ++m_views;
        auto* card = new QFrame;
        const QString name = u"minutesCard%1"_s.arg(m_views);
        card->setObjectName(name);
        // border-left has to follow border, since the later rule replaces the left side with the 3
        // px state colour.
        card->setStyleSheet(u"#%1{background:#FFFFFF;border:1px solid #EEEDEA;border-left:3px solid %2;border-radius:12px}"_s
                .arg(name, state.name()));
        auto* l = new QVBoxLayout(card);
        l->setContentsMargins(12, 12, 12, 12);
        l->setSpacing(8);
        auto* top = new QHBoxLayout;
        top->setSpacing(11);
        auto* square = new QFrame;
        square->setFixedSize(18, 18);
        square->setStyleSheet(u"background:%1;border:2px solid %2;border-radius:6px"_s.arg(
            doing ? ScribePalette::accentSoft().name() : u"#FFFFFF"_s, state.name()));
        top->addWidget(square, 0, Qt::AlignTop);
        add(top, text(child(index, u"tcard-text"_s), depth, { std::nullopt, QColor::fromRgb(0x2A2F34), false, 1.65 }), 1);
        l->addLayout(top);
        auto* bottom = new QHBoxLayout;
        // 29 is the 18 px square plus the 11 px spacing of the row above, so the owner starts
        // right under the card's text.
        bottom->setContentsMargins(29, 0, 0, 0);
        bottom->setSpacing(6);
        if (const int owner = child(index, u"owner"_s); owner >= 0) {
            const int oav = child(owner, u"oav"_s);
            auto* avatar = new QLabel(oav >= 0 ? unicodeTrim(m_doc.textOf(oav)) : QString());
            avatar->setFixedSize(18, 18);
            avatar->setAlignment(Qt::AlignCenter);
            avatar->setFont(PaintContext().font(10, 700));
            avatar->setStyleSheet(u"background:#EEF2FE;color:#587DF1;border-radius:9px"_s);
            bottom->addWidget(avatar);
            // The name is joined from the owner's children other than the avatar: an oav "A"
            // followed by the text "Ann" shows "A" in the circle and "Ann" beside it, not "AAnn".
            QString ownerName;
            for (const int c : m_doc.node(owner).children) {
                if (!m_doc.node(c).hasClass(u"oav"))
                    ownerName += m_doc.textOf(c);
            }
            if (const QString shown = unicodeTrim(ownerName); !shown.isEmpty())
                bottom->addWidget(plainLabel(shown, { std::nullopt, QColor::fromRgb(0x5C6166), false, 1.2, 12 }));
        }
        bottom->addStretch(1);
        if (const int st = child(index, u"st"_s); st >= 0) {
            const QColor fill = doing ? ScribePalette::accentSoft() : hold ? QColor::fromRgb(0xFBF3E0) : QColor::fromRgb(0xF2F2F0);
            const QColor ink = doing ? ScribePalette::strongRed() : hold ? ScribePalette::darkAmber() : ScribePalette::mutedText();
            if (SelectableText* chip = text(st, depth, { std::nullopt, ink, false, 1.2, 11, 600 })) {
                chip->setGround(fill, 8, QMargins(8, 2, 8, 2));
                bottom->addWidget(chip, 0, Qt::AlignVCenter);
            }
        }
        l->addLayout(bottom);
        return spaced(card, 0, 11);
    }

    // Draws a to-do from its tick in the document and wires the row to change it. The node index
    // is the key for both, so it must belong to this same document.
    QWidget* zrkTodo(int index, int depth)
    {
        // The tap handler outlives the renderer, so it captures this pointer and not `this`; the
        // panel's m_document holds the document while its rows are shown.
        DetailMinutesDocument* doc = &m_doc;
        const bool ticked = doc->isChecked(index);
        auto* l = new QHBoxLayout;
        l->setSpacing(8);
        auto* tick = new MinutesTickBox(ticked);
        l->addWidget(tick, 0, Qt::AlignTop);
        SelectableText* textView = text(child(index, u"zrk-todo-tx"_s), depth,
            { std::nullopt, ticked ? ScribePalette::mutedText() : QColor::fromRgb(0x2A2F34), ticked, 1.65 });
        add(l, textView, 1);
        add(l, text(child(index, u"zrk-todo-owner"_s), depth, { std::nullopt, ScribePalette::accent(), false, 1.65, 12 }));
        // No gap is asked for here: the one below the row is added around the touch at the end,
        // which leaves it outside the area that can be tapped.
        QWidget* boxed = box(l, 12, 0, QColor::fromRgb(0xEEEDEA));
        const QString label = unicodeTrim(m_doc.textOf(child(index, u"zrk-todo-tx"_s)));
        auto* touch = new DetailTouch(boxed, {}, label);
        touch->setCheckable(true);
        touch->setChecked(ticked);
        touch->setOnTap([doc, index, tick, textView, touch] {
            const bool now = touch->isChecked();
            // The tick goes to the document first, then the row is restyled in place without a
            // rebuild, so the other rows and their widgets stay.
            doc->setChecked(index, now);
            tick->setTicked(now);
            // Null when the to-do has no text; the box can still be ticked.
            if (textView) {
                QFont f = textView->font();
                f.setStrikeOut(now);
                textView->setFont(f);
                QString html = textView->html();
                // The colour is swapped as text inside the html, so this literal must stay the
                // lower-case name of the 0x2A2F34 given to the label above. Changing one means
                // changing the other.
                const QString from = now ? u"#2a2f34"_s : ScribePalette::mutedText().name();
                const QString to = now ? ScribePalette::mutedText().name() : u"#2a2f34"_s;
                textView->setHtml(html.replace(from, to));
            }
        });
        return spaced(touch, 0, 11);
    }

    // One centred line per child element, as plain text without inline styles; bare text and blank
    // children are passed over.
    QWidget* foot(int index)
    {
        auto* holder = new QWidget;
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(0, 42, 0, 30);
        l->setSpacing(0);
        for (const int c : m_doc.node(index).children) {
            if (!m_doc.node(c).isElement())
                continue;
            const QString line = unicodeTrim(m_doc.textOf(c));
            if (line.isEmpty())
                continue;
            SelectableText* lab = plainLabel(line, { std::nullopt, QColor::fromRgb(0xB7BBBE), false, 1.7, 11 });
            lab->setAlignment(Qt::AlignHCenter);
            l->addWidget(lab);
        }
        return holder;
    }

    DetailMinutesDocument& m_doc;
    QStringList& m_texts;
    // Both vectors are indexed by node and cover the node's whole subtree, not just its own text.
    std::vector<qsizetype> m_length;
    std::vector<bool> m_hidden;
    // Counts labels, boxes and cards, not spacers or tick boxes. It serves both as the measure for
    // kMaxViews and as the source of unique object names, so it must only grow.
    int m_views = 0;
};

} // namespace

// Unlike setDocument() this leaves the document's ticks alone, so a new panel over a ticked
// document shows them.
DetailMinutesPanel::DetailMinutesPanel(std::shared_ptr<DetailMinutesDocument> document, bool todo, QWidget* parent)
    : QWidget(parent)
    , m_document(std::move(document))
    , m_todo(todo)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void DetailMinutesPanel::setDocument(std::shared_ptr<DetailMinutesDocument> document)
{
    // The same document again changes nothing, which keeps its ticks and the current widgets.
    if (document == m_document)
        return;
    m_document = std::move(document);
    // Cleared before the rebuild, because the to-do rows read their tick while they are drawn. A
    // null document is allowed and leaves an empty area.
    if (m_document)
        m_document->clearChecks();
    rebuild();
}

void DetailMinutesPanel::rebuild()
{
    // Deleting the old area also removes its child widgets and its place in m_column, so the new
    // one does not end up below it.
    delete m_content;
    // One selection area: a drag selects across blocks, Ctrl+C and the standard menu copy.
    m_content = new SelectionArea(this);
    m_content->setObjectName(u"minutes-selection-area"_s);
    auto* l = new QVBoxLayout(m_content);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    QStringList texts;
    if (m_document) {
        const int section = m_document->selectFirst(m_todo ? u"#p-todo"_s : u"#p-brief"_s);
        if (section < 0) {
            // The blocks become labels directly, with the sizes the renderer uses: 16 bold for
            // headings, 13.5 regular for the rest.
            const QList<MinutesBlock>& blocks = m_todo ? m_document->minutes().todo : m_document->minutes().brief;
            for (const MinutesBlock& block : blocks) {
                auto* lab = new SelectableText;
                lab->setFont(PaintContext().font(block.heading ? 16 : 13.5, block.heading ? 700 : 400));
                lab->setHtml(u"<div style=\"line-height:170%; color:#1D2125\">"_s
                    + block.text.toHtmlEscaped().replace(u'\n', u"<br>"_s) + u"</div>"_s);
                l->addWidget(lab);
                l->addSpacing(14);
                texts.append(block.text);
            }
        } else {
            // The renderer appends to `texts` by reference, so the list is handed to m_texts only
            // after drawing.
            MinutesRenderer renderer(*m_document, texts);
            if (QWidget* drawn = renderer.render(section, 0))
                l->addWidget(drawn);
        }
    }
    l->addStretch(1);
    // Replaced as a whole, so texts of an earlier document never linger; without a document the
    // list is empty.
    m_texts = std::move(texts);
    m_column->addWidget(m_content);
}

} // namespace pelican
