#include "ui/room/page/room_timeline_view.h"

#include <utility>

namespace pelican {

RoomTimelineView::RoomTimelineView(QWidget* parent)
    : VirtualWidgetList(Origin::Bottom, parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setEstimatedHeight(kEstimatedItemHeight);
    setKeepsOffsetOnInsertion(true);
}

RoomTimelineView::~RoomTimelineView() = default;

void RoomTimelineView::setModel(QAbstractItemModel* model, ItemKey key, ItemBuilder builder)
{
    m_key = std::move(key);
    VirtualWidgetList::setModel(model, std::move(builder));
}

QWidget* RoomTimelineView::widgetOfKey(const QString& key) const
{
    if (!m_key)
        return nullptr;
    for (int item : builtItems()) {
        if (m_key(item) == key)
            return itemWidget(item);
    }
    return nullptr;
}

} // namespace pelican
