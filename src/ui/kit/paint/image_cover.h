#pragma once

class QImage;
class QPainter;
class QRectF;

namespace pelican::avatar_paint {

/// `image` cropped to cover `box`, clipped to a rounded square of `radius`.
void drawCover(QPainter& p, const QImage& image, const QRectF& box, double radius);

} // namespace pelican::avatar_paint
