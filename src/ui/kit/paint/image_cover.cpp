/*
 * Scales an image evenly until it fills a box, centres it and clips the overhang to rounded
 * corners.
 */
#include "ui/kit/paint/image_cover.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace pelican::avatar_paint {

void drawCover(QPainter& p, const QImage& image, const QRectF& box, double radius)
{
    if (image.isNull())
        return;
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    p.setClipPath(clip, Qt::IntersectClip);
    // The larger ratio leaves no gap: a 200 by 100 image in a 50 by 50 box scales by 0.5 to 100 by
    // 50, losing 25 at each side.
    const qreal scale = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    const QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2,
        drawn.width(), drawn.height());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image);
    p.restore();
}

} // namespace pelican::avatar_paint
