/*
 * Shows a model as a list that grows upwards from the bottom and keeps widgets only for the rows
 * near the viewport. Item 0 is the lowest, and m_offset is the distance scrolled up from the
 * bottom end. Model signals edit m_heights, m_widgets and m_stale, which share the model's row as
 * index, and then call relayout(), which builds, measures, drops and places widgets. Heights begin
 * as estimates and are corrected by applyHeight(). Whoever changes a height must set
 * m_prefixDirty, as positions come from the cached sums in m_prefix.
 */
#include "ui/room/room_timeline_view.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

namespace pelican {

RoomTimelineView::RoomTimelineView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(24);
    viewport()->setAutoFillBackground(false);
}

RoomTimelineView::~RoomTimelineView() = default;

void RoomTimelineView::setModel(QAbstractItemModel* model, ItemKey key, ItemBuilder builder)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    m_key = std::move(key);
    m_builder = std::move(builder);
    if (model) {
        connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { onInserted(first, last); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { onRemoved(first, last); });
        // Moves and layout changes are treated as a reset: the widgets are rebuilt and the heights
        // return to estimates. The offset stays and is only clamped.
        connect(model, &QAbstractItemModel::rowsMoved, this, [this] { onReset(); });
        connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& tl, const QModelIndex& br) { onChanged(tl.row(), br.row()); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { onReset(); });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { onReset(); });
    }
    onReset();
}

void RoomTimelineView::setPadding(int top, int bottom, int sides)
{
    if (top == m_topPad && bottom == m_bottomPad && sides == m_sidePad)
        return;
    m_topPad = top;
    m_bottomPad = bottom;
    m_sidePad = sides;
    relayout();
}

void RoomTimelineView::ensurePrefix() const
{
    // m_prefix[i] is the summed height of the items below item i: heights 40, 60, 30 give 0, 40,
    // 100, 130. The size test covers the first use, the flag covers changed heights.
    if (!m_prefixDirty && m_prefix.size() == m_heights.size() + 1)
        return;
    m_prefix.assign(m_heights.size() + 1, 0);
    for (std::size_t i = 0; i < m_heights.size(); ++i)
        m_prefix[i + 1] = m_prefix[i] + m_heights[i];
    m_prefixDirty = false;
}

qreal RoomTimelineView::bottomOf(int item) const
{
    ensurePrefix();
    return m_bottomPad + m_prefix[std::size_t(item)];
}

qreal RoomTimelineView::viewportHeight() const { return viewport()->height(); }

qreal RoomTimelineView::maxExtent() const
{
    ensurePrefix();
    const qreal content = m_topPad + m_bottomPad + m_prefix.back();
    // Content shorter than the viewport gives 0, which keeps it resting at the bottom.
    return std::max<qreal>(0, content - viewportHeight());
}

void RoomTimelineView::jumpTo(qreal offset)
{
    m_offset = std::clamp<qreal>(offset, 0, maxExtent());
    relayout();
    // Sent from here because scrollContentsBy() stays silent while relayout() sets the scroll bar.
    // The value may differ from the request after clamping and measuring.
    Q_EMIT scrolled(m_offset);
}

qreal RoomTimelineView::offsetFor(int item, qreal fraction) const
{
    if (item < 0 || item >= itemCount())
        return m_offset;
    // Fraction 0 puts the item at the bottom of the viewport, 1 at the top. With its bottom at
    // 1000, height 100, viewport 500 and fraction 0.5 the result is 1000 - 200 = 800, which
    // centres it. The result is not clamped; jumpTo() does that.
    return bottomOf(item) - fraction * (viewportHeight() - m_heights[std::size_t(item)]);
}

QWidget* RoomTimelineView::itemWidget(int item) const
{
    return item >= 0 && item < int(m_widgets.size()) ? m_widgets[std::size_t(item)].data() : nullptr;
}

QWidget* RoomTimelineView::widgetOfKey(const QString& key) const
{
    if (!m_key)
        return nullptr;
    for (int i = 0; i < int(m_widgets.size()); ++i) {
        if (m_widgets[std::size_t(i)] && m_key(i) == key)
            return m_widgets[std::size_t(i)];
    }
    return nullptr;
}

std::vector<int> RoomTimelineView::builtItems() const
{
    std::vector<int> out;
    for (int i = 0; i < int(m_widgets.size()); ++i) {
        if (m_widgets[std::size_t(i)])
            out.push_back(i);
    }
    return out;
}

int RoomTimelineView::takeLayoutCount()
{
    return std::exchange(m_layoutCount, 0);
}

void RoomTimelineView::refreshItem(int item)
{
    onChanged(item, item);
}

void RoomTimelineView::onInserted(int first, int last)
{
    const int n = last - first + 1;
    m_heights.insert(m_heights.begin() + first, std::size_t(n), kEstimatedItemHeight);
    m_widgets.insert(m_widgets.begin() + first, std::size_t(n), QPointer<QWidget>());
    m_stale.insert(m_stale.begin() + first, std::size_t(n), 0);
    m_prefixDirty = true;
    relayout();
}

void RoomTimelineView::onRemoved(int first, int last)
{
    // Widgets go before their slots: erasing a slot alone would leave the widget as a visible
    // child of the viewport.
    for (int i = first; i <= last && i < int(m_widgets.size()); ++i)
        dropWidget(i);
    const auto end = std::min<std::size_t>(std::size_t(last + 1), m_heights.size());
    m_heights.erase(m_heights.begin() + first, m_heights.begin() + end);
    m_widgets.erase(m_widgets.begin() + first, m_widgets.begin() + end);
    m_stale.erase(m_stale.begin() + first, m_stale.begin() + end);
    m_prefixDirty = true;
    relayout();
}

void RoomTimelineView::onChanged(int first, int last)
{
    // Only marks the rows. Those in range are rebuilt by relayout(), and the old height counts
    // until then.
    for (int i = std::max(0, first); i <= last && i < int(m_stale.size()); ++i)
        m_stale[std::size_t(i)] = 1;
    relayout();
}

void RoomTimelineView::onReset()
{
    for (int i = 0; i < int(m_widgets.size()); ++i)
        dropWidget(i);
    const int n = m_model ? m_model->rowCount() : 0;
    m_heights.assign(std::size_t(n), kEstimatedItemHeight);
    m_widgets.assign(std::size_t(n), QPointer<QWidget>());
    m_stale.assign(std::size_t(n), 0);
    m_prefixDirty = true;
    relayout();
}

void RoomTimelineView::dropWidget(int item)
{
    if (auto* w = m_widgets[std::size_t(item)].data()) {
        // Deletion waits for the event loop, since the change may have been triggered from inside
        // this very widget; hiding takes it off the screen at once.
        w->hide();
        w->deleteLater();
    }
    m_widgets[std::size_t(item)] = nullptr;
}

int RoomTimelineView::widthForItems() const
{
    return std::max(1, viewport()->width() - 2 * m_sidePad);
}

int RoomTimelineView::measure(QWidget* widget) const
{
    const int width = widthForItems();
    const int h = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    return std::max(0, h);
}

bool RoomTimelineView::applyHeight(int item, int height)
{
    const int old = m_heights[std::size_t(item)];
    if (old == height)
        return false;
    // An item below what is on screen pushes the screen's content: follow it.
    const bool below = bottomOf(item) + old <= m_offset;
    m_heights[std::size_t(item)] = height;
    m_prefixDirty = true;
    // With the offset at 500, an item spanning 300 to 400 that grows to 140 moves the offset to
    // 540, so the visible rows stay where they are. An item reaching into the viewport leaves the
    // offset alone.
    if (below)
        m_offset += height - old;
    return true;
}

bool RoomTimelineView::remeasureBuilt()
{
    bool moved = false;
    for (int i = 0; i < int(m_widgets.size()); ++i) {
        // applyHeight() stands first in the condition, so that an earlier change cannot
        // short-circuit the measuring of later items.
        if (auto* w = m_widgets[std::size_t(i)].data())
            moved = applyHeight(i, measure(w)) || moved;
    }
    return moved;
}

void RoomTimelineView::beginBatch() { ++m_batch; }

void RoomTimelineView::endBatch()
{
    // Batches nest: only the outermost end runs a layout, and only if one was requested meanwhile.
    // A surplus call does nothing.
    if (m_batch > 0 && --m_batch == 0 && m_layoutPending)
        relayout();
}

void RoomTimelineView::relayout()
{
    if (m_batch > 0) {
        m_layoutPending = true;
        return;
    }
    m_layoutPending = false;
    // Building or placing a widget can lead back here; the nested call returns without leaving a
    // request behind.
    if (m_inLayout)
        return;
    m_inLayout = true;
    const int width = widthForItems();
    if (width != m_measuredWidth) {
        // Heights at another width are only estimates now; built items measure again below.
        m_measuredWidth = width;
        remeasureBuilt();
    }
    const int count = itemCount();
    std::vector<char> keep(std::size_t(count), 0);
    // Building an item may change its height and so the range: settle in a few passes.
    for (int pass = 0; pass < 4; ++pass) {
        m_offset = std::clamp<qreal>(m_offset, 0, maxExtent());
        const qreal low = m_offset - kCacheExtent;
        const qreal high = m_offset + viewportHeight() + kCacheExtent;
        ensurePrefix();
        // The first item whose top lies above `low`.
        auto it = std::upper_bound(m_prefix.begin() + 1, m_prefix.end(), low - m_bottomPad);
        // m_prefix[i + 1] is the top of item i, hence the minus one. With sums 0, 40, 100, 130, no
        // padding and `low` at 50, the search finds 100 at index 2, so item 1 comes first. If
        // nothing is found the result equals the count and no row is built.
        int first = int(it - m_prefix.begin()) - 1;
        bool moved = false;
        // Cleared in each pass, so that the range of the last pass alone decides what is kept.
        std::fill(keep.begin(), keep.end(), 0);
        for (int i = std::max(0, first); i < count; ++i) {
            if (bottomOf(i) >= high)
                break;
            keep[std::size_t(i)] = 1;
            auto& slot = m_widgets[std::size_t(i)];
            if (slot && !m_stale[std::size_t(i)])
                continue;
            if (slot)
                dropWidget(i);
            m_stale[std::size_t(i)] = 0;
            QWidget* w = m_builder ? m_builder(i) : nullptr;
            if (!w)
                continue;
            // Parented before measuring; setParent() also hides the widget, which is why it is
            // shown only after it has its geometry.
            w->setParent(viewport());
            slot = w;
            ++m_layoutCount;
            moved = applyHeight(i, measure(w)) || moved;
        }
        if (!moved)
            break;
    }
    // Dropping waits until the range has settled, so an item that leaves it in one pass and
    // returns in the next is not built twice.
    for (int i = 0; i < count; ++i) {
        if (!keep[std::size_t(i)] && m_widgets[std::size_t(i)])
            dropWidget(i);
    }
    const qreal vh = viewportHeight();
    for (int i = 0; i < count; ++i) {
        QWidget* w = m_widgets[std::size_t(i)];
        if (!w)
            continue;
        const int h = m_heights[std::size_t(i)];
        // Turns the upward distance into a y coordinate: viewport 500, bottom 300, height 100 and
        // offset 250 give 500 - 150 = 350.
        const qreal top = vh - (bottomOf(i) + h - m_offset);
        w->setGeometry(m_sidePad, qRound(top), width, h);
        if (!w->isVisible())
            w->show();
    }
    syncScrollBar();
    m_inLayout = false;
}

void RoomTimelineView::syncScrollBar()
{
    // Setting range or value can call scrollContentsBy(), which would write the rounded bar value
    // back to m_offset and emit scrolled().
    m_syncing = true;
    auto* bar = verticalScrollBar();
    const int max = qRound(maxExtent());
    bar->setRange(0, max);
    bar->setPageStep(std::max(1, int(viewportHeight())));
    // The bar counts from the top, the offset from the bottom: with a maximum of 800, offset 0 is
    // bar value 800.
    bar->setValue(max - qRound(m_offset));
    m_syncing = false;
}

void RoomTimelineView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void RoomTimelineView::scrollContentsBy(int, int)
{
    if (m_syncing)
        return;
    auto* bar = verticalScrollBar();
    // Reads the bar's absolute position instead of the deltas, and leaves moving the widgets to
    // relayout().
    m_offset = bar->maximum() - bar->value();
    relayout();
    Q_EMIT scrolled(m_offset);
}

bool RoomTimelineView::viewportEvent(QEvent* event)
{
    // A child's updateGeometry() posts this event to the viewport. Laying out only when a height
    // really changed keeps unrelated requests cheap.
    if (event->type() == QEvent::LayoutRequest) {
        // A built item's content changed its size (an image arrived, a card expanded).
        if (remeasureBuilt())
            relayout();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace pelican
