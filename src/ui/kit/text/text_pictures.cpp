/*
 * Keeps painted texts as opaque pixmaps, one slot per text, and copies them on later paints.
 * resize() sets up the slots first, beginPaint() advances the paint counter, and draw() compares a
 * slot with the current pixel ratio, size and ground, repaints it if needed and copies the part
 * inside the ground. The vectors share one index, and m_count follows the number of filled slots
 * through drop(). When draw() returns false it has painted nothing.
 */
#include "ui/kit/text/text_pictures.h"

#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <QWidget>

#include <cmath>

namespace pelican {

namespace {

/// Room around the lines for glyphs that reach past their advance (italics, overhangs).
constexpr int kInk = 4;
constexpr qint64 kLargestPicture = 1600 * 1000;

} // namespace

TextPictures::TextPictures(int keep)
    : m_keep(keep)
{
}

void TextPictures::resize(std::size_t count)
{
    m_count = 0;
    m_pictures.assign(count, QPixmap());
    m_drawnAt.assign(count, 0);
    m_grounds.assign(count, 0);
}

QColor TextPictures::groundOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (!w->autoFillBackground() && !w->isWindow())
            continue;
        const QBrush brush = w->palette().brush(w->backgroundRole());
        // The first filled widget or window decides: a gradient or translucent fill gives an
        // invalid colour instead of a search further up.
        return brush.style() == Qt::SolidPattern && brush.color().alpha() == 255 ? brush.color() : QColor();
    }
    return {};
}

void TextPictures::drop(std::size_t index)
{
    if (m_pictures[index].isNull())
        return;
    m_pictures[index] = QPixmap();
    --m_count;
}

void TextPictures::forget(std::size_t index)
{
    if (index < m_pictures.size())
        drop(index);
}

void TextPictures::clear()
{
    for (QPixmap& picture : m_pictures)
        picture = QPixmap();
    m_count = 0;
}

bool TextPictures::draw(QPainter& p, std::size_t index, const QTextLayout& layout, QSizeF size, QPointF origin, const QColor& pen,
    const Ground& ground)
{
    return draw(p, index, size, origin, ground, [&layout, &pen](QPainter& ip) {
        ip.setPen(pen);
        layout.draw(&ip, QPointF(0, 0));
    });
}

bool TextPictures::draw(QPainter& p, std::size_t index, QSizeF size, QPointF origin, const Ground& ground,
    const std::function<void(QPainter&)>& paint)
{
    // A transparent picture would lose the subpixel antialiasing the page gives: drawn directly.
    if (index >= m_pictures.size() || !ground.color.isValid() || ground.color.alpha() != 255)
        return false;
    // Text of 100.3 by 20 becomes a picture of 109 by 28: rounded up, plus 4 on each side.
    const QSize whole(int(std::ceil(size.width())) + 2 * kInk, int(std::ceil(size.height())) + 2 * kInk);
    if (size.isEmpty() || qint64(whole.width()) * whole.height() > kLargestPicture)
        return false;
    const qreal dpr = p.device() ? p.device()->devicePixelRatio() : 1.0;
    QPixmap& picture = m_pictures[index];
    const QRgb rgb = ground.color.rgb();
    // The pen and the layout are not compared, so a recoloured or changed text needs forget()
    // first.
    if (!picture.isNull()
        && (picture.devicePixelRatio() != dpr || picture.deviceIndependentSize().toSize() != whole || m_grounds[index] != rgb))
        drop(index);
    if (picture.isNull()) {
        // m_keep is a soft limit: only pictures unused for more than two paints go. In paint 10
        // one last drawn in 7 is dropped and one from 8 stays, so a paint showing more texts than
        // m_keep still keeps them.
        if (m_count >= m_keep) {
            for (std::size_t i = 0; i < m_pictures.size(); ++i) {
                if (m_drawnAt[i] + 2 < m_paints)
                    drop(i);
            }
        }
        QImage image(whole * dpr, QImage::Format_RGB32);
        image.setDevicePixelRatio(dpr);
        image.fill(ground.color);
        QPainter ip(&image);
        ip.setRenderHints(p.renderHints());
        ip.translate(kInk, kInk);
        paint(ip);
        ip.end();
        picture = QPixmap::fromImage(std::move(image));
        m_grounds[index] = rgb;
        ++m_count;
    }
    m_drawnAt[index] = m_paints;
    // The opaque margin may not cover what lies beside the text: cut to the ground's bounds, in
    // whole device pixels of the picture so its pixels land where they were drawn.
    const QPointF corner = origin - QPointF(kInk, kInk);
    const QRectF keep = QRectF(corner, QSizeF(whole)) & ground.bounds;
    if (keep.isEmpty())
        return true;
    // Rounding inwards takes no pixels from outside the bounds: at a ratio of 1.5, edges 3 and 107
    // from the corner lie at 4.5 and 160.5 and become 5 and 160.
    const double left = std::ceil((keep.left() - corner.x()) * dpr);
    const double top = std::ceil((keep.top() - corner.y()) * dpr);
    const double right = std::floor((keep.right() - corner.x()) * dpr);
    const double bottom = std::floor((keep.bottom() - corner.y()) * dpr);
    if (right <= left || bottom <= top)
        return true;
    const QRectF source(left, top, right - left, bottom - top);
    p.drawPixmap(QRectF(corner + source.topLeft() / dpr, source.size() / dpr), picture, source);
    return true;
}

} // namespace pelican
