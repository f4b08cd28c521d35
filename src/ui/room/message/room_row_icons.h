#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace pelican {

/// The small line icons of timeline rows, drawn into `box` in `color`.
enum class RoomRowIcon { Clock, Lock, Question, Undo, ChatBubble, Chevron, File, BrokenImage, Emoji, MutedMic, Bell, Robot, Close };

void paintRoomRowIcon(QPainter& p, RoomRowIcon icon, const QRectF& box, const QColor& color);

} // namespace pelican
