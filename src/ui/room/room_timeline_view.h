#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

class QAbstractItemModel;

namespace pelican {

/// A reversed, virtualised list of item widgets: item 0 sits at the bottom and offset 0 shows
/// the bottom. Only the items on screen (and a short band around it) have widgets; the others
/// are a cached height (estimated until first built). The list follows the rows of an item
/// model: an inserted, removed or changed item touches that item alone, and a height change
/// below the viewport moves the offset so that what is on screen stays put.
class RoomTimelineView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kEstimatedItemHeight = 72;
    /// Built beyond the visible edges, so that a row coming in is ready.
    static constexpr int kCacheExtent = 100;

    /// Makes the widget of `item` (parented to the viewport by the list).
    using ItemBuilder = std::function<QWidget*(int item)>;
    /// The key that identifies an item across changes.
    using ItemKey = std::function<QString(int item)>;

    explicit RoomTimelineView(QWidget* parent = nullptr);
    ~RoomTimelineView() override;

    void setModel(QAbstractItemModel* model, ItemKey key, ItemBuilder builder);
    void setPadding(int top, int bottom, int sides);
    int bottomPadding() const { return m_bottomPad; }

    qreal offset() const { return m_offset; }
    qreal maxExtent() const;
    qreal viewportHeight() const;
    /// Jumps to `offset` (clamped); no animation.
    void jumpTo(qreal offset);
    /// The offset that places `item` at `fraction` of the viewport, measured from the bottom
    /// (0: its bottom on the bottom edge; its real height once built).
    qreal offsetFor(int item, qreal fraction) const;

    /// The built widget of `item`, or null.
    QWidget* itemWidget(int item) const;
    QWidget* widgetOfKey(const QString& key) const;
    /// The items that have widgets now, lowest first.
    std::vector<int> builtItems() const;
    int itemCount() const { return int(m_heights.size()); }
    /// How many item widgets were built or re-measured since the last call.
    int takeLayoutCount();
    /// Holds layout while a change set replays (the builder sees the final list only).
    void beginBatch();
    void endBatch();
    /// Rebuilds the widget of `item` when it is built (its content changed).
    void refreshItem(int item);

Q_SIGNALS:
    void scrolled(qreal offset);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    void onInserted(int first, int last);
    void onRemoved(int first, int last);
    void onChanged(int first, int last);
    void onReset();
    void relayout();
    /// Measures built items again (their content asked for it); true when a height moved.
    bool remeasureBuilt();
    /// Applies a measured height; moves the offset when the item lies below the viewport.
    bool applyHeight(int item, int height);
    void syncScrollBar();
    int widthForItems() const;
    int measure(QWidget* widget) const;
    qreal bottomOf(int item) const;
    void ensurePrefix() const;
    void dropWidget(int item);

    QPointer<QAbstractItemModel> m_model;
    ItemKey m_key;
    ItemBuilder m_builder;
    std::vector<int> m_heights;
    mutable std::vector<qreal> m_prefix;
    mutable bool m_prefixDirty = true;
    /// Built widgets by item; moved along when items are inserted or removed.
    std::vector<QPointer<QWidget>> m_widgets;
    std::vector<char> m_stale;
    int m_measuredWidth = -1;
    qreal m_offset = 0;
    int m_topPad = 0;
    int m_bottomPad = 0;
    int m_sidePad = 0;
    int m_layoutCount = 0;
    bool m_syncing = false;
    bool m_inLayout = false;
    int m_batch = 0;
    bool m_layoutPending = false;
};

} // namespace pelican
