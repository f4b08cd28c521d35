#pragma once

#include <QColor>
#include <QRectF>

#include <optional>

class QPainter;

namespace pelican {

/// The glyphs of the timeline's media views and the video player.
enum class RoomMediaIcon { Play, Pause, Speaker, SpeakerMuted, Forward, Download, More, OpenInNew, VideoOff, Error, Question, Close };

void paintRoomMediaIcon(QPainter& p, RoomMediaIcon icon, const QRectF& box, const QColor& color);

/// A progress ring in `box`: `fraction` 0..1 of the ring, or an arc of a quarter turned by
/// `turn` (0..1) when indeterminate; with reduced motion an indeterminate ring stands still.
void paintRoomProgressRing(QPainter& p, const QRectF& box, const QColor& color, qreal stroke,
    std::optional<qreal> fraction, qreal turn = 0);

} // namespace pelican
