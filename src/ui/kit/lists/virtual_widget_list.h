#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

class QAbstractItemModel;

namespace pelican {

/// A virtualised list of item widgets over an item model: only the items on screen (and a
/// band around it) have widgets; the others are a cached height, estimated until first built.
/// Item 0 sits at the top (`Origin::Top`, offset 0 shows the top) or at the bottom
/// (`Origin::Bottom`, offset 0 shows the bottom). The list follows the model's rows: an
/// inserted, removed or changed item touches that item alone, and a height that changes
/// before the viewport (towards the origin) moves the offset, so what is on screen stays put.
/// Items inserted or removed there move it too, unless the list keeps its offset for them.
/// The vertical scroll bar runs top to bottom in both cases.
class VirtualWidgetList : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Origin { Top, Bottom };

    /// Built beyond the visible edges, so that an item coming in is ready.
    static constexpr int kCacheExtent = 100;

    /// Makes the widget of `item` (parented to the viewport by the list).
    using ItemBuilder = std::function<QWidget*(int item)>;
    /// The space before `item`, away from the origin's side of it (between two items).
    using ItemGap = std::function<int(int item)>;

    explicit VirtualWidgetList(Origin origin, QWidget* parent = nullptr);
    ~VirtualWidgetList() override;

    void setModel(QAbstractItemModel* model, ItemBuilder builder, ItemGap gap = {});
    void setPadding(int top, int bottom, int left, int right);
    int bottomPadding() const { return m_bottomPad; }
    /// The width every item is laid out at.
    int itemWidth() const { return widthForItems(); }
    /// The height counted for an item that was never built.
    void setEstimatedHeight(int height) { m_estimate = height; }
    /// Items inserted or removed between the origin and the screen leave the offset alone (the
    /// content on screen moves instead): the distance from the origin's end is what counts.
    void setKeepsOffsetOnInsertion(bool keep) { m_keepOffsetOnInsertion = keep; }

    /// Distance of the view from the origin's end, in logical pixels.
    qreal offset() const { return m_offset; }
    qreal maxExtent() const;
    qreal viewportHeight() const;
    /// Jumps to `offset` (clamped); no animation.
    void jumpTo(qreal offset);
    /// The offset that places `item` at `fraction` of the viewport, measured from the origin's
    /// edge (0: its origin-side edge on the viewport's; its real height once built).
    qreal offsetFor(int item, qreal fraction) const;

    /// The built widget of `item`, or null.
    QWidget* itemWidget(int item) const;
    /// The items that have widgets now, lowest first.
    std::vector<int> builtItems() const;
    int itemCount() const { return int(m_heights.size()); }
    /// How many item widgets were built since the last call.
    int takeBuildCount();
    /// Holds layout while a change set replays (the builder sees the final list only).
    void beginBatch();
    void endBatch();
    /// Rebuilds the widget of `item` when it is built (its content changed).
    void refreshItem(int item) { onChanged(item, item); }

    /// The selectable texts of `item` as its widget lays them out, whether it is built or not.
    using ItemTexts = std::function<QStringList(int item)>;
    /// With texts, Select All in an enclosing `SelectionArea` copies every item's, not only those
    /// of the items that have widgets.
    void setItemTexts(ItemTexts texts) { m_itemTexts = std::move(texts); }
    bool hasItemTexts() const { return bool(m_itemTexts); }
    /// Every item's non-empty texts in reading order (top to bottom); empty without item texts.
    QStringList allItemTexts() const;

Q_SIGNALS:
    void scrolled(qreal offset);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    /// Home and End (with or without Ctrl) go to the top and the bottom; the scroll area keeps
    /// the arrows and the page keys.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onInserted(int first, int last);
    void onRemoved(int first, int last);
    void onChanged(int first, int last);
    void onReset();
    void relayout();
    bool remeasureBuilt();
    bool applyHeight(int item, int height);
    void syncScrollBar();
    int widthForItems() const;
    int measure(QWidget* widget) const;
    int gapBefore(int item) const;
    /// Whether `m_prefix` matches the heights as they are.
    bool prefixCurrent() const;
    /// After items were put in or taken out at `first`: the starts after it, reading gaps up to `settle`.
    void resettlePrefix(std::size_t first, std::size_t settle);
    /// How many items past a change a gap may depend on.
    static constexpr std::size_t kGapReach = 2;
    /// Moves the starts from `from` on by `delta`.
    void shiftPrefix(std::size_t from, qreal delta) const;
    /// Where `item` starts, from the origin's edge of the content (its gap included).
    qreal startOf(int item) const;
    void ensurePrefix() const;
    void dropWidget(int item);

    Origin m_origin;
    QPointer<QAbstractItemModel> m_model;
    ItemBuilder m_builder;
    ItemGap m_gap;
    ItemTexts m_itemTexts;
    // Double-ended: a list takes its newest items at either end, and a shift towards one end
    // must not move every item after it.
    std::deque<int> m_heights;
    /// Gap plus height of the items before each one, less `m_prefixBias`: a change moves the
    /// starts on its shorter side and the bias instead of every start after it.
    mutable std::deque<qreal> m_prefix;
    mutable qreal m_prefixBias = 0;
    mutable bool m_prefixDirty = true;
    std::deque<QPointer<QWidget>> m_widgets;
    std::deque<char> m_stale;
    int m_estimate = 72;
    int m_measuredWidth = -1;
    qreal m_offset = 0;
    int m_topPad = 0;
    int m_bottomPad = 0;
    int m_leftPad = 0;
    int m_rightPad = 0;
    int m_buildCount = 0;
    bool m_keepOffsetOnInsertion = false;
    /// The items [from, to) that may have widgets, known after a layout until the items change.
    int m_bandFrom = 0;
    int m_bandTo = 0;
    bool m_bandKnown = false;
    bool m_syncing = false;
    bool m_inLayout = false;
    int m_batch = 0;
    bool m_layoutPending = false;
};

} // namespace pelican
