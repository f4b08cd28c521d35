#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace pelican {

/// Small line icons drawn into `box` in `color`; stroke widths scale with the box.
void paintWifiOffIcon(QPainter& p, const QRectF& box, const QColor& color);
void paintGroupIcon(QPainter& p, const QRectF& box, const QColor& color);
void paintCheckIcon(QPainter& p, const QRectF& box, const QColor& color);
void paintCloseIcon(QPainter& p, const QRectF& box, const QColor& color);
/// A ring with an exclamation mark.
void paintErrorIcon(QPainter& p, const QRectF& box, const QColor& color);
/// A chevron pointing left (back).
void paintBackIcon(QPainter& p, const QRectF& box, const QColor& color);
/// A box with an arrow leaving it at the top right (open in another application).
void paintOpenExternalIcon(QPainter& p, const QRectF& box, const QColor& color);
/// A floppy disk (save).
void paintSaveIcon(QPainter& p, const QRectF& box, const QColor& color);
/// A sheet over the corner of another (copy).
void paintCopyIcon(QPainter& p, const QRectF& box, const QColor& color);
/// Two arrows pointing apart to opposite corners (open in full).
void paintExpandIcon(QPainter& p, const QRectF& box, const QColor& color);
/// A camera body with a round lens (take or replace a picture).
void paintCameraIcon(QPainter& p, const QRectF& box, const QColor& color);
/// A speech bubble (send a message).
void paintChatIcon(QPainter& p, const QRectF& box, const QColor& color);
/// A magnifying glass (search).
void paintSearchIcon(QPainter& p, const QRectF& box, const QColor& color);
/// A circular arrow (refresh, retry).
void paintRefreshIcon(QPainter& p, const QRectF& box, const QColor& color);
/// The outline of a person's head and shoulders (a person without a photo).
void paintPersonIcon(QPainter& p, const QRectF& box, const QColor& color);
/// A clock face (scheduled work).
void paintClockIcon(QPainter& p, const QRectF& box, const QColor& color);
/// A plus sign (add, create).
void paintAddIcon(QPainter& p, const QRectF& box, const QColor& color);
/// Three sliders (tune, custom settings).
void paintTuneIcon(QPainter& p, const QRectF& box, const QColor& color);

/// One of the icons above as an icon, in black as a mask for buttons that tint it
/// (`paintTintedIcon`), or in `color` for buttons that draw it as it is.
QIcon lineIcon(void (*paint)(QPainter&, const QRectF&, const QColor&), const QColor& color = Qt::black);

} // namespace pelican
