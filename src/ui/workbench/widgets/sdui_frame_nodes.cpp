/*
 * Builds the widgets that frame a page from its nodes: the header, the sticky bottom bar, the
 * segmented control, the tabs and the collapsible section. Each builder reads the node's
 * attributes through the render context and builds the child widgets under a parentless scratch
 * holder. The children then move into the real layout before the holder is deleted. Tabs and
 * collapse keep the user's choice in a small shared state kept by the host under the node's slot,
 * and they build their content only when it is shown. Bars, segments and tabs with nothing to show
 * come out as `sduiNothing`.
 */
#include "core/json_object.h"
#include "core/spawn.h"
#include "protocol/workbench/sdui_values.h"
#include "state/workbench/sdui_actions.h"
#include "state/workbench/sdui_host.h"
#include "ui/kit/paint/backdrop_blur.h"
#include "ui/workbench/sdui_node_registry.h"
#include "ui/workbench/widgets/sdui_builders.h"
#include "ui/workbench/widgets/sdui_node_parts.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

/// A view that runs `action` on a click or Enter, with the hand pointer; no highlight.
class FramePressable : public QWidget {
public:
    explicit FramePressable(std::function<void()> action, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_action(std::move(action))
    {
        // Tests the member because `action` has been moved from by now. With an empty action the
        // widget keeps the default pointer and focus policy, so it is no stop for the Tab key.
        if (m_action) {
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::StrongFocus);
        }
    }
    void press()
    {
        if (m_action)
            m_action();
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Qt sends the release to the widget where the press began, even when the pointer has left
        // it. The `rect()` test therefore lets the user cancel a click by dragging off before
        // letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            press();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Space works like the two Enter keys. Without an action these keys go on to the base
        // class as any other key does, so a parent can still handle them.
        if (m_action && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
            press();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> m_action;
};

/// A copy of `node` without the attributes `keys`.
SduiNodePtr frameWithoutAttributes(const SduiNode& node, std::initializer_list<const char*> keys)
{
    // Works on its own copy of the attributes, so the page's node keeps its keys for the next
    // build.
    Json attributes = *node.a;
    for (const char* key : keys)
        attributes.erase(key);
    // A shallow copy: the child nodes are shared with the source, and just the attribute object is
    // replaced.
    auto copy = std::make_shared<SduiNode>(node);
    copy->a = SduiJson(std::move(attributes));
    return copy;
}

// The chosen tab. It is empty until the first `SduiTabsView` over it fills it from the node; from
// then on the user's choice counts.
struct FrameTabsState {
    std::optional<int> selected;
};

// Whether the section is open. It is empty until the first `SduiCollapseView` over it fills it
// from the node.
struct FrameCollapseState {
    std::optional<bool> open;
};

// Gets the view state that belongs to the context's slot from the host, so a view rebuilt at the
// same slot can carry on with it. Without a host the state is a fresh one and lasts no longer than
// the view that holds it.
template <typename T>
std::shared_ptr<T> frameStateAt(const SduiRenderContext& rc)
{
    if (SduiHost* host = rc.host())
        return host->viewStates().obtain<T>(rc.slot(), [] { return std::make_shared<T>(); });
    return std::make_shared<T>();
}

/// `_SduiTabs`: the title strip and the page of the chosen tab, built when it is shown.
class SduiTabsView final : public QWidget {
public:
    using Page = std::function<QWidget*(QWidget*)>;
    // `titles` and `pages` run in parallel, one page maker per title, and must not be empty:
    // `std::clamp` with an upper bound of -1 is undefined. `sduiTabs` returns early in that case.
    SduiTabsView(QStringList titles, std::vector<Page> pages, int given, const SduiPalette& palette,
        std::shared_ptr<FrameTabsState> state, QWidget* parent)
        : QWidget(parent)
        , m_titles(std::move(titles))
        , m_pages(std::move(pages))
        , m_palette(palette)
        , m_state(std::move(state))
    {
        setObjectName(u"sdui-tabs"_s);
        // Just an unset state takes the node's value, so a rebuild does not throw away the tab the
        // user chose. With 3 titles a given 7 becomes 2.
        if (!m_state->selected)
            m_state->selected = std::clamp(given, 0, int(m_titles.size()) - 1);
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(0);
        m_strip = new QWidget(this);
        auto* row = new QHBoxLayout(m_strip);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        for (int i = 0; i < m_titles.size(); ++i) {
            auto* title = new FramePressable([this, i] { select(i); }, m_strip);
            title->setObjectName(u"sdui-tab-title-%1"_s.arg(i));
            title->setAccessibleName(m_titles.at(i));
            auto* l = new QVBoxLayout(title);
            l->setContentsMargins(0, 6, 0, 6);
            l->addWidget(sduiTextOf(m_titles.at(i), { palette.muted, 14, 400, 1.35 }, title));
            row->addWidget(title);
            row->addSpacing(12);
            m_titleViews.push_back(title);
        }
        row->addStretch(1);
        m_layout->addWidget(m_strip);
        m_layout->addSpacing(8);
        // Comes last because it restyles the finished titles and appends the page below the strip.
        showSelected();
    }
    // Clamps on each read, as a rebuild may bring fewer tabs than the stored index expects. A
    // stored 4 with 3 tabs reads as 2, while the state keeps 4 and fits again once there are five
    // tabs.
    int selected() const { return std::clamp(m_state->selected.value_or(0), 0, int(m_titles.size()) - 1); }
    // Stores the choice in the shared state first, since `showSelected` reads it back from there.
    // Choosing the tab already shown builds its page anew.
    void select(int index)
    {
        m_state->selected = index;
        showSelected();
    }
    QWidget* page() const { return m_page; }

private:
    void showSelected()
    {
        const int chosen = selected();
        for (int i = 0; i < int(m_titleViews.size()); ++i) {
            // Relies on each title view holding a text view, which the constructor puts there; the
            // result is used without a null test.
            auto* text = m_titleViews[size_t(i)]->findChild<SduiTextView*>();
            const bool on = i == chosen;
            text->setSpec(SduiTextSpec { on ? m_palette.primary : m_palette.muted, 14, on ? 600 : 400, 1.35 });
            m_titleViews[size_t(i)]->setProperty("sduiSelected", on);
        }
        // The old page is freed when control returns to the event loop, so code of that page still
        // on the call stack can finish. Its destruction also takes it out of the layout.
        if (m_page)
            m_page->deleteLater();
        // `chosen` is already clamped to the titles, and as there are as many pages as titles it
        // is a valid index here too.
        m_page = m_pages[size_t(chosen)](this);
        m_page->setObjectName(u"sdui-tab-page"_s);
        m_layout->addWidget(m_page);
    }

    QStringList m_titles;
    std::vector<Page> m_pages;
    SduiPalette m_palette;
    std::shared_ptr<FrameTabsState> m_state;
    QVBoxLayout* m_layout;
    QWidget* m_strip;
    std::vector<QWidget*> m_titleViews;
    QPointer<QWidget> m_page;
};

/// `_SduiCollapse`: the header line toggles the section; the children are built while open.
class SduiCollapseView final : public SduiBox {
public:
    using Body = std::function<QWidget*(QWidget*)>;
    SduiCollapseView(const QString& title, bool initiallyOpen, const SduiPalette& palette, Body body,
        std::shared_ptr<FrameCollapseState> state, QWidget* parent)
        : SduiBox(SduiBoxStyle { palette.paper, palette.line, QMarginsF(16, 14, 16, 14), 22, {}, {}, false }, parent)
        , m_body(std::move(body))
        , m_state(std::move(state))
        , m_hint(palette.hint)
    {
        setObjectName(u"sdui-collapse"_s);
        // The node's `open` counts just for a state that is still unset; later builds follow what
        // the user toggled.
        if (!m_state->open)
            m_state->open = initiallyOpen;
        auto* inner = new QWidget;
        m_layout = new QVBoxLayout(inner);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(0);
        m_header = new FramePressable([this] { toggle(); }, inner);
        m_header->setObjectName(u"sdui-collapse-header"_s);
        m_header->setAccessibleName(title);
        auto* row = new QHBoxLayout(m_header);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(sduiTextOf(title, { palette.ink, 13.5, 700, 1.35 }, m_header), 1);
        // Starts without a painter; `apply` sets one that fits the open state.
        m_arrow = new SduiPaintedView(QSizeF(18, 18), {}, m_header);
        row->addWidget(m_arrow);
        m_layout->addWidget(m_header);
        setContent(inner);
        // Needs the header, the arrow and the layout in place, so it ends the constructor.
        apply();
    }
    bool isOpen() const { return m_state->open.value_or(false); }
    void toggle()
    {
        m_state->open = !isOpen();
        apply();
    }

private:
    // Brings the view in line with the state: swaps the arrow, drops the old body and, when open,
    // builds a new one. Closing thus destroys the children, and what they must remember has to
    // live outside their widgets.
    void apply()
    {
        const bool open = isOpen();
        // The painter holds `open` and the colour by value, so each change of state has to install
        // a new one.
        m_arrow->setPaint([open, hint = m_hint](QPainter& p, const QRectF& r) {
            paintSduiIcon(p, r, hint, open ? u"expand_less"_s : u"expand_more"_s);
        });
        m_header->setProperty("sduiOpen", open);
        if (m_bodyView) {
            // Deletion waits for the event loop, but a hidden widget takes no room in a layout, so
            // hiding closes the gap at once.
            m_bodyView->hide();
            m_bodyView->deleteLater();
            m_bodyView = nullptr;
        }
        if (open) {
            m_bodyView = m_body(nullptr);
            m_bodyView->setObjectName(u"sdui-collapse-body"_s);
            QWidget* holder = m_bodyView;
            // The 10 pixels above the body are part of the body itself, so a closed section has no
            // empty strip under its header.
            holder->setContentsMargins(0, 10, 0, 0);
            m_layout->addWidget(holder);
        }
        updateGeometry();
    }

    Body m_body;
    std::shared_ptr<FrameCollapseState> m_state;
    QColor m_hint;
    QVBoxLayout* m_layout = nullptr;
    FramePressable* m_header = nullptr;
    SduiPaintedView* m_arrow = nullptr;
    QPointer<QWidget> m_bodyView;
};

/// One item of the segmented control.
struct FrameSegment {
    QString label;
    // Shown after the label when above 0; zero and negative counts are left out.
    qint64 count = 0;
    // The node's own mark. `sduiSegmented` ignores it while a segment leads to the host's pending
    // page.
    bool on = false;
    std::optional<SduiTap> tap;
};

} // namespace

// The object name `sduiSegmented` gives a selected segment: the label "All" gives
// "sdui-segment-on:All". Unselected segments share the plain name "sdui-segment".
QString sduiSegmentOnKey(const QString& label) { return u"sdui-segment-on:"_s + label; }

// The back button appears just when `onBack` is set, and the node's children become the actions
// after the title. The "large" size aligns everything to the bottom and allows a subtitle; any
// other size gives the plain, vertically centred row.
QWidget* sduiHeader(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc, const QString& fallbackTitle,
    std::function<void()> onBack)
{
    const SduiPalette& palette = rc.palette();
    const bool large = rc.optionalText(node, "size").value_or(u"plain"_s) == u"large"_s;
    const QString title = rc.optionalText(node, "title").value_or(fallbackTitle);
    // A subtitle on a plain header is dropped here, so the code below can take its presence to
    // mean the large form.
    const auto subtitle = large ? rc.optionalText(node, "subtitle") : std::nullopt;
    QBoxLayout* row = nullptr;
    QWidget* box = sduiHolder(parent, QBoxLayout::LeftToRight, &row);
    box->setObjectName(u"sdui-header"_s);
    if (onBack) {
        const bool close = rc.flag(node, "close", false);
        auto* back = new FramePressable(onBack, box);
        back->setObjectName(u"sdui-header-back"_s);
        back->setAccessibleName(close ? u"关闭"_s : u"返回"_s);
        back->setToolTip(back->accessibleName());
        const qreal size = close ? 21 : 19;
        auto* l = new QVBoxLayout(back);
        // The margins lie inside the pressable, so the space around the icon and the 12 pixels
        // before the title react to clicks as well.
        l->setContentsMargins(0, 6, 12, large ? 12 : 6);
        // Painting happens after this function has returned, so the painter copies the colour
        // instead of keeping the `palette` reference.
        l->addWidget(new SduiPaintedView(QSizeF(size, size), [close, ink = palette.ink](QPainter& p, const QRectF& r) {
            paintSduiIcon(p, r, ink, close ? u"close"_s : u"arrow_back"_s);
        }, back));
        row->addWidget(back, 0, large ? Qt::AlignBottom : Qt::AlignVCenter);
    }
    auto* holder = new QWidget;
    const auto actions = sduiBuildChildren(holder, node.c, rc, false);
    if (large) {
        box->setContentsMargins(20, subtitle ? 8 : 6, 20, subtitle ? 14 : 12);
        QBoxLayout* column = nullptr;
        QWidget* texts = sduiHolder(box, QBoxLayout::TopToBottom, &column);
        if (subtitle) {
            column->addWidget(sduiTextOf(*subtitle, { palette.subtle, 12, 400, 1.35 }, texts));
            column->addSpacing(2);
        }
        SduiTextSpec spec { palette.ink, subtitle ? 28.0 : 26.0, 700, 1.2 };
        spec.letterSpacing = subtitle ? -0.5 : -0.4;
        spec.maxLines = 1;
        auto* heading = sduiTextOf(title, spec, texts);
        heading->setObjectName(u"sdui-header-title"_s);
        column->addWidget(heading);
        row->addWidget(texts, 1, Qt::AlignBottom);
        for (QWidget* action : actions)
            row->addWidget(action, 0, Qt::AlignBottom);
    } else {
        box->setContentsMargins(20, 6, 20, 10);
        SduiTextSpec spec { palette.ink, 17, 500, 1.35 };
        spec.maxLines = 1;
        auto* heading = sduiTextOf(title, spec, box);
        heading->setObjectName(u"sdui-header-title"_s);
        row->addWidget(heading, 1, Qt::AlignVCenter);
        for (QWidget* action : actions) {
            row->addSpacing(10);
            row->addWidget(action, 0, Qt::AlignVCenter);
        }
    }
    // By now the actions belong to `box`, because adding a widget to a layout gives it the
    // layout's widget as parent. Deleted any earlier, the holder would take them along.
    delete holder;
    return box;
}

namespace {

/// The bottom bar: the content behind it shows through blurred (when the page names what lies
/// behind, see `setBlurBackdrop`), under the bar's nearly opaque ground.
class SduiStickyBar : public SduiBox {
public:
    static constexpr qreal kBlurSigma = 14;
    using SduiBox::SduiBox;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // The blur has to be drawn first so that the translucent ground of the box lies over
            // it. The inner block ends this painter before the base class paints, as a widget can
            // have just one active painter at a time.
            QPainter p(this);
            paintBlurredBackdrop(p, this, kBlurSigma);
        }
        SduiBox::paintEvent(event);
    }
};

} // namespace

// Lays the node's children out in one row. On desktop they keep their own width at the right end
// of a centred line; elsewhere they start at the left and may share out the full width by flex.
QWidget* sduiStickyBottom(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const SduiPalette& palette = rc.palette();
    // Without a host the bar takes the narrow layout.
    const bool desktop = rc.host() && rc.host()->desktopLayout();
    auto* holder = new QWidget;
    QList<QWidget*> views;
    // Strips `block` and `flex` from copies of the children, so none of them stretches into the
    // space that pushes the row to the right.
    if (desktop) {
        std::vector<SduiNodePtr> children;
        for (const auto& child : node.c) {
            if (child && (rc.has(*child, "block") || rc.has(*child, "flex")))
                children.push_back(frameWithoutAttributes(*child, { "block", "flex" }));
            else
                children.push_back(child);
        }
        views = sduiBuildChildren(holder, children, rc, false);
    } else {
        int index = 0;
        for (const auto& child : node.c) {
            // The index also advances for null children, so a slot names the child's position: the
            // third child under "p" is "p/2" whatever comes before it.
            const SduiRenderContext slot = rc.withSlot(rc.slot() + u'/' + QString::number(index++));
            const auto built = sduiExpandNode(holder, child, slot, true);
            // A `block` child with no flex, or with flex 0, counts as flex 1; a non-zero flex of
            // its own wins. One child may expand to several widgets, and each gets the mark.
            if (child && rc.flag(*child, "block", false) && (!rc.has(*child, "flex") || rc.integer(*child, "flex", 0) == 0)) {
                for (QWidget* v : built)
                    v->setProperty("sduiFlex", 1);
            }
            views.append(built);
        }
    }
    if (views.isEmpty()) {
        delete holder;
        return sduiNothing(parent);
    }
    const qreal gap = rc.number(node, "gap", 10);
    QBoxLayout* row = nullptr;
    QWidget* line = sduiHolder(nullptr, QBoxLayout::LeftToRight, &row);
    line->setObjectName(u"sdui-sticky-line"_s);
    if (desktop)
        row->addStretch(1);
    sduiAddAll(row, views, gap, !desktop);
    bool anyFlex = false;
    for (QWidget* v : views)
        anyFlex = anyFlex || sduiFlexOf(v) > 0;
    // When nothing flexes, a stretch at the end takes the spare width and the views stay together
    // at the left.
    if (!desktop && !anyFlex)
        row->addStretch(1);
    if (desktop)
        line->setMaximumWidth(820);
    delete holder;
    SduiBoxStyle style;
    style.background = sduiAlpha(palette.bg, 0.92);
    style.padding = QMarginsF(desktop ? 32 : 16, 12, desktop ? 32 : 16, 12);
    auto* bar = new SduiStickyBar(style, parent);
    bar->setObjectName(u"sdui-sticky-bottom"_s);
    if (desktop) {
        QBoxLayout* centre = nullptr;
        QWidget* band = sduiHolder(nullptr, QBoxLayout::LeftToRight, &centre);
        // The line grows to its 820 and the rest of the bar is split around it.
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        centre->addStretch(1);
        // The weight of 1000 against 1 and 1 gives the line nearly all the width until its maximum
        // stops it. In a bar 1400 wide the padding leaves 1336; the line takes 820 and about 258
        // remain on either side.
        centre->addWidget(line, 1000);
        centre->addStretch(1);
        bar->setContent(band);
    } else {
        bar->setContent(line);
    }
    auto* rule = sduiRule(palette.line, 0, 0, bar);
    rule->setObjectName(u"sdui-sticky-rule"_s);
    // The rule is in no layout. It is made far wider than the bar and clipped by it, so it needs
    // no update when the bar is resized.
    rule->setGeometry(0, 0, 10000, 1);
    rule->raise();
    return bar;
}

QWidget* sduiSegmented(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const Json items = rc.list(node, "items");
    if (items.empty())
        return sduiNothing(parent);
    const SduiPalette& palette = rc.palette();
    std::vector<FrameSegment> segments;
    for (const Json& raw : items) {
        const Json& item = sduiAsMap(raw);
        segments.push_back({ sduiStringField(item, "label").value_or(QString()), sduiAsInt(sduiMember(item, "count"), 0),
            sduiTrueField(item, "on"), SduiTap::fromValue(sduiMember(item, "tap")) });
    }
    std::vector<bool> selected(segments.size(), false);
    bool pendingHit = false;
    // If a segment's tap opens the page the host has pending, that segment shows as selected
    // before the page itself has changed. The first match wins, and the `on` marks then count for
    // nothing.
    if (SduiHost* host = rc.host(); host && host->pendingPageId()) {
        for (size_t i = 0; i < segments.size(); ++i) {
            if (segments[i].tap && segments[i].tap->open == *host->pendingPageId()) {
                selected[i] = true;
                pendingHit = true;
                break;
            }
        }
    }
    // With no pending page among the segments the node's own marks apply, and these may select
    // several segments or none.
    if (!pendingHit) {
        for (size_t i = 0; i < segments.size(); ++i)
            selected[i] = segments[i].on;
    }
    SduiBoxStyle track;
    track.background = palette.paperDim;
    track.radius = 999;
    track.padding = QMarginsF(4, 4, 4, 4);
    auto* box = new SduiBox(track, parent);
    box->setObjectName(u"sdui-segmented"_s);
    QBoxLayout* row = nullptr;
    QWidget* line = sduiHolder(nullptr, QBoxLayout::LeftToRight, &row);
    for (size_t i = 0; i < segments.size(); ++i) {
        const FrameSegment& s = segments[i];
        const bool on = selected[i];
        std::function<void()> action;
        SduiBoxStyle pill;
        pill.padding = QMarginsF(4, 8, 4, 8);
        pill.radius = 999;
        if (on) {
            pill.background = palette.paper;
            pill.shadows = { SduiShadow { sduiAlpha(QColor::fromRgba(0xFF202020), 0.10), QPointF(0, 1), 4 } };
        }
        auto* item = new SduiBox(pill);
        QBoxLayout* content = nullptr;
        QWidget* texts = sduiHolder(nullptr, QBoxLayout::LeftToRight, &content);
        content->addStretch(1);
        SduiTextSpec label { on ? palette.ink : palette.subtle, 13, on ? 700 : 400, 1.35 };
        label.maxLines = 1;
        content->addWidget(sduiTextOf(s.label, label, texts), 0, Qt::AlignVCenter);
        if (s.count > 0) {
            SduiTextSpec count { on ? palette.primaryDeep : palette.subtle, 13, on ? 700 : 400, 1.2 };
            count.tabular = true;
            content->addWidget(sduiTextOf(u" "_s + QString::number(s.count), count, texts), 0, Qt::AlignVCenter);
        }
        content->addStretch(1);
        item->setContent(texts);
        item->setObjectName(on ? sduiSegmentOnKey(s.label) : u"sdui-segment"_s);
        item->setAccessibleName(s.label);
        QWidget* view = item;
        // A selected segment gets no tap handler, so a click on it does not open its page again.
        if (!on && s.tap) {
            const SduiTap tap = *s.tap;
            const QString labelText = s.label;
            // The handler outlives this function and its `segments`, so it holds copies of the tap
            // and the label. The host and the item may go away first; a `QPointer` then reads null
            // instead of dangling.
            QPointer<SduiHost> host = rc.hostPointer();
            QPointer<QWidget> self = item;
            view = sduiTappable(item, [tap, labelText, host, self] {
                spawn(sduiHandleTap(SduiViewContext(self.data()), host, tap, labelText));
            }, 999);
        }
        // The same stretch for each segment, so the free width is shared out evenly.
        row->addWidget(view, 1);
    }
    box->setContent(line);
    return box;
}

QWidget* sduiTabs(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    QStringList titles;
    std::vector<SduiTabsView::Page> pages;
    int index = 0;
    for (const auto& child : node.c) {
        // Counted before null children are skipped, so a slot follows the child's position while
        // default titles follow the number of tabs so far. If the first child is null, an untitled
        // tab after it has a slot ending in "/1" but is called "标签1".
        const int position = index++;
        if (!child)
            continue;
        const SduiRenderContext slot = rc.withSlot(rc.slot() + u'/' + QString::number(position));
        if (child->w == u"tab"_s) {
            titles.append(rc.has(*child, "title") && !rc.value(*child, "title").is_null() ? rc.text(*child, "title")
                                                                                          : u"标签%1"_s.arg(titles.size() + 1));
            // Runs when the tab is shown, long after this function has returned, so it keeps the
            // child and the slot by value. The stacked view is made before `scratch` is destroyed,
            // and the children have moved into it by then.
            pages.push_back([child, slot](QWidget* holder) {
                QWidget scratch;
                return sduiStacked(sduiBuildChildren(&scratch, child->c, slot, false), holder);
            });
            continue;
        }
        // A child that is not a "tab" becomes a page of its own under a default title, unless it
        // has no instances; then it would be an empty tab and is left out.
        if (sduiNodeInstances(*child, slot).empty())
            continue;
        titles.append(u"标签%1"_s.arg(titles.size() + 1));
        pages.push_back([child, slot](QWidget* holder) {
            QWidget scratch;
            return sduiStacked(sduiExpandNode(&scratch, child, slot, false), holder);
        });
    }
    if (titles.isEmpty())
        return sduiNothing(parent);
    // Narrowing to a million either way keeps the cast to `int` from overflowing; the view then
    // clamps to the real tabs. A `selected` of 5000000000 becomes 1000000 and, with 3 tabs, index
    // 2.
    return new SduiTabsView(titles, std::move(pages), int(std::clamp<qint64>(rc.integer(node, "selected", 0), -1000000, 1000000)),
        rc.palette(), frameStateAt<FrameTabsState>(rc), parent);
}

// Shows a tab node by itself as a plain stack of its children, without reading its title.
QWidget* sduiTab(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    auto* holder = new QWidget;
    QWidget* view = sduiStacked(sduiBuildChildren(holder, node.c, rc, false), parent);
    delete holder;
    view->setObjectName(u"sdui-tab"_s);
    return view;
}

QWidget* sduiCollapse(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    // The body maker runs again at each opening, when the references passed in may be gone, so it
    // owns copies of the node and the context.
    const SduiNode copy = node;
    const SduiRenderContext context = rc;
    return new SduiCollapseView(rc.text(node, "title"), rc.flag(node, "open", false), rc.palette(),
        [copy, context](QWidget* holder) {
            auto* scratch = new QWidget;
            QWidget* body = sduiStacked(sduiBuildChildren(scratch, copy.c, context, false), holder);
            delete scratch;
            return body;
        },
        frameStateAt<FrameCollapseState>(rc), parent);
}

} // namespace pelican
