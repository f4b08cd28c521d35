#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <vector>

class QPainter;
class QTextLayout;
class QWidget;

namespace pelican {

/// Laid-out texts (and other painted parts) of a painted list, each drawn once into a pixmap and copied on later paints:
/// drawing a shaped line costs about ten times copying its pixels, and a resize step, a scroll
/// or a repaint after a change nearby draws the same texts again. One slot per text; a slot is
/// forgotten when its text is laid out anew or restyled. Only the texts painted lately are
/// kept, and none larger than a screenful. A picture is opaque, filled with the colour the text lies
/// on, so its text is antialiased as on the page (by subpixels where the platform does); texts on
/// no single opaque colour (a gradient, a translucent fill, a selection) are drawn directly.
class TextPictures {
public:
    /// What a picture lies on: an opaque colour filling `bounds` (painter coordinates) where
    /// nothing else is painted; the picture's room for overhanging ink is cut to `bounds`.
    struct Ground {
        QColor color;
        QRectF bounds;
    };
    /// The colour a widget's painting lies on: the background of the nearest widget, itself or
    /// above, that fills its background; invalid when that is no single opaque colour.
    static QColor groundOf(const QWidget* widget);

    explicit TextPictures(int keep = 300);

    void resize(std::size_t count);
    void forget(std::size_t index);
    void clear();
    /// Marks a new paint: the pictures not drawn in the last few paints may go.
    void beginPaint() { ++m_paints; }
    /// Draws `layout` (its lines positioned inside `size`) at `origin` in `pen` from slot
    /// `index` over `ground`, made now when missing or when the ground changed; false when the
    /// ground is not opaque or the text too large to keep (the caller draws it).
    bool draw(QPainter& p, std::size_t index, const QTextLayout& layout, QSizeF size, QPointF origin, const QColor& pen,
        const Ground& ground);
    /// The same for any painted part of `size` (a row's head): `paint` draws it at (0, 0).
    bool draw(QPainter& p, std::size_t index, QSizeF size, QPointF origin, const Ground& ground,
        const std::function<void(QPainter&)>& paint);
    int kept() const { return m_count; }

private:
    void drop(std::size_t index);

    std::vector<QPixmap> m_pictures;
    std::vector<QRgb> m_grounds;
    std::vector<quint64> m_drawnAt;
    quint64 m_paints = 0;
    int m_count = 0;
    int m_keep;
};

} // namespace pelican
