#include "ui/kit/lists/virtual_widget_list.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <utility>

namespace pelican {

VirtualWidgetList::VirtualWidgetList(Origin origin, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_origin(origin)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(24);
    viewport()->setAutoFillBackground(false);
}

VirtualWidgetList::~VirtualWidgetList() = default;

void VirtualWidgetList::setModel(QAbstractItemModel* model, ItemBuilder builder, ItemGap gap)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    m_builder = std::move(builder);
    m_gap = std::move(gap);
    if (model) {
        connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { onInserted(first, last); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { onRemoved(first, last); });
        connect(model, &QAbstractItemModel::rowsMoved, this, [this] { onReset(); });
        connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& tl, const QModelIndex& br) { onChanged(tl.row(), br.row()); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { onReset(); });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { onReset(); });
    }
    onReset();
}

void VirtualWidgetList::setPadding(int top, int bottom, int left, int right)
{
    if (top == m_topPad && bottom == m_bottomPad && left == m_leftPad && right == m_rightPad)
        return;
    m_topPad = top;
    m_bottomPad = bottom;
    m_leftPad = left;
    m_rightPad = right;
    relayout();
}

int VirtualWidgetList::gapBefore(int item) const
{
    return m_gap ? std::max(0, m_gap(item)) : 0;
}

void VirtualWidgetList::ensurePrefix() const
{
    if (!m_prefixDirty && m_prefix.size() == m_heights.size() + 1)
        return;
    m_prefix.assign(m_heights.size() + 1, 0);
    m_prefixBias = 0;
    for (std::size_t i = 0; i < m_heights.size(); ++i)
        m_prefix[i + 1] = m_prefix[i] + gapBefore(int(i)) + m_heights[i];
    m_prefixDirty = false;
}

void VirtualWidgetList::shiftPrefix(std::size_t from, qreal delta) const
{
    if (delta == 0 || from >= m_prefix.size())
        return;
    if (m_prefix.size() - from <= from) {
        for (std::size_t i = from; i < m_prefix.size(); ++i)
            m_prefix[i] += delta;
        return;
    }
    // Fewer starts lie before: those move back and the bias carries the rest forward.
    for (std::size_t i = 0; i < from; ++i)
        m_prefix[i] -= delta;
    m_prefixBias += delta;
}

bool VirtualWidgetList::prefixCurrent() const { return !m_prefixDirty && m_prefix.size() == m_heights.size() + 1; }

void VirtualWidgetList::resettlePrefix(std::size_t first, std::size_t settle)
{
    // The starts up to `first` hold and those past `settle` move by one amount: a bottom-anchored
    // list takes its newest item at 0, and summing every item again made each one cost the list's length.
    const qreal old = m_prefix[settle];
    for (std::size_t i = first; i < settle; ++i)
        m_prefix[i + 1] = m_prefix[i] + gapBefore(int(i)) + m_heights[i];
    shiftPrefix(settle + 1, m_prefix[settle] - old);
}

qreal VirtualWidgetList::startOf(int item) const
{
    ensurePrefix();
    return (m_origin == Origin::Top ? m_topPad : m_bottomPad) + m_prefix[std::size_t(item)] + m_prefixBias;
}

qreal VirtualWidgetList::viewportHeight() const { return viewport()->height(); }

qreal VirtualWidgetList::maxExtent() const
{
    ensurePrefix();
    return std::max<qreal>(0, m_topPad + m_bottomPad + m_prefix.back() + m_prefixBias - viewportHeight());
}

void VirtualWidgetList::jumpTo(qreal offset)
{
    m_offset = std::clamp<qreal>(offset, 0, maxExtent());
    relayout();
    Q_EMIT scrolled(m_offset);
}

qreal VirtualWidgetList::offsetFor(int item, qreal fraction) const
{
    if (item < 0 || item >= itemCount())
        return m_offset;
    const int h = m_heights[std::size_t(item)];
    return startOf(item) + gapBefore(item) - fraction * (viewportHeight() - h);
}

QStringList VirtualWidgetList::allItemTexts() const
{
    QStringList out;
    if (!m_itemTexts)
        return out;
    const int n = itemCount();
    for (int k = 0; k < n; ++k) {
        // Item 0 is at the bottom of a list that grows from there.
        const int item = m_origin == Origin::Top ? k : n - 1 - k;
        for (const QString& text : m_itemTexts(item)) {
            if (!text.isEmpty())
                out.append(text);
        }
    }
    return out;
}

QWidget* VirtualWidgetList::itemWidget(int item) const
{
    return item >= 0 && item < int(m_widgets.size()) ? m_widgets[std::size_t(item)].data() : nullptr;
}

std::vector<int> VirtualWidgetList::builtItems() const
{
    // Only the band around the screen has widgets: after a layout it is known, so a long list
    // is not walked.
    const int count = int(m_widgets.size());
    const int from = m_bandKnown ? std::clamp(m_bandFrom, 0, count) : 0;
    const int to = m_bandKnown ? std::clamp(m_bandTo, from, count) : count;
    std::vector<int> out;
    for (int i = from; i < to; ++i) {
        if (m_widgets[std::size_t(i)])
            out.push_back(i);
    }
    return out;
}

int VirtualWidgetList::takeBuildCount()
{
    return std::exchange(m_buildCount, 0);
}

void VirtualWidgetList::onInserted(int first, int last)
{
    const auto n = std::size_t(last - first + 1);
    // Items that arrive between the origin and the screen push it: what is read stays put.
    const qreal at = first < itemCount() ? startOf(first) : startOf(itemCount());
    // The band follows its items.
    if (first <= m_bandFrom)
        m_bandFrom += int(n);
    if (first < m_bandTo)
        m_bandTo += int(n);
    const bool prefixHeld = prefixCurrent();
    m_heights.insert(m_heights.begin() + first, n, m_estimate);
    m_widgets.insert(m_widgets.begin() + first, n, QPointer<QWidget>());
    m_stale.insert(m_stale.begin() + first, n, 0);
    if (prefixHeld) {
        m_prefix.insert(m_prefix.begin() + first + 1, n, 0);
        resettlePrefix(std::size_t(first), std::min(m_heights.size(), std::size_t(first) + n + kGapReach));
    } else {
        m_prefixDirty = true;
    }
    if (!m_keepOffsetOnInsertion && at < m_offset)
        m_offset += startOf(last + 1) - startOf(first);
    relayout();
}

void VirtualWidgetList::onRemoved(int first, int last)
{
    const auto end = std::min<std::size_t>(std::size_t(last + 1), m_heights.size());
    if (!m_keepOffsetOnInsertion && startOf(int(end)) <= m_offset)
        m_offset -= startOf(int(end)) - startOf(first);
    for (std::size_t i = std::size_t(first); i < end; ++i)
        dropWidget(int(i));
    const int removed = int(end) - first;
    if (m_bandFrom > first)
        m_bandFrom = std::max(first, m_bandFrom - removed);
    if (m_bandTo > first)
        m_bandTo = std::max(first, m_bandTo - removed);
    const bool prefixHeld = prefixCurrent();
    m_heights.erase(m_heights.begin() + first, m_heights.begin() + std::ptrdiff_t(end));
    m_widgets.erase(m_widgets.begin() + first, m_widgets.begin() + std::ptrdiff_t(end));
    m_stale.erase(m_stale.begin() + first, m_stale.begin() + std::ptrdiff_t(end));
    if (prefixHeld && removed > 0) {
        m_prefix.erase(m_prefix.begin() + first + 1, m_prefix.begin() + first + 1 + removed);
        resettlePrefix(std::size_t(first), std::min(m_heights.size(), std::size_t(first) + kGapReach));
    } else if (removed > 0) {
        m_prefixDirty = true;
    }
    relayout();
}

void VirtualWidgetList::onChanged(int first, int last)
{
    for (int i = std::max(0, first); i <= last && i < int(m_stale.size()); ++i)
        m_stale[std::size_t(i)] = 1;
    // Gaps may depend on the items' content too; without gaps only a new height moves the prefix.
    if (m_gap)
        m_prefixDirty = true;
    relayout();
}

void VirtualWidgetList::onReset()
{
    for (int i = 0; i < int(m_widgets.size()); ++i)
        dropWidget(i);
    const auto n = std::size_t(m_model ? m_model->rowCount() : 0);
    // Every widget is gone.
    m_bandFrom = m_bandTo = 0;
    m_bandKnown = true;
    m_heights.assign(n, m_estimate);
    m_widgets.assign(n, QPointer<QWidget>());
    m_stale.assign(n, 0);
    m_prefixDirty = true;
    relayout();
}

void VirtualWidgetList::dropWidget(int item)
{
    // Later: the widget may be the sender of the signal that changed the list.
    if (auto* w = m_widgets[std::size_t(item)].data()) {
        w->hide();
        w->deleteLater();
    }
    m_widgets[std::size_t(item)] = nullptr;
}

int VirtualWidgetList::widthForItems() const
{
    return std::max(1, viewport()->width() - m_leftPad - m_rightPad);
}

int VirtualWidgetList::measure(QWidget* widget) const
{
    const int width = widthForItems();
    const int h = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    // Within the widget's own bounds, as a layout would place it (a fixed height counts).
    return std::max(0, std::clamp(h, widget->minimumHeight(), std::max(widget->minimumHeight(), widget->maximumHeight())));
}

bool VirtualWidgetList::applyHeight(int item, int height)
{
    const int old = m_heights[std::size_t(item)];
    if (old == height)
        return false;
    // An item wholly between the origin and the screen pushes what is on screen: follow it.
    const bool before = startOf(item) + gapBefore(item) + old <= m_offset;
    m_heights[std::size_t(item)] = height;
    if (!m_prefixDirty && m_prefix.size() == m_heights.size() + 1) {
        // Only the starts after this item move: shifting them spares summing every gap again
        // (the newest item of a bottom-anchored list comes first).
        shiftPrefix(std::size_t(item) + 1, height - old);
    } else {
        m_prefixDirty = true;
    }
    if (before)
        m_offset += height - old;
    return true;
}

bool VirtualWidgetList::remeasureBuilt()
{
    bool changed = false;
    for (int i : builtItems()) {
        if (auto* w = m_widgets[std::size_t(i)].data())
            changed = applyHeight(i, measure(w)) || changed;
    }
    return changed;
}

void VirtualWidgetList::beginBatch() { ++m_batch; }

void VirtualWidgetList::endBatch()
{
    if (m_batch > 0 && --m_batch == 0 && m_layoutPending)
        relayout();
}

void VirtualWidgetList::relayout()
{
    if (m_batch > 0) {
        m_layoutPending = true;
        return;
    }
    m_layoutPending = false;
    if (m_inLayout)
        return;
    m_inLayout = true;
    const int width = widthForItems();
    if (width != m_measuredWidth) {
        m_measuredWidth = width;
        remeasureBuilt();
    }
    const int count = itemCount();
    const qreal originPad = m_origin == Origin::Top ? m_topPad : m_bottomPad;
    // Where widgets may be now: the band of the last layout, or anywhere after a structural change.
    const int oldFrom = m_bandKnown ? std::clamp(m_bandFrom, 0, count) : 0;
    const int oldTo = m_bandKnown ? std::clamp(m_bandTo, oldFrom, count) : count;
    int keepFrom = 0;
    int keepTo = 0;
    int touchedFrom = oldFrom < oldTo ? oldFrom : count;
    int touchedTo = oldFrom < oldTo ? oldTo : 0;
    // Building an item may change its height and so the range: settle in a few passes.
    for (int pass = 0; pass < 4; ++pass) {
        m_offset = std::clamp<qreal>(m_offset, 0, maxExtent());
        const qreal low = m_offset - kCacheExtent;
        const qreal high = m_offset + viewportHeight() + kCacheExtent;
        ensurePrefix();
        // The first item that ends past `low`.
        const auto it = std::upper_bound(m_prefix.begin() + 1, m_prefix.end(), low - originPad - m_prefixBias);
        const int first = int(it - m_prefix.begin()) - 1;
        bool moved = false;
        keepFrom = std::clamp(first, 0, count);
        keepTo = keepFrom;
        for (int i = keepFrom; i < count && startOf(i) < high; ++i) {
            keepTo = i + 1;
            touchedFrom = std::min(touchedFrom, i);
            touchedTo = std::max(touchedTo, i + 1);
            auto& slot = m_widgets[std::size_t(i)];
            if (slot && !m_stale[std::size_t(i)])
                continue;
            if (slot)
                dropWidget(i);
            m_stale[std::size_t(i)] = 0;
            QWidget* w = m_builder ? m_builder(i) : nullptr;
            if (!w)
                continue;
            w->setParent(viewport());
            slot = w;
            ++m_buildCount;
            // Some parts lay out only once they are shown at their width (a table takes its
            // height then): measure after that, or the row grows under the reader later.
            w->setGeometry(m_leftPad, 0, width, measure(w));
            w->show();
            moved = applyHeight(i, measure(w)) || moved;
        }
        if (!moved)
            break;
    }
    // Earlier passes may have built items outside the final band too.
    for (int i = touchedFrom; i < touchedTo; ++i) {
        if ((i < keepFrom || i >= keepTo) && m_widgets[std::size_t(i)])
            dropWidget(i);
    }
    m_bandFrom = keepFrom;
    m_bandTo = keepTo;
    m_bandKnown = true;
    const qreal vh = viewportHeight();
    for (int i = keepFrom; i < keepTo; ++i) {
        QWidget* w = m_widgets[std::size_t(i)];
        if (!w)
            continue;
        const int h = m_heights[std::size_t(i)];
        const qreal from = startOf(i) + gapBefore(i) - m_offset;
        const qreal top = m_origin == Origin::Top ? from : vh - from - h;
        w->setGeometry(m_leftPad, qRound(top), width, h);
        if (!w->isVisible())
            w->show();
    }
    syncScrollBar();
    m_inLayout = false;
}

void VirtualWidgetList::syncScrollBar()
{
    m_syncing = true;
    auto* bar = verticalScrollBar();
    const int max = qRound(maxExtent());
    bar->setRange(0, max);
    bar->setPageStep(std::max(1, int(viewportHeight())));
    bar->setValue(m_origin == Origin::Top ? qRound(m_offset) : max - qRound(m_offset));
    m_syncing = false;
}

void VirtualWidgetList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void VirtualWidgetList::scrollContentsBy(int, int)
{
    if (m_syncing)
        return;
    auto* bar = verticalScrollBar();
    m_offset = m_origin == Origin::Top ? bar->value() : bar->maximum() - bar->value();
    relayout();
    Q_EMIT scrolled(m_offset);
}

void VirtualWidgetList::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers others
        = event->modifiers() & ~(Qt::ControlModifier | Qt::KeypadModifier);
    const bool home = event->key() == Qt::Key_Home;
    if ((!home && event->key() != Qt::Key_End) || others != Qt::NoModifier) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // The far end is where the origin is not; its items are estimates until built, so follow
    // the extent as they are measured.
    const bool toOrigin = home == (m_origin == Origin::Top);
    for (int pass = 0; pass < 4; ++pass) {
        const qreal target = toOrigin ? 0 : maxExtent();
        if (pass > 0 && qFuzzyCompare(m_offset + 1, target + 1))
            break;
        jumpTo(target);
    }
    event->accept();
}

bool VirtualWidgetList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest) {
        // A built item's content changed its size (an image arrived, a card expanded).
        if (remeasureBuilt())
            relayout();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace pelican
