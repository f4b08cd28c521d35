/*
 * Keeps painted list parts as pixmaps, one slot per index, so that a repaint copies pixels instead
 * of drawing again. The owner sizes the slots with resize(), calls beginPaint() before each paint
 * and then draw() per item, which reuses the slot's picture or makes it through a callback. The
 * paint counter stamps each slot on use, and old stamps are what eviction looks for. A false
 * return means nothing was drawn, so the caller must paint the item itself.
 */
#include "ui/kit/text_pictures.h"

#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace pelican {

namespace {

/// Room around the lines for glyphs that reach past their advance (italics, overhangs).
constexpr int kInk = 4;
// Counted in logical pixels with the ink margin included, before the device pixel ratio is
// applied; exactly 1600 by 1000 still passes.
constexpr qint64 kLargestPicture = 1600 * 1000;

} // namespace

TextPictures::TextPictures(int keep)
    : m_keep(keep)
{
}

void TextPictures::resize(std::size_t count)
{
    clear();
    m_pictures.assign(count, QPixmap());
    m_drawnAt.assign(count, 0);
}

// The null check keeps m_count equal to the number of slots that hold a picture. The index is not
// checked here, so callers must pass one in range.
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

bool TextPictures::draw(QPainter& p, std::size_t index, const QTextLayout& layout, QSizeF size, QPointF origin, const QColor& pen)
{
    return draw(p, index, size, origin, [&layout, &pen](QPainter& ip) {
        ip.setPen(pen);
        layout.draw(&ip, QPointF(0, 0));
    });
}

// The pen and content are not compared with what was drawn before: after a colour or text change
// of the same size the slot must be forgotten first, or the old picture is copied.
bool TextPictures::draw(QPainter& p, std::size_t index, QSizeF size, QPointF origin, const std::function<void(QPainter&)>& paint)
{
    if (index >= m_pictures.size())
        return false;
    // A size of 100.2 by 20 gives 101 + 8 by 20 + 8, so 109 by 28.
    const QSize whole(int(std::ceil(size.width())) + 2 * kInk, int(std::ceil(size.height())) + 2 * kInk);
    if (size.isEmpty() || qint64(whole.width()) * whole.height() > kLargestPicture)
        return false;
    const qreal dpr = p.device() ? p.device()->devicePixelRatio() : 1.0;
    QPixmap& picture = m_pictures[index];
    // A picture made for another screen density or size is useless here. Rounding absorbs
    // fractional ratios: 109 wide at 1.25 is stored as 136 pixels, which reads back as 108.8 and
    // rounds to 109.
    if (!picture.isNull() && (picture.devicePixelRatio() != dpr || picture.deviceIndependentSize().toSize() != whole))
        drop(index);
    if (picture.isNull()) {
        // Over the limit, only pictures unused for more than two paints go: in paint 10 those last
        // drawn in paint 7 or before. If all are recent, none goes and the count grows past
        // m_keep.
        if (m_count >= m_keep) {
            for (std::size_t i = 0; i < m_pictures.size(); ++i) {
                if (m_drawnAt[i] + 2 < m_paints)
                    drop(i);
            }
        }
        QImage image(whole * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter ip(&image);
        ip.setRenderHints(p.renderHints());
        ip.translate(kInk, kInk);
        paint(ip);
        // The painter must end before the image is moved into the pixmap.
        ip.end();
        picture = QPixmap::fromImage(std::move(image));
        ++m_count;
    }
    m_drawnAt[index] = m_paints;
    // Shifted back by the margin, so that the callback's (0, 0) lands on origin.
    p.drawPixmap(origin - QPointF(kInk, kInk), picture);
    return true;
}

} // namespace pelican
