#pragma once

#include <QtGlobal>

namespace pelican {

class VirtualWidgetList;

/// One tick of the edge scroll of a drag whose pointer is at height `pointerY` of the list's
/// viewport: the list moves by the edge speed times the time since the previous tick (the first
/// tick only notes the time). Whether it moved.
bool roomEdgeScrollTick(VirtualWidgetList* list, qreal pointerY, qint64& lastTickMicros);

} // namespace pelican
