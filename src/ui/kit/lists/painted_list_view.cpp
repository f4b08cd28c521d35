/*
 * Shows a list of keyed rows whose drawing, heights and labels come from callbacks. The key list
 * is the data behind the model: a change updates the keys first, then gives the model the
 * difference, then refreshes the layout. When row positions are kept, the class does its own
 * geometry: cached heights are summed into row tops, and hit tests, scrolling, cursor moves,
 * selection and painting look rows up there. Otherwise those overrides hand over to QListView.
 * Both ways draw through the same delegate, and Enter, Return, Space and left clicks end in
 * rowClicked.
 */
#include "ui/kit/lists/painted_list_view.h"

#include "core/list_change_model.h"
#include "core/list_change_set.h"
#include "ui/kit/paint/focus_ring.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

// Bridges Qt's delegate calls to the view's callbacks. Hover is taken from the view's own hovered
// row, not from the style option, and the painter is saved and restored around the callback so one
// row's pen, clip or opacity can't leak into the next.
class PaintedRowDelegate final : public QStyledItemDelegate {
public:
    explicit PaintedRowDelegate(PaintedListView* view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!m_view->m_paint)
            return;
        PaintContext ctx = PaintContext::forWidget(option.widget);
        ctx.hovered = index.row() == m_view->m_hovered;
        ctx.focused = option.state.testFlag(QStyle::State_HasFocus) && focusRingShown(m_view);
        painter->save();
        m_view->m_paint(*painter, ctx, QRectF(option.rect), index.row());
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        const int width = m_view->viewport()->width();
        // QListView's layout asks here; the kept-positions path calls the height callback itself,
        // with the same fallback of 40 and the same viewport width.
        return QSize(width, m_view->m_height ? m_view->m_height(index.row(), width) : 40);
    }

private:
    PaintedListView* m_view;
};

PaintedListView::PaintedListView(QWidget* parent)
    : QListView(parent)
    , m_model(new ListChangeModel(
          [this] { return int(m_keys.size()); },
          [this](int row, int role) -> QVariant {
              // The model holds no rows of its own and reads them from m_keys through these two
              // callbacks, so a row beyond the current keys gets an empty answer.
              if (row < 0 || row >= m_keys.size())
                  return {};
              if (role == kKeyRole)
                  return m_keys[row];
              if ((role == Qt::AccessibleTextRole || role == Qt::DisplayRole) && m_label)
                  return m_label(row);
              if (role == Qt::CheckStateRole && m_checked) {
                  // A row without a check state falls through to the empty value, which Qt treats
                  // as not checkable, unlike an unchecked row.
                  if (const auto checked = m_checked(row))
                      return *checked ? Qt::Checked : Qt::Unchecked;
              }
              return {};
          },
          this))
{
    setModel(m_model);
    setItemDelegate(new PaintedRowDelegate(this));
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events come only while a button is held, and hover would not follow
    // the pointer.
    setMouseTracking(true);
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    // Kept positions use the scroll bar's value directly as a pixel offset into the content.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(u"QListView { background: transparent; }"_s);
}

void PaintedListView::setPainter(PaintRow paint, RowHeight height, RowLabel label)
{
    // Nothing is measured or repainted here: heights already cached stay in use until the keys
    // change, the list is resized or a layout runs.
    m_paint = std::move(paint);
    m_height = std::move(height);
    m_label = std::move(label);
}

void PaintedListView::setKeys(QStringList keys, const std::function<bool(const QString& key)>& changed)
{
    const QStringList before = std::move(m_keys);
    // The new keys must be in place before the model applies the steps, because the model reads
    // its row count and data from them.
    m_keys = std::move(keys);
    m_model->apply(ListChangeSet::diff(before, m_keys, changed));
    relayoutAfterChange();
}

ListChangeSet PaintedListView::setKeysAt(
    QStringList keys, const std::function<bool(qsizetype now, qsizetype before)>& changedAt)
{
    const QStringList before = std::move(m_keys);
    m_keys = std::move(keys);
    // Works as setKeys does, but compares kept rows by their new and old positions instead of by
    // key, and returns the steps to the caller.
    auto changes = ListChangeSet::diffAt(before, m_keys, changedAt);
    m_model->apply(changes);
    relayoutAfterChange();
    return changes;
}

// Takes steps that only reorder or refresh rows, so the number of keys stays the same. Keys, and
// heights when they can be kept, are moved here before the model is told.
void PaintedListView::applyMovesAndUpdates(const ListChangeSet& changes)
{
    if (changes.isEmpty())
        return;
    // Kept heights follow their rows; only the rows the steps name are measured again.
    const bool keepHeights = m_keepPositions && !m_heightsDirty && m_heights.size() == std::size_t(m_keys.size());
    for (const auto& step : changes.steps()) {
        Q_ASSERT(step.kind == ListChangeSet::Kind::Move || step.kind == ListChangeSet::Kind::Update);
        if (step.kind != ListChangeSet::Kind::Move)
            continue;
        for (int i = 0; i < step.count; ++i) {
            // The target is where the first moved row ends up. Moving 2 rows from 3 to 1 turns a b
            // c d e into a d e b c, one row at a time. Going down, the row at the old start is
            // taken each time, since the rest close up behind it: 2 rows from 0 to 2 give c d a b
            // e.
            if (step.to < step.first)
                m_keys.move(step.first + i, step.to + i);
            else
                m_keys.move(step.first, step.to + step.count - 1);
        }
        if (keepHeights) {
            // Each rotation makes the same move on the heights as was made on the keys; the two
            // lists must stay in step, row for row.
            auto first = m_heights.begin() + step.first;
            if (step.to < step.first)
                std::rotate(m_heights.begin() + step.to, first, first + step.count);
            else
                std::rotate(first, first + step.count, m_heights.begin() + step.to + step.count);
        }
    }
    m_model->apply(changes);
    if (!keepHeights) {
        relayoutAfterChange();
        return;
    }
    for (const auto& step : changes.steps()) {
        const int from = step.kind == ListChangeSet::Kind::Move ? step.to : step.first;
        // Measured at the width the other cached heights were taken at. If the viewport has a
        // different width by now, rowTops notices and measures every row again.
        for (int row = from; row < from + step.count; ++row)
            m_heights[std::size_t(row)] = std::max(0, m_height ? m_height(row, m_topsWidth) : 40);
    }
    // Heights are current, so only the running sums are rebuilt.
    m_topsDirty = true;
    updateGeometries();
    viewport()->update();
}

void PaintedListView::relayoutAfterChange()
{
    // Heights may change with the content of a kept row.
    if (m_keepPositions) {
        invalidatePositions();
        updateGeometries();
    } else {
        scheduleDelayedItemsLayout();
    }
    viewport()->update();
}

void PaintedListView::setKeepsRowPositions(bool keep)
{
    if (m_keepPositions == keep)
        return;
    m_keepPositions = keep;
    invalidatePositions();
    doItemsLayout();
}

void PaintedListView::invalidatePositions()
{
    // Only marks the caches; the measuring waits until rowTops is next called, so several changes
    // in a row cost one pass.
    m_heightsDirty = true;
    m_topsDirty = true;
}

// Returns one entry more than there are rows, the last being the content's full height: heights
// 40, 60 and 30 give 0, 40, 100, 130. A row's height is thus the difference of two neighbours.
// Heights are measured again when marked dirty or when the width or row count differs.
const std::vector<int>& PaintedListView::rowTops() const
{
    const int width = viewport()->width();
    const int rows = m_model->rowCount();
    if (m_heightsDirty || m_topsWidth != width || m_heights.size() != std::size_t(rows)) {
        m_heights.resize(std::size_t(rows));
        // Negative heights become 0, so the tops never decrease and can be searched by halving.
        for (int row = 0; row < rows; ++row)
            m_heights[std::size_t(row)] = std::max(0, m_height ? m_height(row, width) : 40);
        m_heightsDirty = false;
        m_topsDirty = true;
        m_topsWidth = width;
    }
    if (!m_topsDirty)
        return m_tops;
    m_tops.resize(std::size_t(rows) + 1);
    int y = 0;
    for (int row = 0; row < rows; ++row) {
        m_tops[std::size_t(row)] = y;
        y += m_heights[std::size_t(row)];
    }
    m_tops[std::size_t(rows)] = y;
    m_topsDirty = false;
    return m_tops;
}

// Finds the row that covers a content position. With tops 0, 40, 100, 130, y = 40 gives row 1 and
// y = 130 gives 3, the row count, meaning past the end. A negative y gives row 0, so callers that
// need a real hit must test for it themselves.
int PaintedListView::rowAtContentY(int y) const
{
    const auto& tops = rowTops();
    const int rows = int(tops.size()) - 1;
    if (y < 0)
        return rows > 0 ? 0 : rows;
    // The last top at or above y.
    const auto it = std::upper_bound(tops.begin(), tops.end() - 1, y);
    const int row = int(it - tops.begin()) - 1;
    return y >= tops.back() ? rows : std::max(row, 0);
}

QRect PaintedListView::visualRect(const QModelIndex& index) const
{
    if (!m_keepPositions)
        return QListView::visualRect(index);
    if (!index.isValid() || index.model() != m_model)
        return {};
    const auto& tops = rowTops();
    const auto row = std::size_t(index.row());
    if (row + 1 >= tops.size())
        return {};
    // Tops are content positions; taking off the scroll offset gives viewport coordinates.
    return QRect(0, tops[row] - verticalOffset(), viewport()->width(), tops[row + 1] - tops[row]);
}

QModelIndex PaintedListView::indexAt(const QPoint& point) const
{
    if (!m_keepPositions)
        return QListView::indexAt(point);
    if (point.x() < 0 || point.x() >= viewport()->width())
        return {};
    const int y = point.y() + verticalOffset();
    const int row = rowAtContentY(y);
    // A point above the content would otherwise count as a hit on row 0.
    if (y < 0 || row >= int(rowTops().size()) - 1)
        return {};
    return m_model->index(row, 0);
}

void PaintedListView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!m_keepPositions) {
        QListView::scrollTo(index, hint);
        return;
    }
    if (!index.isValid() || index.model() != m_model)
        return;
    const auto& tops = rowTops();
    const auto row = std::size_t(index.row());
    if (row + 1 >= tops.size())
        return;
    const int top = tops[row];
    const int bottom = tops[row + 1];
    const int height = viewport()->height();
    int offset = verticalOffset();
    switch (hint) {
    case EnsureVisible:
        if (top < offset)
            offset = top;
        else if (bottom > offset + height)
            offset = std::min(top, bottom - height);
        break;
    case PositionAtTop:
        offset = top;
        break;
    case PositionAtBottom:
        offset = bottom - height;
        break;
    case PositionAtCenter:
        // Puts the row's middle at the viewport's middle: a row from 500 to 560 in a viewport 300
        // high gives 380. The scroll bar limits offsets beyond its range.
        offset = (top + bottom - height) / 2;
        break;
    }
    verticalScrollBar()->setValue(offset);
}

void PaintedListView::doItemsLayout()
{
    if (!m_keepPositions) {
        QListView::doItemsLayout();
        return;
    }
    invalidatePositions();
    // The item view's own pass: scroll bars and a repaint, no layout of every row.
    QAbstractItemView::doItemsLayout();
}

void PaintedListView::updateGeometries()
{
    if (!m_keepPositions) {
        QListView::updateGeometries();
        return;
    }
    const auto& tops = rowTops();
    const int height = viewport()->height();
    horizontalScrollBar()->setRange(0, 0);
    verticalScrollBar()->setPageStep(height);
    // One step is a third of the first row, so 13 for a row 40 high, or 20 when the list is empty.
    verticalScrollBar()->setSingleStep(tops.size() > 1 ? std::max(1, (tops[1] - tops[0]) / 3) : 20);
    // Content 1000 high in a viewport of 300 scrolls from 0 to 700; content that fits doesn't
    // scroll.
    verticalScrollBar()->setRange(0, std::max(0, tops.back() - height));
    QAbstractItemView::updateGeometries();
}

void PaintedListView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    if (m_keepPositions) {
        // Row heights may depend on the width, and the scroll range depends on the viewport's
        // height.
        invalidatePositions();
        updateGeometries();
    }
}

int PaintedListView::horizontalOffset() const { return m_keepPositions ? 0 : QListView::horizontalOffset(); }

int PaintedListView::verticalOffset() const
{
    return m_keepPositions ? verticalScrollBar()->value() : QListView::verticalOffset();
}

QModelIndex PaintedListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if (!m_keepPositions)
        return QListView::moveCursor(action, modifiers);
    const int rows = m_model->rowCount();
    if (rows == 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return m_model->index(0, 0);
    const int row = current.row();
    const auto& tops = rowTops();
    const int page = std::max(1, viewport()->height());
    int next = row;
    switch (action) {
    case MoveUp:
    case MovePrevious:
        next = row - 1;
        break;
    case MoveDown:
    case MoveNext:
        next = row + 1;
        break;
    case MoveHome:
        next = 0;
        break;
    case MoveEnd:
        next = rows - 1;
        break;
    case MovePageUp:
        // Pages go by pixels, not by a count of rows. With rows 40 high and a viewport of 300, row
        // 10 starts at 400, so a page up lands at 100 in row 2 and a page down at 700 in row 17.
        // Results past the end are clamped below.
        next = rowAtContentY(tops[std::size_t(row)] - page);
        break;
    case MovePageDown:
        next = rowAtContentY(tops[std::size_t(row)] + page);
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    return m_model->index(std::clamp(next, 0, rows - 1), 0);
}

void PaintedListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    if (!m_keepPositions) {
        QListView::setSelection(rect, command);
        return;
    }
    if (!selectionModel())
        return;
    const int rows = int(rowTops().size()) - 1;
    const QRect box = rect.normalized();
    const int first = rowAtContentY(box.top() + verticalOffset());
    const int last = std::min(rowAtContentY(box.bottom() + verticalOffset()), rows - 1);
    QItemSelection selection;
    // A box wholly below the last row has first equal to the row count and selects nothing. The
    // empty selection is still passed on, so that a command to clear takes effect.
    if (first < rows && first <= last)
        selection.select(m_model->index(first, 0), m_model->index(last, 0));
    selectionModel()->select(selection, command);
}

QRegion PaintedListView::visualRegionForSelection(const QItemSelection& selection) const
{
    if (!m_keepPositions)
        return QListView::visualRegionForSelection(selection);
    QRegion region;
    for (const auto& range : selection) {
        // A range is a run of adjacent rows, so uniting its first and last rectangles covers those
        // between.
        if (range.isValid() && range.model() == m_model)
            region += visualRect(m_model->index(range.top(), 0)) | visualRect(m_model->index(range.bottom(), 0));
    }
    return region;
}

void PaintedListView::paintEvent(QPaintEvent* event)
{
    if (!m_keepPositions) {
        QListView::paintEvent(event);
        return;
    }
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QPainter painter(viewport());
    const auto& tops = rowTops();
    const int rows = int(tops.size()) - 1;
    const int offset = verticalOffset();
    const QRect area = event->rect();
    // Only rows touching the exposed area are drawn. For an empty list last is -1 and the loop
    // doesn't run.
    const int first = rowAtContentY(area.top() + offset);
    const int last = std::min(rowAtContentY(area.bottom() + offset), rows - 1);
    const QModelIndex current = currentIndex();
    const bool focus = (focusRingShown(this) || focusRingShown(viewport())) && current.isValid();
    const QStyle::State state = option.state;
    const bool enabled = state.testFlag(QStyle::State_Enabled);
    const int width = viewport()->width();
    for (int row = first; row <= last && row < rows; ++row) {
        const QModelIndex index = m_model->index(row, 0);
        option.rect = QRect(0, tops[std::size_t(row)] - offset, width, tops[std::size_t(row) + 1] - tops[std::size_t(row)]);
        // The option is reused for every row, so the state starts over from the saved one;
        // otherwise selection or focus would carry on to the rows after.
        option.state = state;
        if (selectionModel() && selectionModel()->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (enabled) {
            const bool itemEnabled = m_model->flags(index).testFlag(Qt::ItemIsEnabled);
            option.state.setFlag(QStyle::State_Enabled, itemEnabled);
            // Set in both cases, because a disabled row's palette would otherwise stay for the
            // next one.
            option.palette.setCurrentColorGroup(itemEnabled ? QPalette::Normal : QPalette::Disabled);
        }
        if (focus && current == index)
            option.state |= QStyle::State_HasFocus;
        option.state.setFlag(QStyle::State_MouseOver, row == m_hovered);
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

QRect PaintedListView::rectOfKey(const QString& key)
{
    const int row = indexOfKey(key);
    if (row < 0)
        return {};
    // A pending layout has to run first, or the rectangle could come from before the last key
    // change. The call also scrolls the row into view, and the result is in viewport coordinates.
    executeDelayedItemsLayout();
    const QModelIndex index = m_model->index(row);
    scrollTo(index);
    return visualRect(index);
}

void PaintedListView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex current = currentIndex();
    if (current.isValid() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
                                 || event->key() == Qt::Key_Space)) {
        const QRect box = visualRect(current);
        // The keyboard has no pointer position, so the row's centre is reported, relative to the
        // row as for a mouse click.
        Q_EMIT rowClicked(current.row(), QPointF(box.width() / 2.0, box.height() / 2.0));
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void PaintedListView::mouseMoveEvent(QMouseEvent* event)
{
    // Off the rows the index is invalid and its row is -1, which clears the hover; repainting only
    // on a change keeps plain pointer moves cheap.
    const int row = indexAt(event->position().toPoint()).row();
    if (row != m_hovered) {
        m_hovered = row;
        viewport()->update();
    }
    QListView::mouseMoveEvent(event);
}

void PaintedListView::leaveEvent(QEvent* event)
{
    m_hovered = -1;
    viewport()->update();
    QListView::leaveEvent(event);
}

void PaintedListView::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    // The row becomes current before the signal, so a receiver that asks for the current index
    // gets the clicked one.
    setCurrentIndex(index);
    const QRect box = visualRect(index);
    Q_EMIT rowClicked(index.row(), event->position() - QPointF(box.topLeft()));
}

} // namespace pelican
