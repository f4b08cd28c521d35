#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QSizeF>

#include <functional>
#include <vector>

class QPainter;
class QTextLayout;

namespace pelican {

/// Laid-out texts (and other painted parts) of a painted list, each drawn once into a pixmap and copied on later paints:
/// drawing a shaped line costs about ten times copying its pixels, and a resize step, a scroll
/// or a repaint after a change nearby draws the same texts again. One slot per text; a slot is
/// forgotten when its text is laid out anew or restyled. Only the texts painted lately are
/// kept, and none larger than a screenful. Text drawn this way is antialiased in grey, not by
/// subpixels, as it goes onto a transparent picture.
class TextPictures {
public:
    explicit TextPictures(int keep = 300);

    void resize(std::size_t count);
    void forget(std::size_t index);
    void clear();
    /// Marks a new paint: the pictures not drawn in the last few paints may go.
    void beginPaint() { ++m_paints; }
    /// Draws `layout` (its lines positioned inside `size`) at `origin` in `pen` from slot
    /// `index`, made now when missing; false when it is too large to keep (the caller draws it).
    bool draw(QPainter& p, std::size_t index, const QTextLayout& layout, QSizeF size, QPointF origin, const QColor& pen);
    /// The same for any painted part of `size` (a row's head): `paint` draws it at (0, 0).
    bool draw(QPainter& p, std::size_t index, QSizeF size, QPointF origin, const std::function<void(QPainter&)>& paint);
    int kept() const { return m_count; }

private:
    void drop(std::size_t index);

    std::vector<QPixmap> m_pictures;
    std::vector<quint64> m_drawnAt;
    quint64 m_paints = 0;
    int m_count = 0;
    int m_keep;
};

} // namespace pelican
