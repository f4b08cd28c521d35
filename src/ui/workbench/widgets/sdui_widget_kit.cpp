/*
 * Supplies the widgets and helpers that node views are put together from: wrapped text, a
 * decorated box, a flowing row layout, line-drawn icons, a callback-painted view and a network
 * image. The text view and the flow layout measure their height with the same routine that later
 * paints or places, so the space a layout reserves matches what appears in it. Fonts for both
 * measuring and painting come from sduiFont. The network image stays idle until it is first shown,
 * then hands its address to an ImageSlot whose change signal triggers relayout and repaint; until
 * the picture is there, a fallback callback paints instead.
 */
#include "ui/workbench/widgets/sdui_widget_kit.h"

#include "core/json_object.h"
#include "model/workbench/sdui_material_icon.h"
#include "ui/kit/paint/image_slot.h"
#include "ui/workbench/sdui_node_registry.h"
#include "ui/kit/style/text_scaler.h"
#include "ui/kit/style/text_style.h"
#include "ui/kit/style/theme.h"

#include <QEvent>
#include <QHash>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <cmath>

namespace pelican {

using namespace Qt::StringLiterals;

// Builds the font for a spec, starting from the theme font and layering the optional traits on
// top. Measuring and painting must pass the same context, or their sizes can differ by the text
// scale.
QFont sduiFont(const SduiTextSpec& spec, const QObject* context)
{
    // Without a context there is no scaler to ask, so the size is taken as given.
    const qreal px = context ? textScalerOf(context)->scale(spec.size) : spec.size;
    QFont font = theme().font(px, spec.weight);
    if (spec.mono) {
        // Replaces the theme's family list altogether; the style hint then steers Qt to a
        // fixed-pitch substitute if that family is not installed.
        font.setFamilies({ theme().type.monoFamily });
        font.setStyleHint(QFont::Monospace);
    }
    font.setItalic(spec.italic);
    font.setStrikeOut(spec.strike);
    font.setUnderline(spec.underline);
    if (spec.letterSpacing)
        font.setLetterSpacing(QFont::AbsoluteSpacing, *spec.letterSpacing);
    return spec.tabular ? withTabularFigures(std::move(font)) : font;
}

// The view lays out and paints its own text, so it has to announce through the size policy that
// its height depends on its width. Without that flag a parent layout would not call heightForWidth
// and wrapped lines would be cut off.
SduiTextView::SduiTextView(QString text, SduiTextSpec spec, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_spec(std::move(spec))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(m_text);
    // Clicks pass through to the widget beneath, so a tappable parent still receives them when the
    // pointer is over the text.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SduiTextView::setText(const QString& text)
{
    // An unchanged text returns early and spares the parent a new layout pass.
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

// Colour has no effect on the size, so a repaint is enough; setSpec also has to invalidate the
// geometry because font, line height or line limit may change.
void SduiTextView::setColor(const QColor& color)
{
    m_spec.color = color;
    update();
}

void SduiTextView::setSpec(SduiTextSpec spec)
{
    m_spec = std::move(spec);
    updateGeometry();
    update();
}

// Distance from one line's top to the next. A positive spec height is a multiple of the font's
// pixel size, so 14 px with 1.5 gives 21; otherwise the font's own height is used.
qreal SduiTextView::lineHeight() const
{
    const QFont font = sduiFont(m_spec, this);
    // QFont reports a pixel size of -1 when it was set in points; the spec's size stands in then.
    const qreal px = font.pixelSize() > 0 ? font.pixelSize() : m_spec.size;
    return m_spec.height > 0 ? px * m_spec.height : QFontMetricsF(font).height();
}

// Splits the text at newlines and wraps each paragraph with QTextLayout, giving the string and
// width of each line. heightForWidth counts these lines and paintEvent draws them, so a change
// here moves both together. Nothing is cached: each call lays the text out again.
std::vector<SduiTextView::Line> SduiTextView::layoutLines(qreal width) const
{
    std::vector<Line> lines;
    const QFont font = sduiFont(m_spec, this);
    const QFontMetricsF metrics(font);
    const QStringList paragraphs = m_text.split(u'\n');
    // A limit of 0 or less means unlimited.
    const int limit = m_spec.maxLines > 0 ? m_spec.maxLines : std::numeric_limits<int>::max();
    for (qsizetype pi = 0; pi < paragraphs.size(); ++pi) {
        const QString& paragraph = paragraphs.at(pi);
        QTextLayout layout(paragraph, font);
        QTextOption option;
        // Breaks at words where possible but inside a word if it is wider than the line, so a long
        // address or identifier does not run out of the view.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // A width of 0 or less can arrive before the first layout; at least 1 keeps the
            // wrapping defined.
            line.setLineWidth(std::max<qreal>(1, width));
            // This is the last line allowed, so it takes the whole remainder of the paragraph and
            // lets elidedText cut it to the width. If only later paragraphs are left over, the
            // added ellipsis shows that: with a limit of 1, "a\nb" becomes "a…".
            if (int(lines.size()) + 1 == limit) {
                const QString rest = paragraph.mid(line.textStart());
                const bool more = line.textStart() + line.textLength() < paragraph.size() || pi + 1 < paragraphs.size();
                const QString shown = more ? metrics.elidedText(rest + (pi + 1 < paragraphs.size() ? u"…"_s : QString()),
                                          Qt::ElideRight, std::max<qreal>(1, width))
                                           : rest;
                lines.push_back({ shown, metrics.horizontalAdvance(shown) });
                // The layout is closed before leaving early, to pair with beginLayout.
                layout.endLayout();
                return lines;
            }
            const QString piece = paragraph.mid(line.textStart(), line.textLength());
            lines.push_back({ piece, line.naturalTextWidth() });
        }
        layout.endLayout();
        if (paragraph.isEmpty())
            lines.push_back({ QString(), 0 });
    }
    return lines;
}

int SduiTextView::lineCount(int width) const { return int(layoutLines(width).size()); }

// Asks for the width at which the longest paragraph fits on one line, and the height that goes
// with it. Rounding up and adding 1 keeps a fractional width from causing a wrap: 99.2 becomes
// 101.
QSize SduiTextView::sizeHint() const
{
    const QFont font = sduiFont(m_spec, this);
    qreal widest = 0;
    for (const QString& paragraph : m_text.split(u'\n'))
        widest = std::max(widest, QFontMetricsF(font).horizontalAdvance(paragraph));
    const int w = int(std::ceil(widest)) + 1;
    return { w, heightForWidth(w) };
}

// A minimum width of 0 lets a layout squeeze the text as far as it likes, since it wraps; the
// height never goes below one line.
QSize SduiTextView::minimumSizeHint() const { return { 0, int(std::ceil(lineHeight())) }; }

// Line height times the number of lines, rounded up, and at least one line: three lines of 21 give
// 63.
int SduiTextView::heightForWidth(int width) const
{
    return int(std::ceil(lineHeight() * std::max<size_t>(1, layoutLines(width).size())));
}

void SduiTextView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = sduiFont(m_spec, this);
    p.setFont(font);
    p.setPen(m_spec.color);
    const QFontMetricsF metrics(font);
    const qreal step = lineHeight();
    qreal y = 0;
    for (const Line& line : layoutLines(width())) {
        qreal x = 0;
        // The text is drawn line by line at a computed position, so alignment is worked out here
        // from each line's measured width. Without a centre or right flag the line starts at the
        // left edge.
        if (m_spec.align & Qt::AlignHCenter)
            x = (width() - line.width) / 2;
        else if (m_spec.align & Qt::AlignRight)
            x = width() - line.width;
        // Centres the font's own height within the line step. With a step of 21, a font height of
        // 17 and an ascent of 13, the first baseline lies at 2 + 13 = 15.
        const qreal baseline = y + (step - metrics.height()) / 2 + metrics.ascent();
        // A line wider than the view would get a negative x when centred or right-aligned; the
        // clamp keeps its beginning visible.
        p.drawText(QPointF(std::max<qreal>(0, x), baseline), line.text);
        y += step;
    }
}

void SduiTextView::changeEvent(QEvent* event)
{
    // Font size is resolved with this widget as context, so after a move to another parent the
    // layout is told to ask for the size again.
    if (event->type() == QEvent::ParentChange) {
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

// Works out how much room the shadows need and adds it to the padding as layout margins. For one
// shadow with blur 16 and y offset 6, the sides get min(6, 4) = 4, the top 4 - 2 = 2 and the
// bottom min(8, 4 + 2) = 6. With several shadows the largest need per side wins.
SduiBox::SduiBox(SduiBoxStyle style, QWidget* parent)
    : QWidget(parent)
    , m_style(std::move(style))
    , m_layout(new QVBoxLayout(this))
{
    // Shadows are drawn in a small margin around the box, so neighbours do not hide them.
    qreal room = 0;
    qreal below = 0;
    for (const auto& s : m_style.shadows) {
        room = std::max(room, std::min<qreal>(6, s.blur / 4));
        below = std::max(below, std::min<qreal>(8, s.blur / 4 + s.offset.y() / 3));
    }
    m_shadowRoom = QMarginsF(room, std::max<qreal>(0, room - 2), room, below);
    const QMarginsF m = m_style.padding + m_shadowRoom;
    m_layout->setContentsMargins(int(std::lround(m.left())), int(std::lround(m.top())), int(std::lround(m.right())),
        int(std::lround(m.bottom())));
    m_layout->setSpacing(0);
}

// Decides whether paintEvent has work to do. sduiDecorate tests the same style fields to see if a
// box is needed at all, so a new visual field must be added in both places.
bool SduiBox::drawsBox() const
{
    return m_style.background || m_style.border || m_style.radius > 0 || !m_style.shadows.empty() || m_style.gradient;
}

// Takes the content over as a child and appends it to the vertical layout. A second call stacks
// another widget below the first rather than replacing it.
void SduiBox::setContent(QWidget* content)
{
    content->setParent(this);
    m_layout->addWidget(content);
}

// The visible box is the widget without the shadow margin; the padding stays inside it.
QRectF SduiBox::boxRect() const { return QRectF(rect()).marginsRemoved(m_shadowRoom); }

void SduiBox::paintEvent(QPaintEvent*)
{
    if (!drawsBox())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = boxRect();
    // Limits the radius to half the shorter side, so a very large value gives a pill: 999 on a box
    // of 100 by 40 becomes 20.
    const qreal r = std::min(m_style.radius, std::min(box.width(), box.height()) / 2);
    for (const auto& s : m_style.shadows) {
        const int steps = 4;
        // Imitates a blur with four nested rounded rectangles, each with a quarter of the shadow's
        // alpha. They overlap towards the box, so the shadow is densest there and fades outwards.
        // Blur 16 gives growths of 4, 3, 2 and 1. The caps on growth and offset go with the room
        // reserved in the constructor, so change them together.
        for (int i = steps; i >= 1; --i) {
            QColor c = s.color;
            c.setAlphaF(s.color.alphaF() / steps);
            const qreal grow = i * std::min<qreal>(6, s.blur / 4) / steps;
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(box.translated(0, std::min<qreal>(4, s.offset.y() / 3)).adjusted(-grow, -grow, grow, grow),
                r + grow, r + grow);
        }
    }
    QPainterPath shape;
    shape.addRoundedRect(box, r, r);
    if (m_style.gradient) {
        const auto& g = *m_style.gradient;
        // Maps gradient points given relative to the centre, where -1 and 1 are the edges: (-1,
        // -1) is the top left corner and (1, 1) the bottom right.
        const auto at = [&](const QPointF& a) {
            return QPointF(box.center().x() + a.x() * box.width() / 2, box.center().y() + a.y() * box.height() / 2);
        };
        QLinearGradient brush(at(g.begin), at(g.end));
        brush.setColorAt(0, g.from);
        brush.setColorAt(1, g.to);
        p.fillPath(shape, brush);
    } else if (m_style.background) {
        p.fillPath(shape, *m_style.background);
    }
    if (m_style.border) {
        p.setPen(QPen(*m_style.border, 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the centre of the 1-wide pen inside the box, so the border is
        // not cut at the widget's edge. The radius shrinks by the same amount to stay parallel to
        // the fill.
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), std::max<qreal>(0, r - 0.5), std::max<qreal>(0, r - 0.5));
    }
}

// Wraps the content in an SduiBox only if the style has something to show or padding to apply.
// Otherwise the content itself is reparented and returned, so callers must go on with the returned
// pointer and not assume it is a box.
QWidget* sduiDecorate(QWidget* content, SduiBoxStyle style, QWidget* parent)
{
    const bool plain = !style.background && !style.border && style.radius <= 0 && style.shadows.empty() && !style.gradient;
    if (plain && style.padding.isNull()) {
        content->setParent(parent);
        return content;
    }
    auto* box = new SduiBox(std::move(style), parent);
    box->setContent(content);
    return box;
}

SduiFlowLayout::SduiFlowLayout(QWidget* parent, qreal hGap, qreal vGap)
    : QLayout(parent)
    , m_hGap(hGap)
    , m_vGap(vGap)
{
    setContentsMargins(0, 0, 0, 0);
}

// A QLayout subclass owns its items and has to delete them itself. This frees the layout items,
// not the widgets they refer to, which belong to their parent widget.
SduiFlowLayout::~SduiFlowLayout()
{
    for (QLayoutItem* item : m_items)
        delete item;
}

void SduiFlowLayout::addItem(QLayoutItem* item) { m_items.push_back(item); }

// Qt walks a layout by raising the index until it gets null, so an index out of range must return
// null.
QLayoutItem* SduiFlowLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_items[size_t(index)] : nullptr;
}

// Ownership of the removed item passes to the caller, who must delete it.
QLayoutItem* SduiFlowLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = m_items[size_t(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

// A dry run of arrange: the items are measured and broken into lines, but none is moved.
int SduiFlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// With a fixed item width, items may shrink to the line, so they add no minimum width; otherwise
// the widest minimum counts. The height covers just the tallest item, as the real height depends
// on the width and comes from heightForWidth.
QSize SduiFlowLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem* item : m_items)
        size = size.expandedTo(m_itemWidth ? QSize(0, item->minimumSize().height()) : item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize SduiFlowLayout::sizeHint() const
{
    int w = 0;
    // Adds up the items as if they stood on one line. The huge line width keeps itemSize from
    // shrinking them, and a quarter of the int maximum leaves headroom for arithmetic. One gap too
    // many is taken off afterwards: three items of 100 with gap 8 give 324 - 8 = 316. The result
    // is capped at 640, beyond which the items wrap.
    for (QLayoutItem* item : m_items)
        w += itemSize(item, std::numeric_limits<int>::max() / 4).width() + int(m_hGap);
    w = std::max(0, w - int(m_hGap));
    return { std::min(w, 640), heightForWidth(std::min(w, 640)) };
}

// Size an item gets on a line of the given width. An item is never made wider than the line, and
// when its width is set here the height is asked again for that width, so wrapped text gets its
// extra lines.
QSize SduiFlowLayout::itemSize(QLayoutItem* item, int lineWidth) const
{
    if (m_itemWidth) {
        const int w = int(std::min<qreal>(*m_itemWidth, lineWidth));
        return { w, item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height() };
    }
    QSize hint = item->sizeHint();
    if (hint.width() > lineWidth) {
        hint.setWidth(lineWidth);
        if (item->hasHeightForWidth())
            hint.setHeight(item->heightForWidth(lineWidth));
    }
    return hint;
}

// Breaks the items into lines, then walks the lines to place them, and returns the total height
// including margins. heightForWidth and setGeometry share it so that measuring and placing cannot
// drift apart. Gaps are truncated to whole pixels.
int SduiFlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const int lineWidth = std::max(1, area.width());
    struct Placed {
        QLayoutItem* item;
        QSize size;
    };
    std::vector<std::vector<Placed>> lines(1);
    int x = 0;
    for (QLayoutItem* item : m_items) {
        // Hidden widgets count as empty and take neither space nor a gap.
        if (item->isEmpty())
            continue;
        const QSize size = itemSize(item, lineWidth);
        // x already includes the gap after the previous item. On a line of 200 with gap 8, two
        // items of 96 fit exactly (104 + 96 = 200) and a third wraps. The check for an empty line
        // keeps the first item from leaving a blank line above it.
        if (!lines.back().empty() && x + size.width() > lineWidth) {
            lines.emplace_back();
            x = 0;
        }
        lines.back().push_back({ item, size });
        x += size.width() + int(m_hGap);
    }
    int y = area.top();
    bool first = true;
    for (const auto& line : lines) {
        if (line.empty())
            continue;
        if (!first)
            y += int(m_vGap);
        first = false;
        int used = 0;
        int tall = 0;
        for (const auto& placed : line) {
            used += placed.size.width();
            tall = std::max(tall, placed.size.height());
        }
        used += int(m_hGap) * int(line.size() - 1);
        int lx = area.left() + (m_centered ? std::max(0, (lineWidth - used) / 2) : 0);
        for (const auto& placed : line) {
            if (apply) {
                const int top = m_centered ? y + (tall - placed.size.height()) / 2 : y;
                placed.item->setGeometry(QRect(QPoint(lx, top), placed.size));
            }
            lx += placed.size.width() + int(m_hGap);
        }
        y += tall;
    }
    return y - rect.top() + m.bottom();
}

void SduiFlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Asks sduiMaterialIcon, not the table in kitShapeOf, so a true result does not mean that
// paintSduiIcon can draw the name.
bool sduiIsKnownIcon(const QString& name) { return sduiMaterialIcon(Json(name.toStdString())).has_value(); }

namespace {

constexpr qreal kKitPi = 3.14159265358979323846;

// Shapes that paintSduiIcon can draw. A new one needs a name in kitShapeOf and a case in the
// switch; without the case the painter draws nothing yet still reports success.
enum class KitShape {
    None, Check, Close, Info, Warning, Error, Clock, Person, Group, Grid, Search, Refresh, Filter, ExpandMore,
    ExpandLess, ArrowForward, ArrowBack, ChevronRight, Chat, Plus, Upload, Image, Clip, File, Inbox, Send, Star,
    Settings, Link, Calendar, Money, Chart, DoneAll, Edit, Delete, Checklist, Camera, Gallery, BrokenImage,
    HideImage, Mail
};

// Looks up the exact, case-sensitive name. Several names may share a shape, and an unknown one
// gives None. The table is built once, on the first call.
KitShape kitShapeOf(const QString& name)
{
    static const QHash<QString, KitShape> shapes = {
        { u"check"_s, KitShape::Check }, { u"check_circle"_s, KitShape::Check }, { u"close"_s, KitShape::Close },
        { u"info"_s, KitShape::Info }, { u"warning"_s, KitShape::Warning }, { u"error"_s, KitShape::Error },
        { u"schedule"_s, KitShape::Clock }, { u"time"_s, KitShape::Clock }, { u"person"_s, KitShape::Person },
        { u"group"_s, KitShape::Group }, { u"people"_s, KitShape::Group }, { u"apps"_s, KitShape::Grid },
        { u"grid"_s, KitShape::Grid }, { u"search"_s, KitShape::Search }, { u"refresh"_s, KitShape::Refresh },
        { u"filter"_s, KitShape::Filter }, { u"expand_more"_s, KitShape::ExpandMore }, { u"expand_less"_s, KitShape::ExpandLess },
        { u"arrow_forward"_s, KitShape::ArrowForward }, { u"chevron_right"_s, KitShape::ChevronRight },
        { u"chat"_s, KitShape::Chat }, { u"chat_bubble_outline"_s, KitShape::Chat }, { u"comment"_s, KitShape::Chat },
        { u"plus"_s, KitShape::Plus }, { u"add"_s, KitShape::Plus }, { u"upload"_s, KitShape::Upload },
        { u"image"_s, KitShape::Image }, { u"arrow_back"_s, KitShape::ArrowBack }, { u"attachment"_s, KitShape::Clip },
        { u"attach_file"_s, KitShape::Clip }, { u"description"_s, KitShape::File }, { u"file"_s, KitShape::File },
        { u"inbox"_s, KitShape::Inbox }, { u"send"_s, KitShape::Send }, { u"star"_s, KitShape::Star },
        { u"settings"_s, KitShape::Settings }, { u"link"_s, KitShape::Link }, { u"calendar"_s, KitShape::Calendar },
        { u"event"_s, KitShape::Calendar }, { u"money"_s, KitShape::Money }, { u"payments"_s, KitShape::Money },
        { u"chart"_s, KitShape::Chart }, { u"insights"_s, KitShape::Chart }, { u"done_all"_s, KitShape::DoneAll },
        { u"edit"_s, KitShape::Edit }, { u"delete"_s, KitShape::Delete }, { u"fact_check"_s, KitShape::Checklist },
        { u"camera"_s, KitShape::Camera }, { u"photo_library"_s, KitShape::Gallery },
        { u"broken_image"_s, KitShape::BrokenImage }, { u"hide_image"_s, KitShape::HideImage }, { u"mail"_s, KitShape::Mail },
    };
    return shapes.value(name, KitShape::None);
}

} // namespace

// Draws the named icon centred in the box and returns true. For an unknown name it returns false
// before touching the painter, so the caller can draw something else in its place.
bool paintSduiIcon(QPainter& p, const QRectF& box, const QColor& color, const QString& name)
{
    const KitShape shape = kitShapeOf(name);
    if (shape == KitShape::None)
        return false;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24-unit grid, as the icon set is.
    const qreal side = std::min(box.width(), box.height());
    // Uses the largest centred square: in a box of 48 by 24 the icon is 24 wide and starts 12 from
    // the left.
    p.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    p.scale(side / 24, side / 24);
    // The pen width is in grid units and scales with the icon, so it is 2 px at a size of 24 and 4
    // px at 48.
    QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const auto line = [&](qreal x1, qreal y1, qreal x2, qreal y2) { p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); };
    const auto poly = [&](std::initializer_list<QPointF> points) { p.drawPolyline(points.begin(), int(points.size())); };
    switch (shape) {
    case KitShape::Check:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        poly({ { 8, 12.5 }, { 11, 15.5 }, { 16.5, 9.5 } });
        break;
    case KitShape::Close:
        line(6, 6, 18, 18);
        line(18, 6, 6, 18);
        break;
    case KitShape::Info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        line(12, 11, 12, 16.5);
        // With the round cap a single point becomes a dot as wide as the pen.
        p.drawPoint(QPointF(12, 7.8));
        break;
    case KitShape::Warning:
        p.drawPolygon(QPolygonF({ { 12, 3.5 }, { 21.5, 20 }, { 2.5, 20 } }));
        line(12, 9.5, 12, 14);
        p.drawPoint(QPointF(12, 17));
        break;
    case KitShape::Error:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        line(12, 7.5, 12, 13);
        p.drawPoint(QPointF(12, 16.3));
        break;
    case KitShape::Clock:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        poly({ { 12, 7 }, { 12, 12 }, { 15.5, 14 } });
        break;
    case KitShape::Person:
        p.drawEllipse(QPointF(12, 8), 3.8, 3.8);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so 0
        // to 180 * 16 is the upper half of the ellipse: the shoulders.
        p.drawArc(QRectF(5, 14, 14, 12), 0, 180 * 16);
        break;
    case KitShape::Group:
        p.drawEllipse(QPointF(9, 8.5), 3.2, 3.2);
        p.drawArc(QRectF(3, 14, 12, 10), 0, 180 * 16);
        p.drawEllipse(QPointF(16.5, 9), 2.6, 2.6);
        p.drawArc(QRectF(14, 14.5, 8, 8), 0, 180 * 16);
        break;
    case KitShape::Grid:
        for (const QPointF& at : { QPointF(4, 4), QPointF(13.5, 4), QPointF(4, 13.5), QPointF(13.5, 13.5) })
            p.drawRoundedRect(QRectF(at, QSizeF(6.5, 6.5)), 1.5, 1.5);
        break;
    case KitShape::Search:
        p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
        line(15, 15, 20, 20);
        break;
    case KitShape::Refresh:
        // Starts at 60 degrees and sweeps 280, leaving an 80-degree gap on the right; the
        // arrowhead sits at the starting end.
        p.drawArc(QRectF(5, 5, 14, 14), 60 * 16, 280 * 16);
        poly({ { 15.5, 3.5 }, { 16.2, 7 }, { 12.8, 7.8 } });
        break;
    case KitShape::Filter:
        line(4, 7, 20, 7);
        line(7, 12, 17, 12);
        line(10, 17, 14, 17);
        break;
    case KitShape::ExpandMore:
        poly({ { 6.5, 9.5 }, { 12, 15 }, { 17.5, 9.5 } });
        break;
    case KitShape::ExpandLess:
        poly({ { 6.5, 14.5 }, { 12, 9 }, { 17.5, 14.5 } });
        break;
    case KitShape::ArrowForward:
        line(4.5, 12, 19, 12);
        poly({ { 13, 6 }, { 19, 12 }, { 13, 18 } });
        break;
    case KitShape::ArrowBack:
        line(19.5, 12, 5, 12);
        poly({ { 11, 6 }, { 5, 12 }, { 11, 18 } });
        break;
    case KitShape::ChevronRight:
        poly({ { 9.5, 6 }, { 15.5, 12 }, { 9.5, 18 } });
        break;
    case KitShape::Chat: {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(3.5, 4.5, 17, 12.5), 3, 3);
        p.drawPath(bubble);
        poly({ { 8, 17 }, { 8, 20.5 }, { 12, 17 } });
        break;
    }
    case KitShape::Plus:
        line(12, 5, 12, 19);
        line(5, 12, 19, 12);
        break;
    case KitShape::Upload:
        line(12, 15, 12, 4.5);
        poly({ { 7.5, 9 }, { 12, 4.5 }, { 16.5, 9 } });
        poly({ { 4.5, 15.5 }, { 4.5, 19.5 }, { 19.5, 19.5 }, { 19.5, 15.5 } });
        break;
    case KitShape::Image:
    case KitShape::Gallery:
        p.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
        poly({ { 5, 17 }, { 10, 11.5 }, { 13.5, 15 }, { 16, 12.5 }, { 19.5, 16.5 } });
        p.drawEllipse(QPointF(15.5, 8.5), 1.4, 1.4);
        break;
    case KitShape::BrokenImage:
    case KitShape::HideImage:
        p.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
        poly({ { 5, 17 }, { 10, 11.5 }, { 13.5, 15 } });
        line(3, 3, 21, 21);
        break;
    case KitShape::Clip: {
        QPainterPath clip;
        clip.moveTo(16.5, 7);
        clip.lineTo(16.5, 16);
        // A negative sweep runs clockwise, so this bend goes from right to left through the
        // bottom. arcTo also draws a line from the current point to the start of the arc, which
        // keeps the wire in one piece.
        clip.arcTo(QRectF(7.5, 12, 9, 9), 0, -180);
        clip.lineTo(7.5, 6.5);
        clip.arcTo(QRectF(7.5, 3, 6, 6), 180, -180);
        clip.lineTo(13.5, 15.5);
        clip.arcTo(QRectF(10.5, 14, 3, 3), 0, -180);
        clip.lineTo(10.5, 7.5);
        p.drawPath(clip);
        break;
    }
    case KitShape::File:
        poly({ { 14, 3.5 }, { 6, 3.5 }, { 6, 20.5 }, { 18, 20.5 }, { 18, 7.5 }, { 14, 3.5 }, { 14, 7.5 }, { 18, 7.5 } });
        line(9, 12, 15, 12);
        line(9, 16, 15, 16);
        break;
    case KitShape::Inbox:
        p.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
        poly({ { 3.5, 13.5 }, { 8.5, 13.5 }, { 9.5, 16 }, { 14.5, 16 }, { 15.5, 13.5 }, { 20.5, 13.5 } });
        break;
    case KitShape::Send:
        p.drawPolygon(QPolygonF({ { 3.5, 4.5 }, { 21, 12 }, { 3.5, 19.5 }, { 6, 12 } }));
        line(6, 12, 13, 12);
        break;
    case KitShape::Star: {
        QPolygonF star;
        // Ten corners, 36 degrees apart, alternate between radius 9 and 4. The first lies straight
        // up at (12, 3.5).
        for (int i = 0; i < 10; ++i) {
            const qreal a = -kKitPi / 2 + i * kKitPi / 5;
            const qreal r = i % 2 == 0 ? 9 : 4;
            star << QPointF(12 + r * std::cos(a), 12.5 + r * std::sin(a));
        }
        p.drawPolygon(star);
        break;
    }
    case KitShape::Settings:
        p.drawEllipse(QPointF(12, 12), 3, 3);
        // Eight teeth, 45 degrees apart, reach from the ring at radius 6 out to 8.5; the first
        // runs from (18, 12) to (20.5, 12).
        for (int i = 0; i < 8; ++i) {
            const qreal a = i * kKitPi / 4;
            line(12 + 6 * std::cos(a), 12 + 6 * std::sin(a), 12 + 8.5 * std::cos(a), 12 + 8.5 * std::sin(a));
        }
        p.drawEllipse(QPointF(12, 12), 6, 6);
        break;
    case KitShape::Link:
        p.drawRoundedRect(QRectF(2.5, 8.5, 10, 7), 3.5, 3.5);
        p.drawRoundedRect(QRectF(11.5, 8.5, 10, 7), 3.5, 3.5);
        break;
    case KitShape::Calendar:
        p.drawRoundedRect(QRectF(4, 5.5, 16, 14.5), 2, 2);
        line(4, 10, 20, 10);
        line(8, 3.5, 8, 7);
        line(16, 3.5, 16, 7);
        break;
    case KitShape::Money:
        p.drawRoundedRect(QRectF(2.5, 6.5, 19, 11), 2, 2);
        p.drawEllipse(QPointF(12, 12), 2.6, 2.6);
        break;
    case KitShape::Chart:
        poly({ { 3.5, 17 }, { 9, 11 }, { 13, 14.5 }, { 20.5, 6.5 } });
        break;
    case KitShape::DoneAll:
        poly({ { 2.5, 12.5 }, { 6.5, 16.5 }, { 14, 8 } });
        poly({ { 10, 16 }, { 10.5, 16.5 }, { 21, 8 } });
        break;
    case KitShape::Edit:
        p.drawPolygon(QPolygonF({ { 4, 20 }, { 5, 15.5 }, { 15.5, 5 }, { 19, 8.5 }, { 8.5, 19 } }));
        break;
    case KitShape::Delete:
        line(4.5, 6.5, 19.5, 6.5);
        poly({ { 9.5, 6.5 }, { 9.5, 4 }, { 14.5, 4 }, { 14.5, 6.5 } });
        poly({ { 6.5, 6.5 }, { 7.5, 20 }, { 16.5, 20 }, { 17.5, 6.5 } });
        break;
    case KitShape::Checklist:
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        poly({ { 6, 10 }, { 7.5, 11.5 }, { 10, 9 } });
        line(12.5, 10, 18, 10);
        poly({ { 6, 15 }, { 7.5, 16.5 }, { 10, 14 } });
        line(12.5, 15, 18, 15);
        break;
    case KitShape::Camera:
        p.drawRoundedRect(QRectF(3, 7, 18, 13), 2.5, 2.5);
        poly({ { 8, 7 }, { 9.5, 4.5 }, { 14.5, 4.5 }, { 16, 7 } });
        p.drawEllipse(QPointF(12, 13.5), 3.5, 3.5);
        break;
    case KitShape::Mail:
        p.drawRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
        poly({ { 3.5, 6.5 }, { 12, 13 }, { 20.5, 6.5 } });
        break;
    // Already returned above; listed so that the switch covers each enum value.
    case KitShape::None:
        break;
    }
    p.restore();
    return true;
}

// Fixes the widget at the given size, rounded up to whole pixels so that nothing fractional is cut
// off.
SduiPaintedView::SduiPaintedView(QSizeF size, Paint paint, QWidget* parent)
    : QWidget(parent)
    , m_size(int(std::ceil(size.width())), int(std::ceil(size.height())))
    , m_paint(std::move(paint))
{
    setFixedSize(m_size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SduiPaintedView::setPaint(Paint paint)
{
    m_paint = std::move(paint);
    update();
}

// The callback runs on each repaint with the full widget area, so whatever it captures has to stay
// valid as long as the view holds it. An empty callback paints nothing.
void SduiPaintedView::paintEvent(QPaintEvent*)
{
    if (!m_paint)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    m_paint(p, QRectF(rect()));
}

// Accepts only well-formed http or https addresses with a host, ignoring surrounding spaces and
// the case of the scheme. A "file:" or "data:" address or a relative path is refused.
bool sduiFetchableUrl(const QString& url)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == u"http"_s || scheme == u"https"_s) && !parsed.host().isEmpty();
}

SduiNetworkImage::SduiNetworkImage(QString url, SduiBoxFit fit, qreal radius, Fallback fallback, QWidget* parent)
    : QWidget(parent)
    , m_url(std::move(url))
    , m_fit(fit)
    , m_radius(radius)
    , m_fallback(std::move(fallback))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool SduiNetworkImage::isLoaded() const { return m_slot && m_slot->isLoaded(); }

// A start without a slot means the address was refused in showEvent, which counts as a failure.
// Before the first show the image is neither loaded nor failed.
bool SduiNetworkImage::hasFailed() const
{
    return m_started && (!m_slot || m_slot->state() == ImageSlot::State::Failed);
}

// Starts the load on the first show only, so an image that is never displayed costs no request;
// hiding and showing again does not repeat it.
void SduiNetworkImage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    if (!sduiFetchableUrl(m_url)) {
        // Repaints so that the fallback is told about the failure at once.
        update();
        return;
    }
    m_slot = new ImageSlot(this);
    // Connected before setUrl so that a change signalled during that call is not missed. The
    // geometry is refreshed too, because the size hints switch from the fallback to the picture's
    // own.
    connect(m_slot, &ImageSlot::changed, this, [this] {
        updateGeometry();
        update();
    });
    const int side = int(std::ceil(std::max(width(), height()) * devicePixelRatioF()));
    // Only a fixed width is a usable size to ask for, given in device pixels: 40 on a display with
    // ratio 2 gives 80. Otherwise 0 is passed, as the widget's size still depends on the picture.
    m_slot->setUrl(m_url, minimumWidth() > 0 && minimumWidth() == maximumWidth() ? side : 0);
}

QSize SduiNetworkImage::sizeHint() const
{
    if (isLoaded()) {
        const QSize natural = m_slot->image().deviceIndependentSize().toSize();
        return natural.isEmpty() ? QSize(80, m_fallbackHeight) : natural;
    }
    return { 80, m_fallbackHeight };
}

// With equal minimum and maximum heights the height is fixed, so the layout should not derive it
// from the width.
bool SduiNetworkImage::hasHeightForWidth() const { return minimumHeight() != maximumHeight(); }

// Keeps the picture's proportions: 400 by 300 at a width of 200 gives 150. The check on the image
// width avoids dividing by zero.
int SduiNetworkImage::heightForWidth(int width) const
{
    if (isLoaded() && m_slot->image().width() > 0)
        return int(std::ceil(width * qreal(m_slot->image().height()) / m_slot->image().width()));
    return m_fallbackHeight;
}

void SduiNetworkImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(rect());
    QPainterPath clip;
    if (m_circle)
        clip.addEllipse(box);
    else
        clip.addRoundedRect(box, m_radius, m_radius);
    if (!isLoaded()) {
        if (m_fallback) {
            p.setClipPath(clip);
            // The last argument lets the fallback tell a failed load from one still pending.
            m_fallback(p, box, hasFailed());
        }
        return;
    }
    const QImage& image = m_slot->image();
    // Cover fills the box and lets the clip cut the excess: 200 by 100 in a box of 100 by 100
    // keeps its size and loses 50 on each side. Other fits show the whole picture, here at 100 by
    // 50 with 25 free above and below.
    QSizeF drawn = QSizeF(image.size()).scaled(box.size(), m_fit == SduiBoxFit::Cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRectF target(QPointF(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2), drawn);
    p.setClipPath(clip);
    p.drawImage(target, image);
}

QColor sduiAlpha(QColor color, qreal opacity)
{
    color.setAlphaF(std::clamp<qreal>(opacity, 0, 1));
    return color;
}

QWidget* sduiNothing(QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setFixedSize(0, 0);
    view->setObjectName(u"sdui-nothing"_s);
    return view;
}

// Appends the views with the gap only between them: three views with gap 8 get two spacings. Views
// already in the layout are not considered, so a second call adds no gap between the two batches.
// With flex on, each view's own factor becomes its stretch, with negative values treated as 0.
void sduiAddAll(QBoxLayout* layout, const QList<QWidget*>& views, qreal gap, bool flex)
{
    for (qsizetype i = 0; i < views.size(); ++i) {
        if (i > 0 && gap > 0)
            layout->addSpacing(int(std::lround(gap)));
        layout->addWidget(views.at(i), flex ? std::max(0, sduiFlexOf(views.at(i))) : 0);
    }
}

} // namespace pelican
