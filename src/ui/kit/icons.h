#pragma once

#include <QColor>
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

} // namespace pelican
