/*
 * A list view whose rows are drawn, measured and labelled by callbacks, with a string key for each
 * row. The key list is the source of the rows: the model reads it, and a new list is applied as a
 * difference from the old one. Mouse and keyboard activation both end in `rowClicked`, with a
 * position relative to the row.
 */
#include "ui/kit/painted_list_view.h"

#include "core/list_change_model.h"
#include "core/list_change_set.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

using namespace Qt::StringLiterals;

namespace pelican {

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
        // The context describes the whole view, so hover and focus are narrowed to this row here.
        ctx.hovered = index.row() == m_view->m_hovered;
        ctx.focused = option.state.testFlag(QStyle::State_HasFocus) && m_view->hasFocus();
        painter->save();
        m_view->m_paint(*painter, ctx, QRectF(option.rect), index.row());
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // Height is asked for at the viewport's current width, so text that wraps can grow its
        // row; without a height callback a row is 40 high.
        const int width = m_view->viewport()->width();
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
              if (row < 0 || row >= m_keys.size())
                  return {};
              if (role == kKeyRole)
                  return m_keys[row];
              if ((role == Qt::AccessibleTextRole || role == Qt::DisplayRole) && m_label)
                  return m_label(row);
              if (role == Qt::CheckStateRole && m_checked) {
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
    // Without tracking, moves arrive only while a button is held, and hover would not follow the
    // pointer.
    setMouseTracking(true);
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Row sizes depend on the viewport's width, so a resize has to lay them out again.
    setResizeMode(QListView::Adjust);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(u"QListView { background: transparent; }"_s);
}

void PaintedListView::setPainter(PaintRow paint, RowHeight height, RowLabel label)
{
    m_paint = std::move(paint);
    m_height = std::move(height);
    m_label = std::move(label);
}

void PaintedListView::setKeys(QStringList keys, const std::function<bool(const QString& key)>& changed)
{
    const QStringList before = std::move(m_keys);
    // The new keys are in place before the model applies the changes, because its callbacks read
    // the row count and data from `m_keys`.
    m_keys = std::move(keys);
    m_model->apply(ListChangeSet::diff(before, m_keys, changed));
    // Heights may change with the content of a kept row.
    scheduleDelayedItemsLayout();
    viewport()->update();
}

// Works as `setKeys` does, but the callback compares rows by their positions in the new and old
// lists, and the caller gets the changes back.
ListChangeSet PaintedListView::setKeysAt(
    QStringList keys, const std::function<bool(qsizetype now, qsizetype before)>& changedAt)
{
    const QStringList before = std::move(m_keys);
    m_keys = std::move(keys);
    auto changes = ListChangeSet::diffAt(before, m_keys, changedAt);
    m_model->apply(changes);
    scheduleDelayedItemsLayout();
    viewport()->update();
    return changes;
}

QRect PaintedListView::rectOfKey(const QString& key)
{
    const int row = indexOfKey(key);
    if (row < 0)
        return {};
    // Setting keys only schedules a layout, so a pending one is run first; otherwise the rectangle
    // could be stale. It is read after scrolling because it is in viewport coordinates. An unknown
    // key returns an empty rectangle and does not scroll.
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
        // A key has no position, so the row's middle stands for it: (150, 20) in a row of 300 by
        // 40.
        Q_EMIT rowClicked(current.row(), QPointF(box.width() / 2.0, box.height() / 2.0));
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void PaintedListView::mouseMoveEvent(QMouseEvent* event)
{
    // Over empty space the index is invalid and its row is -1, the same value that leaving the
    // view sets.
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
    // Making the clicked row current lets the arrow keys and Enter carry on from it.
    setCurrentIndex(index);
    const QRect box = visualRect(index);
    // For a row whose top left is (0, 80), a release at (30, 95) is reported as (30, 15).
    Q_EMIT rowClicked(index.row(), event->position() - QPointF(box.topLeft()));
}

} // namespace pelican
