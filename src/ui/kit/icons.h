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

/// One of the icons above as a mask icon for buttons that tint it (`paintTintedIcon`).
QIcon lineIcon(void (*paint)(QPainter&, const QRectF&, const QColor&));

} // namespace pelican
