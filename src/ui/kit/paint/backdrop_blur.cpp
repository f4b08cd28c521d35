/*
 * Paints a blurred picture of one widget as the background of another. The widget behind is
 * remembered as a property on the overlay; at paint time the area under the overlay is rendered
 * into a quarter-size image, blurred there with three box passes in each direction, and drawn back
 * scaled up. Working small cuts the pixel count to about a sixteenth, and the scaling hides the
 * lost detail.
 */
#include "ui/kit/paint/backdrop_blur.h"

#include <QPainter>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelican {

namespace {

constexpr const char* kBackdropProperty = "pelicanBlurBackdrop";
constexpr qreal kGrabScale = 0.25;

/// One box pass of radius `r` along rows (`horizontal`) or columns, on premultiplied pixels.
void boxPass(QImage& image, int r, bool horizontal)
{
    if (r <= 0)
        return;
    const int w = image.width(), h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    std::vector<QRgb> line(static_cast<size_t>(length));
    const int window = 2 * r + 1;
    for (int l = 0; l < lines; ++l) {
        // The line is copied first because results overwrite the image in place, while the sliding
        // window still needs the original pixels.
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = horizontal ? reinterpret_cast<const QRgb*>(image.constScanLine(l))[i]
                                         : reinterpret_cast<const QRgb*>(image.constScanLine(i))[l];
        // Positions beyond the ends repeat the edge pixel, so borders do not darken and a window
        // longer than the line still works.
        const auto at = [&](int i) { return line[size_t(std::clamp(i, 0, length - 1))]; };
        int a = 0, rr = 0, g = 0, b = 0;
        for (int i = -r; i <= r; ++i) {
            const QRgb px = at(i);
            a += qAlpha(px), rr += qRed(px), g += qGreen(px), b += qBlue(px);
        }
        for (int i = 0; i < length; ++i) {
            const QRgb out = qRgba(rr / window, g / window, b / window, a / window);
            if (horizontal)
                reinterpret_cast<QRgb*>(image.scanLine(l))[i] = out;
            else
                reinterpret_cast<QRgb*>(image.scanLine(i))[l] = out;
            // Moves the window by one pixel, so the cost does not grow with the radius. For r = 1
            // and values 10, 20, 30 the first sum is 10 + 10 + 20 = 40, giving 13; adding 30 and
            // dropping 10 makes 60, giving 20; the same again makes 80, giving 26.
            const QRgb in = at(i + r + 1), gone = at(i - r);
            a += qAlpha(in) - qAlpha(gone);
            rr += qRed(in) - qRed(gone);
            g += qGreen(in) - qGreen(gone);
            b += qBlue(in) - qBlue(gone);
        }
    }
}

} // namespace

QImage gaussianBlurred(const QImage& source, qreal sigma)
{
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull() || sigma <= 0)
        return image;
    // Three boxes whose widths add up to the Gaussian's variance (the usual n = 3 split).
    const int n = 3;
    const qreal ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = int(std::floor(ideal));
    // Widths must be odd to centre on a pixel. For sigma 2 the ideal is about 4.12, so lower is 3
    // and upper 5; m comes to 1.5, rounded to 2, and the passes use radii 1, 1 and 2.
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const int m = int(std::round((12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4 * lower - 4)));
    for (int i = 0; i < n; ++i) {
        const int r = ((i < m ? lower : upper) - 1) / 2;
        boxPass(image, r, true);
        boxPass(image, r, false);
    }
    return image;
}

void setBlurBackdrop(QWidget* overlay, QWidget* behind)
{
    // A guarded pointer is stored, so the property reads as null once the widget behind is
    // destroyed. It also reads as null if it was never set.
    overlay->setProperty(kBackdropProperty, QVariant::fromValue(QPointer<QWidget>(behind)));
}

QWidget* blurBackdropOf(const QWidget* overlay)
{
    return overlay->property(kBackdropProperty).value<QPointer<QWidget>>().data();
}

void paintBlurredBackdrop(QPainter& p, const QWidget* overlay, qreal sigma)
{
    QWidget* behind = blurBackdropOf(overlay);
    if (!behind || !behind->isVisible() || overlay->width() <= 0 || overlay->height() <= 0)
        return;
    // The overlay's rect in the backdrop, widened by three deviations so the blur's edges
    // draw on real content.
    const QPoint origin = behind->mapFrom(overlay->window(), overlay->mapTo(overlay->window(), QPoint(0, 0)));
    const QRect under(origin, overlay->size());
    const int reach = int(std::ceil(3 * sigma));
    const QRect grab = under.adjusted(-reach, -reach, reach, reach).intersected(behind->rect());
    if (grab.isEmpty())
        return;
    QImage small(std::max(1, int(std::ceil(grab.width() * kGrabScale))), std::max(1, int(std::ceil(grab.height() * kGrabScale))),
        QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and parts that the widget leaves unpainted would show
    // them.
    small.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the image is read for blurring.
        QPainter grabber(&small);
        grabber.scale(kGrabScale, kGrabScale);
        behind->render(&grabber, QPoint(), QRegion(grab), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    // Sigma shrinks with the picture: 12 on screen becomes 3 here. With that sigma a 400 by 100
    // overlay grabs 472 by 172, held in 118 by 43 pixels.
    const QImage blurred = gaussianBlurred(small, sigma * kGrabScale);
    p.save();
    // The picture reaches beyond the overlay by the extra margin, so it starts at a negative
    // offset and must be cut to the overlay's own rect.
    p.setClipRect(overlay->rect());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(QPointF(grab.topLeft() - origin), QSizeF(grab.size())), blurred);
    p.restore();
}

} // namespace pelican
