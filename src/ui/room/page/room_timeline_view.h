#pragma once

#include "ui/kit/lists/virtual_widget_list.h"

#include <QString>

#include <functional>

namespace pelican {

/// The room's timeline: a virtual widget list from the bottom (item 0, the newest, sits at the
/// bottom and offset 0 shows it) whose items are also found by key. An item inserted or removed
/// below the screen keeps the offset, so a live message moves what is on screen up by its height.
class RoomTimelineView : public VirtualWidgetList {
    Q_OBJECT
public:
    static constexpr int kEstimatedItemHeight = 72;

    /// The key that identifies an item across changes.
    using ItemKey = std::function<QString(int item)>;

    explicit RoomTimelineView(QWidget* parent = nullptr);
    ~RoomTimelineView() override;

    void setModel(QAbstractItemModel* model, ItemKey key, ItemBuilder builder);
    void setPadding(int top, int bottom, int sides) { VirtualWidgetList::setPadding(top, bottom, sides, sides); }

    QWidget* widgetOfKey(const QString& key) const;
    /// How many item widgets were built since the last call.
    int takeLayoutCount() { return takeBuildCount(); }

private:
    ItemKey m_key;
};

} // namespace pelican
