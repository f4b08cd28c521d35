#pragma once

#include "core/list_change_set.h"
#include "ui/kit/paint/paint_context.h"

#include <QListView>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace pelican {

class ListChangeModel;

/// A list of painted rows over an item model fed with change sets. The owner keeps the rows;
/// `setKeys` names them after each change, so only the rows that changed repaint. A click or
/// Enter on a row reports it with the point inside the row, so rows can hold several targets.
class PaintedListView : public QListView {
    Q_OBJECT
public:
    static constexpr int kKeyRole = Qt::UserRole + 1;

    using PaintRow = std::function<void(QPainter& p, const PaintContext& ctx, const QRectF& box, int row)>;
    using RowHeight = std::function<int(int row, int width)>;
    using RowLabel = std::function<QString(int row)>;

    explicit PaintedListView(QWidget* parent = nullptr);

    using RowChecked = std::function<std::optional<bool>(int row)>;

    void setPainter(PaintRow paint, RowHeight height, RowLabel label = {});
    /// Rows that carry a check tell assistive technology whether it is on; none: no check.
    void setCheckedState(RowChecked checked) { m_checked = std::move(checked); }
    /// The rows' keys now; `changed` tells which kept rows look different.
    void setKeys(QStringList keys, const std::function<bool(const QString& key)>& changed);
    /// `setKeys` asking by the places of a kept row in the new and the old keys; returns the
    /// steps applied.
    ListChangeSet setKeysAt(QStringList keys, const std::function<bool(qsizetype now, qsizetype before)>& changedAt);
    /// The rows kept their keys and only moved or changed, as `changes` says (move and update
    /// steps only): no diff of the keys.
    void applyMovesAndUpdates(const ListChangeSet& changes);
    const QStringList& keys() const { return m_keys; }
    int indexOfKey(const QString& key) const { return int(m_keys.indexOf(key)); }
    /// Where the row with `key` lies in the viewport (scrolled into view first); empty when absent.
    QRect rectOfKey(const QString& key);
    /// The row under the mouse, or -1.
    int hoveredRow() const { return m_hovered; }

    /// The view keeps its rows' places itself, from the row heights, instead of the list's own
    /// layout, which lays out every row on each change: a change among thousands of rows then
    /// costs about what it costs among a few. Heights are asked again for every row after a
    /// change, except after `applyMovesAndUpdates`, which measures only the rows it moves or
    /// updates: a caller whose other rows changed height names them as updated.
    void setKeepsRowPositions(bool keep);
    bool keepsRowPositions() const { return m_keepPositions; }
    /// Top of each row in content coordinates, and the content height last: the places the
    /// view paints and hit-tests with.
    const std::vector<int>& rowTops() const;

    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;

Q_SIGNALS:
    void rowClicked(int row, QPointF inRow);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend class PaintedRowDelegate;
    PaintRow m_paint;
    RowHeight m_height;
    RowLabel m_label;
    RowChecked m_checked;
    QStringList m_keys;
    ListChangeModel* m_model;
    int m_hovered = -1;
    bool m_keepPositions = false;
    mutable bool m_topsDirty = true;
    mutable bool m_heightsDirty = true;
    mutable std::vector<int> m_heights;
    mutable int m_topsWidth = -1;
    mutable std::vector<int> m_tops;
    /// First row whose bottom lies below content `y`; the row count when none.
    int rowAtContentY(int y) const;
    void invalidatePositions();
    void relayoutAfterChange();
};

} // namespace pelican
