/*
 * Turns container and spacing nodes of a server-described tree into Qt widgets. Most container
 * builders read their options from the render context, build the children with sduiBuildChildren,
 * arrange them with a helper, and pass the content with a box style to sduiDecorate; column, row
 * and card finally go through sduiTapOf. Where the final container does not exist yet, children
 * are built under a temporary holder, which may be deleted only after a layout has taken them
 * over. On the desktop home, rows of stats, cards and grids switch to fixed measures and ignore
 * some of the node's own options.
 */
#include "core/json_object.h"
#include "protocol/workbench/sdui_values.h"
#include "ui/kit/style/text_scaler.h"
#include "ui/workbench/sdui_node_registry.h"
#include "ui/workbench/widgets/sdui_builders.h"
#include "ui/workbench/widgets/sdui_icon_badge.h"
#include "ui/workbench/widgets/sdui_node_parts.h"

#include <QGridLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

QColor layoutHomeLine() { return QColor::fromRgba(0xFFE6E8EB); }

// On the desktop home an explicit transparent colour is passed as the hover; elsewhere no colour
// is passed at all.
std::optional<QColor> layoutHoverOf(const SduiRenderContext& rc)
{
    return rc.desktopHome() ? std::optional<QColor>(QColor(Qt::transparent)) : std::nullopt;
}

// Used by columns and rows, which have no default ground or border. Card, grid, list and fields
// fill in their own style because they fall back to palette colours.
SduiBoxStyle layoutBoxOf(const SduiNode& node, const SduiRenderContext& rc)
{
    SduiBoxStyle style;
    style.background = rc.color(node, "bg");
    style.border = rc.color(node, "border");
    style.padding = rc.insets(node, "padding", {});
    style.radius = rc.number(node, "radius", 0);
    style.shadows = sduiShadow(rc.value(node, "shadow"), rc.palette());
    return style;
}

// The flags act across the layout's direction, so a horizontal layout gets vertical flags and the
// reverse.
Qt::Alignment layoutCrossAlignment(SduiCrossAxis cross, bool horizontalLayout)
{
    switch (cross) {
    case SduiCrossAxis::Start:
        return horizontalLayout ? Qt::AlignTop : Qt::AlignLeft;
    case SduiCrossAxis::Center:
        return horizontalLayout ? Qt::AlignVCenter : Qt::AlignHCenter;
    case SduiCrossAxis::End:
        return horizontalLayout ? Qt::AlignBottom : Qt::AlignRight;
    case SduiCrossAxis::Stretch:
        // Stretch ends in an empty alignment, with which a Qt layout lets the widget fill its
        // cell.
        break;
    }
    return {};
}

/// Children along one axis, spaced by `gap` and distributed by `main`; flex shares when asked.
void layoutArrange(QBoxLayout* layout, const QList<QWidget*>& views, qreal gap, SduiMainAxis main, SduiCrossAxis cross,
    bool flexAware, bool horizontal)
{
    // One child with a flex share is enough to switch off distribution by `main`, since added
    // stretches would compete with it for the free space.
    bool anyFlex = false;
    for (QWidget* v : views)
        anyFlex = anyFlex || (flexAware && sduiFlexOf(v) > 0);
    // Center has one stretch before and one after the views, End only the one before, and Start
    // only the one after.
    if (!anyFlex && (main == SduiMainAxis::Center || main == SduiMainAxis::End))
        layout->addStretch(1);
    const Qt::Alignment align = layoutCrossAlignment(cross, horizontal);
    for (qsizetype i = 0; i < views.size(); ++i) {
        if (i > 0) {
            // The stretch adds to the fixed gap below, so the gap remains the least distance.
            // Three views get two such stretches and none at the edges.
            if (!anyFlex && main == SduiMainAxis::Between)
                layout->addStretch(1);
            if (gap > 0)
                layout->addSpacing(int(std::lround(gap)));
        }
        // Without flexAware a child's share is ignored and its factor is 0.
        layout->addWidget(views.at(i), flexAware ? sduiFlexOf(views.at(i)) : 0, align);
    }
    if (!anyFlex && (main == SduiMainAxis::Start || main == SduiMainAxis::Center))
        layout->addStretch(1);
}

// Wraps the views into lines. An itemWidth gives the layout a width for its items; without one it
// is left unset.
QWidget* layoutFlow(const QList<QWidget*>& views, qreal hGap, qreal vGap, std::optional<qreal> itemWidth, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new SduiFlowLayout(box, hGap, vGap);
    layout->setItemWidth(itemWidth);
    for (QWidget* v : views) {
        // Moves the view out of its earlier parent. Callers depend on this, as they delete their
        // temporary holder right after the call.
        v->setParent(box);
        layout->addWidget(v);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The wrapped height depends on the width, and the policy announces that to the surrounding
    // layout.
    policy.setHeightForWidth(true);
    box->setSizePolicy(policy);
    return box;
}

/// Rows of `cols` equal layoutCells, top aligned, the last row filled up with empty layoutCells.
QWidget* layoutCells(const QList<QWidget*>& views, int cols, qreal colGap, qreal rowGap, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(int(std::lround(std::max<qreal>(0, colGap))));
    grid->setVerticalSpacing(int(std::lround(std::max<qreal>(0, rowGap))));
    // Columns that receive no view get a stretch too and so keep their share of the width: two
    // views in four columns do not spread over the whole row.
    for (int c = 0; c < cols; ++c)
        grid->setColumnStretch(c, 1);
    // Fills row by row: with 3 columns, index 4 lands in row 1, column 1. `cols` must be at least
    // 1, which callers ensure by clamping. Adding a view to the grid also reparents it to the box.
    for (qsizetype i = 0; i < views.size(); ++i)
        grid->addWidget(views.at(i), int(i / cols), int(i % cols), Qt::AlignTop);
    return box;
}

/// The desktop home's two-pane card: the lead view, a rule and the side view on one line when
/// the content is at least 720 wide at ordinary text sizes; else the three in a column.
class SduiTwoPaneLayout final : public QLayout {
public:
    SduiTwoPaneLayout(QWidget* parent, QWidget* lead, QWidget* divider, QWidget* side, QWidget* rule, qreal gap, bool largeText)
        : QLayout(parent)
        , m_gap(gap)
        , m_largeText(largeText)
    {
        setContentsMargins(0, 0, 0, 0);
        // place() finds the items by this order: lead, divider, side, rule. The widgets become
        // children of the parent, while the layout owns only the QWidgetItem wrappers.
        for (QWidget* w : { lead, divider, side, rule }) {
            w->setParent(parent);
            m_items.push_back(new QWidgetItem(w));
        }
    }
    ~SduiTwoPaneLayout() override
    {
        // Deleting a wrapper leaves its widget alone; the widgets go with their parent.
        for (auto* item : m_items)
            delete item;
    }
    // Depends on the width passed in, so measuring can ask about widths that were never applied. A
    // width of 719 gives the column.
    bool wide(int width) const { return width >= 720 && !m_largeText; }
    // The arrangement last applied by setGeometry, not the one a measurement came to.
    bool isWide() const { return m_wide; }
    // The set of items is fixed at construction. An item handed over here belongs to the layout by
    // Qt's rules, so it is deleted.
    void addItem(QLayoutItem* item) override { delete item; }
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? m_items[size_t(i)] : nullptr; }
    QLayoutItem* takeAt(int) override { return nullptr; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of place(): it yields the height without moving or hiding a widget.
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    // Asks for the smallest width at which both panes fit on one line.
    QSize sizeHint() const override { return { 720, heightForWidth(720) }; }
    // A zero minimum lets the card shrink below 720, where place() changes to the column.
    QSize minimumSize() const override { return { 0, 0 }; }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        place(rect, true);
    }

private:
    // Height at the given width for items that wrap, otherwise the height of the size hint.
    static int h(QLayoutItem* item, int w) { return item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height(); }
    // Measures and applies in one routine, so that heightForWidth and setGeometry cannot disagree
    // on the arithmetic. Returns the height used.
    int place(const QRect& r, bool apply) const
    {
        QLayoutItem* lead = m_items[0];
        QLayoutItem* divider = m_items[1];
        QLayoutItem* side = m_items[2];
        QLayoutItem* rule = m_items[3];
        const bool isWideNow = wide(r.width());
        // Only an applied pass changes state: the divider belongs to the column and the rule to
        // the wide form, so one hides as the other shows.
        if (apply) {
            m_wide = isWideNow;
            divider->widget()->setVisible(!isWideNow);
            rule->widget()->setVisible(isWideNow);
        }
        if (isWideNow) {
            const int sideW = 260;
            // Side pane, 32 before the rule, the rule's 1 and 24 after it come off the width. At
            // 720 the lead gets 403, the rule sits at 435 and the side pane starts at 460.
            const int leadW = std::max(0, r.width() - sideW - 32 - 1 - 24);
            // The 44 is the height of the rule, so a card with short content still has room for
            // it.
            const int height = std::max({ h(lead, leadW), h(side, sideW), 44 });
            if (apply) {
                // Each pane keeps its own height and is centred vertically in the common height.
                lead->setGeometry(QRect(r.left(), r.top() + (height - h(lead, leadW)) / 2, leadW, h(lead, leadW)));
                rule->setGeometry(QRect(r.left() + leadW + 32, r.top() + (height - 44) / 2, 1, 44));
                // QRect::right() is left + width - 1, hence the added 1 to end flush with the
                // right edge.
                side->setGeometry(QRect(r.right() + 1 - sideW, r.top() + (height - h(side, sideW)) / 2, sideW, h(side, sideW)));
            }
            return height;
        }
        int y = r.top();
        bool first = true;
        for (QLayoutItem* item : { lead, divider, side }) {
            // The gap goes between items only, and its fraction is cut off: 7.9 adds 7. The rule
            // has no place in the column.
            if (!first)
                y += int(m_gap);
            first = false;
            const int hh = h(item, r.width());
            if (apply)
                item->setGeometry(QRect(r.left(), y, r.width(), hh));
            y += hh;
        }
        return y - r.top();
    }

    std::vector<QLayoutItem*> m_items;
    qreal m_gap;
    bool m_largeText;
    // Mutable because the const place() records it during an applied pass.
    mutable bool m_wide = false;
};

// Recognises the card by structure: a divider as the middle of three children, an icon tile
// directly inside the first, and nothing but columns inside the third. A third child with no
// children passes as well, since all_of holds for an empty list.
bool layoutTwoPaneShape(const SduiNode& node)
{
    if (node.c.size() != 3 || !node.c[0] || !node.c[1] || !node.c[2] || node.c[1]->w != u"divider"_s)
        return false;
    const bool tile = std::any_of(node.c[0]->c.begin(), node.c[0]->c.end(),
        [](const SduiNodePtr& n) { return n && n->w == u"icon_tile"_s; });
    const bool columns = std::all_of(node.c[2]->c.begin(), node.c[2]->c.end(),
        [](const SduiNodePtr& n) { return n && n->w == u"column"_s; });
    return tile && columns;
}

} // namespace

// Resolves the node's tap action with the view as its context and attaches it. Callers return the
// result of this call rather than the view they passed in.
QWidget* sduiTapOf(QWidget* view, const SduiNode& node, const SduiRenderContext& rc, std::optional<QString> label,
    qreal radius, std::optional<QColor> hover)
{
    auto action = rc.onTap(SduiViewContext(view), node, std::move(label));
    return sduiTappable(view, std::move(action), radius, std::move(hover));
}

SduiTextView* sduiTextOf(const QString& text, SduiTextSpec spec, QWidget* parent)
{
    return new SduiTextView(text, std::move(spec), parent);
}

// Margins and spacing are zeroed so that the style's default distances do not add to the gaps set
// by the caller. `layout` may be null if the caller does not need it.
QWidget* sduiHolder(QWidget* parent, QBoxLayout::Direction direction, QBoxLayout** layout)
{
    auto* box = new QWidget(parent);
    auto* l = new QBoxLayout(direction, box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    if (layout)
        *layout = l;
    return box;
}

QWidget* sduiStacked(const QList<QWidget*>& views, QWidget* parent, qreal gap)
{
    QBoxLayout* layout = nullptr;
    QWidget* box = sduiHolder(parent, QBoxLayout::TopToBottom, &layout);
    sduiAddAll(layout, views, gap, false);
    return box;
}

QWidget* sduiRule(const QColor& color, qreal leading, qreal trailing, QWidget* parent)
{
    // The insets shorten only the painted line, not the widget: 100 wide with a leading inset of
    // 14 paints 86 from x = 14. Insets wider than the box paint nothing.
    auto* rule = new SduiPaintedView(QSizeF(0, 1), [color, leading, trailing](QPainter& p, const QRectF& box) {
        p.fillRect(QRectF(box.left() + leading, 0, std::max<qreal>(0, box.width() - leading - trailing), 1), color);
    }, parent);
    // Opens the width range, since the view is created with a width of 0 but has to span its
    // container.
    rule->setMinimumWidth(0);
    rule->setMaximumWidth(QWIDGETSIZE_MAX);
    rule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    rule->setObjectName(u"sdui-divider"_s);
    return rule;
}

QWidget* sduiColumn(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    // A scrolling column has no fixed height to share out, so flex is turned off both for building
    // and for arranging the children.
    const bool scroll = rc.flag(node, "scroll", false);
    QBoxLayout* layout = nullptr;
    QWidget* inner = sduiHolder(nullptr, QBoxLayout::TopToBottom, &layout);
    const auto views = sduiBuildChildren(inner, node.c, rc, !scroll);
    layoutArrange(layout, views, rc.number(node, "gap", 0), sduiMainAxis(rc.value(node, "justify")),
        sduiCrossAxis(rc.value(node, "align"), SduiCrossAxis::Stretch), !scroll, false);
    QWidget* content = inner;
    if (scroll) {
        auto* area = new QScrollArea;
        area->setFrameShape(QFrame::NoFrame);
        // The content follows the viewport's width, so with the horizontal bar off it scrolls
        // vertically only.
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setWidget(inner);
        // Must come after setWidget(), which turns the content's background filling on. Left on,
        // it would cover the ground drawn by the box style.
        inner->setAutoFillBackground(false);
        area->viewport()->setAutoFillBackground(false);
        area->setObjectName(u"sdui-column-scroll"_s);
        content = area;
    }
    QWidget* boxed = sduiDecorate(content, layoutBoxOf(node, rc), parent);
    boxed->setObjectName(u"sdui-column"_s);
    // The tap shape has a fixed radius of 10, independent of the node's "radius".
    return sduiTapOf(boxed, node, rc, std::nullopt, 10, layoutHoverOf(rc));
}

QWidget* sduiRow(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    // The test for emptiness is needed because all_of is true for a row without children.
    const bool allStats = !node.c.empty()
        && std::all_of(node.c.begin(), node.c.end(), [](const SduiNodePtr& n) { return n && n->w == u"stat"_s; });
    QWidget* boxed = nullptr;
    // This form ignores the node's gap, wrap and box style: items are given a width of 180 with 12
    // between them.
    if (rc.desktopHome() && allStats) {
        auto* holder = new QWidget;
        const auto views = sduiBuildChildren(holder, node.c, rc, false);
        boxed = layoutFlow(views, 12, 12, 180, parent);
        // Safe only at this point, after layoutFlow has reparented the views; earlier it would
        // destroy them.
        delete holder;
    } else if (rc.flag(node, "wrap", false)) {
        auto* holder = new QWidget;
        const auto views = sduiBuildChildren(holder, node.c, rc, false);
        // One gap serves both directions, and a negative value becomes 0.
        const qreal gap = std::max<qreal>(0, rc.number(node, "gap", 0));
        boxed = sduiDecorate(layoutFlow(views, gap, gap, std::nullopt, nullptr), layoutBoxOf(node, rc), parent);
        delete holder;
    } else {
        QBoxLayout* layout = nullptr;
        QWidget* inner = sduiHolder(nullptr, QBoxLayout::LeftToRight, &layout);
        const auto views = sduiBuildChildren(inner, node.c, rc, true);
        // Rows centre their children across the axis by default, whereas columns stretch them.
        layoutArrange(layout, views, rc.number(node, "gap", 0), sduiMainAxis(rc.value(node, "justify")),
            sduiCrossAxis(rc.value(node, "align"), SduiCrossAxis::Center), true, true);
        boxed = sduiDecorate(inner, layoutBoxOf(node, rc), parent);
    }
    boxed->setObjectName(u"sdui-row"_s);
    return sduiTapOf(boxed, node, rc, std::nullopt, 10, layoutHoverOf(rc));
}

QWidget* sduiStack(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    auto* box = new QWidget(parent);
    const auto views = sduiBuildChildren(box, node.c, rc, false);
    // Without any built view the box is dropped and sduiNothing stands in for it.
    if (views.isEmpty()) {
        delete box;
        return sduiNothing(parent);
    }
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    const Qt::Alignment align = sduiStackAlignment(rc.value(node, "align"));
    // All views share one grid cell, so they overlap and the cell is sized to hold the largest.
    for (QWidget* v : views)
        grid->addWidget(v, 0, 0, align);
    box->setObjectName(u"sdui-stack"_s);
    return box;
}

QWidget* sduiCard(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const SduiPalette& palette = rc.palette();
    const bool home = rc.desktopHome();
    const qreal gap = rc.number(node, "gap", 8);
    const auto gradient = sduiGradient(rc.value(node, "gradient"), palette);
    SduiBoxStyle style;
    style.gradient = gradient;
    style.background = rc.color(node, "bg", palette.paper);
    // On the desktop home padding and radius are fixed at 24 and 12, whatever the node asks for.
    style.padding = home ? QMarginsF(24, 24, 24, 24) : rc.insets(node, "padding", QMarginsF(14, 14, 14, 14));
    style.radius = home ? 12 : rc.number(node, "radius", 14);
    // Home cards get no shadow. Elsewhere the default card shadow applies only if the node has no
    // "shadow" and no gradient; a gradient card passes its end colour on to sduiShadow.
    if (!home) {
        if (!rc.has(node, "shadow") && !gradient)
            style.shadows = sduiCardShadow(palette);
        else
            style.shadows = sduiShadow(rc.value(node, "shadow"), palette,
                gradient ? std::optional<QColor>(gradient->to) : std::nullopt);
    }
    // Stays empty for a gradient card, which then has a border only if the node names one. The
    // special home line is for light palettes; a dark home uses the palette's line.
    std::optional<QColor> borderDefault;
    if (!gradient)
        borderDefault = home && !palette.isDark() ? layoutHomeLine() : palette.line;
    style.border = rc.color(node, "border", borderDefault);

    auto* holder = new QWidget;
    const auto views = sduiBuildChildren(holder, node.c, rc, false);
    QWidget* content = nullptr;
    // The node's shape alone is not enough: the code below takes views 0 to 2, so exactly three
    // must have been built.
    if (home && layoutTwoPaneShape(node) && views.size() == 3) {
        auto* pane = new QWidget;
        pane->setObjectName(u"sdui-card-two-pane"_s);
        // The limit is passed once 16 scales to more than 20, that is above 1.25 times. It is read
        // once here, and without a parent the text counts as ordinary.
        const bool largeText = parent && textScalerOf(parent)->scale(16) > 20;
        auto* rule = new SduiPaintedView(QSizeF(1, 44), [line = palette.line](QPainter& p, const QRectF& box) {
            p.fillRect(box, line);
        });
        rule->setObjectName(u"sdui-card-rule"_s);
        // The layout installs itself on the pane and takes over the three views and the rule,
        // which has no parent until then. The gap matters only in the column form.
        auto* layout = new SduiTwoPaneLayout(pane, views[0], views[1], views[2], rule, gap, largeText);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        pane->setSizePolicy(policy);
        static_cast<void>(layout);
        content = pane;
    } else {
        content = sduiStacked(views, nullptr, gap);
    }
    // Both branches have moved the views into `content` by now, so the holder is deleted without
    // them.
    delete holder;
    QWidget* boxed = sduiDecorate(content, style, parent);
    boxed->setObjectName(u"sdui-card"_s);
    return sduiTapOf(boxed, node, rc, std::nullopt, style.radius, layoutHoverOf(rc));
}

QWidget* sduiGrid(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    auto* holder = new QWidget;
    const auto views = sduiBuildChildren(holder, node.c, rc, false);
    QWidget* result = nullptr;
    if (rc.desktopHome()) {
        // The home grid ignores "cols", "gap" and the box options and flows items of width 288.
        result = layoutFlow(views, 16, 16, 288, parent);
    } else {
        // Clamping before the cast keeps large values from overflowing int and guarantees
        // layoutCells a divisor of at least 1.
        const int cols = int(std::clamp<qint64>(rc.integer(node, "cols", 4), 1, 12));
        // Read as insets to allow two values: the left one separates columns, the top one rows.
        const QMarginsF gap = rc.insets(node, "gap", QMarginsF(8, 8, 8, 8));
        SduiBoxStyle style;
        style.background = rc.color(node, "bg", rc.palette().paper);
        // The border goes with the default ground. A "bg" that is given but yields no colour
        // counts as not given.
        if (!rc.has(node, "bg") || !rc.color(node, "bg"))
            style.border = rc.palette().line;
        style.padding = rc.insets(node, "padding", QMarginsF(8, 12, 8, 12));
        style.radius = rc.number(node, "radius", 14);
        result = sduiDecorate(layoutCells(views, cols, gap.left(), gap.top(), nullptr), style, parent);
    }
    delete holder;
    result->setObjectName(u"sdui-grid"_s);
    return result;
}

QWidget* sduiList(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    QBoxLayout* layout = nullptr;
    QWidget* inner = sduiHolder(nullptr, QBoxLayout::TopToBottom, &layout);
    const auto views = sduiBuildChildren(inner, node.c, rc, false);
    const bool divider = rc.flag(node, "divider", true);
    for (qsizetype i = 0; i < views.size(); ++i) {
        // Rules go between items, so five items have four. Each is indented by 14 on its leading
        // side and reaches the trailing edge.
        if (i > 0 && divider)
            layout->addWidget(sduiRule(rc.palette().line, 14, 0, inner));
        layout->addWidget(views.at(i));
    }
    SduiBoxStyle style;
    // Read without a fallback to tell whether the node sets its own ground; if it does, both the
    // border and the card shadow are left out.
    const auto bg = rc.color(node, "bg");
    style.background = bg.value_or(rc.palette().paper);
    if (!bg) {
        style.border = rc.palette().line;
        style.shadows = sduiCardShadow(rc.palette());
    }
    style.radius = rc.number(node, "radius", 14);
    QWidget* boxed = sduiDecorate(inner, style, parent);
    boxed->setObjectName(u"sdui-list"_s);
    return boxed;
}

QWidget* sduiFields(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    auto* holder = new QWidget;
    const auto views = sduiBuildChildren(holder, node.c, rc, false);
    const int cols = int(std::clamp<qint64>(rc.integer(node, "cols", 1), 1, 4));
    // A single column needs no grid. In both forms the views touch, as no gap is set.
    QWidget* content = cols == 1 ? sduiStacked(views, nullptr) : layoutCells(views, cols, 0, 0, nullptr);
    delete holder;
    SduiBoxStyle style;
    const auto bg = rc.color(node, "bg");
    style.background = bg.value_or(rc.palette().paper);
    if (!bg) {
        style.border = rc.palette().line;
        style.shadows = sduiCardShadow(rc.palette());
    }
    style.padding = rc.insets(node, "padding", QMarginsF(14, 4, 14, 4));
    style.radius = rc.number(node, "radius", 14);
    QWidget* boxed = sduiDecorate(content, style, parent);
    boxed->setObjectName(u"sdui-fields"_s);
    return boxed;
}

QWidget* sduiDivider(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const qreal inset = rc.number(node, "inset", 0);
    // The inset applies on both sides. The line colour is named twice because rc.color may come
    // back without a value even with a fallback.
    return sduiRule(rc.color(node, "color", rc.palette().line).value_or(rc.palette().line), inset, inset, parent);
}

QWidget* sduiIconTile(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const qreal size = rc.number(node, "size", 42);
    // The default radius follows the size: 42 gives 15.12.
    auto* badge = sduiIconBadge(rc.value(node, "icon"), rc.palette(), rc.number(node, "radius", size * 0.36), size, parent);
    return badge;
}

QWidget* sduiSpacer(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const qreal size = std::max<qreal>(0, rc.number(node, "size", 8));
    auto* blank = new QWidget(parent);
    // Square, so the same node makes room in a row as well as in a column. A size of 7.5 rounds to
    // 8.
    blank->setFixedSize(int(std::lround(size)), int(std::lround(size)));
    blank->setObjectName(u"sdui-spacer"_s);
    return blank;
}

QWidget* sduiEmpty(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const SduiPalette& palette = rc.palette();
    QString icon = rc.text(node, "icon");
    // Also covers a node that names no icon, provided the empty text is not a known icon.
    if (!sduiIsKnownIcon(icon))
        icon = u"inbox"_s;
    QBoxLayout* layout = nullptr;
    QWidget* box = sduiHolder(parent, QBoxLayout::TopToBottom, &layout);
    // Replaces the zero margins from sduiHolder with 36 above and below.
    layout->setContentsMargins(0, 36, 0, 36);
    auto* mark = new SduiPaintedView(QSizeF(32, 32), [icon, hint = palette.hint](QPainter& p, const QRectF& r) {
        paintSduiIcon(p, r, hint, icon);
    }, box);
    layout->addWidget(mark, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    SduiTextSpec spec { palette.subtle, 13 };
    spec.align = Qt::AlignHCenter;
    layout->addWidget(sduiTextOf(rc.text(node, "text", u"暂无内容"_s), spec, box));
    box->setObjectName(u"sdui-empty"_s);
    return box;
}

} // namespace pelican
