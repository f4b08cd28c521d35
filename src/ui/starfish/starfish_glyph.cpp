/*
 * Draws a small symbol at any size from vector paths. `paintStarfishGlyph()` maps the 24-unit box
 * onto the target square, fetches the path and either fills it or strokes it with a round pen.
 * Parts that need a fill beside a stroke, namely the dots and the head of the note, are added
 * afterwards in the same coordinates. The painter's state is saved and restored around all of it.
 */
#include "ui/starfish/starfish_glyph.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace pelican {

namespace {

// Paths in a 24-unit box with the centre at (12, 12), the grid icon fonts are drawn on.
QPainterPath starfishGlyphPath(StarfishGlyph glyph)
{
    QPainterPath path;
    switch (glyph) {
    case StarfishGlyph::Sparkle: {
        // `r` is the distance from centre to tip. Each side runs from tip to tip with the centre
        // as control point, which bends it inward. The first star has its top tip at (10, 5).
        auto star = [&path](QPointF c, double r) {
            path.moveTo(c.x(), c.y() - r);
            path.quadTo(c, QPointF(c.x() + r, c.y()));
            path.quadTo(c, QPointF(c.x(), c.y() + r));
            path.quadTo(c, QPointF(c.x() - r, c.y()));
            path.quadTo(c, QPointF(c.x(), c.y() - r));
            path.closeSubpath();
        };
        star(QPointF(10, 13), 8);
        star(QPointF(18.5, 5.5), 3.5);
        star(QPointF(19, 18.5), 2.5);
        break;
    }
    case StarfishGlyph::Question:
        path.moveTo(7.5, 9);
        path.cubicTo(7.5, 4, 16.5, 4, 16.5, 9);
        path.cubicTo(16.5, 12, 12, 12, 12, 15.5);
        path.lineTo(12, 16);
        break;
    case StarfishGlyph::Anger:
        // Four bent strokes around an empty centre.
        for (int i = 0; i < 4; ++i) {
            // The strokes sit on the diagonals, at 45, 135, 225 and 315 degrees. (ca, sa) points
            // outward and `ta` runs across it. Both lines of a stroke start 4.5 units from the
            // centre, 4 to either side, and meet at 7.5, so the bend points outward.
            const double a = i * std::numbers::pi / 2 + std::numbers::pi / 4;
            const double ca = std::cos(a);
            const double sa = std::sin(a);
            const QPointF c(12 + 6 * ca, 12 + 6 * sa);
            const QPointF ta(-sa, ca);
            path.moveTo(c + ta * 4 - QPointF(ca, sa) * 1.5);
            path.lineTo(c - QPointF(ca, sa) * 1.5 + QPointF(ca, sa) * 3);
            path.moveTo(c - ta * 4 - QPointF(ca, sa) * 1.5);
            path.lineTo(c - QPointF(ca, sa) * 1.5 + QPointF(ca, sa) * 3);
        }
        break;
    case StarfishGlyph::Note:
        path.moveTo(13, 17);
        path.lineTo(13, 4);
        path.lineTo(18, 7);
        break;
    case StarfishGlyph::Pen:
        path.moveTo(5, 19);
        path.lineTo(6, 15);
        path.lineTo(16, 5);
        path.lineTo(19, 8);
        path.lineTo(9, 18);
        path.closeSubpath();
        break;
    case StarfishGlyph::PaperPlane:
        path.moveTo(3, 20);
        path.lineTo(21, 12);
        path.lineTo(3, 4);
        // The points at y 10 and 14 cut a wedge into the tail as far as (15, 12).
        path.lineTo(3, 10);
        path.lineTo(15, 12);
        path.lineTo(3, 14);
        path.closeSubpath();
        break;
    case StarfishGlyph::Envelope:
        path.addRoundedRect(QRectF(3, 6, 18, 13), 2, 2);
        path.moveTo(4, 8);
        path.lineTo(12, 13);
        path.lineTo(20, 8);
        break;
    case StarfishGlyph::ArrowUp:
        path.moveTo(12, 20);
        path.lineTo(12, 5);
        path.moveTo(6, 11);
        path.lineTo(12, 5);
        path.lineTo(18, 11);
        break;
    case StarfishGlyph::Bell:
        path.moveTo(5, 17);
        path.lineTo(19, 17);
        path.lineTo(17.5, 15);
        path.lineTo(17.5, 10.5);
        path.cubicTo(17.5, 3.5, 6.5, 3.5, 6.5, 10.5);
        path.lineTo(6.5, 15);
        path.closeSubpath();
        // The clapper starts at y 17.5, half a unit below the rim, so it stays a separate shape.
        path.addEllipse(QPointF(12, 19.5), 2, 2);
        break;
    case StarfishGlyph::Exclamation:
        path.moveTo(12, 4);
        path.lineTo(12, 14);
        break;
    case StarfishGlyph::Power:
        path.moveTo(12, 3);
        path.lineTo(12, 12);
        path.arcMoveTo(QRectF(4.5, 5, 15, 15), 60);
        path.arcTo(QRectF(4.5, 5, 15, 15), 60, 300 - 60 - 360);
        break;
    }
    return path;
}

// Filled glyphs; the others are strokes.
bool starfishGlyphFilled(StarfishGlyph glyph)
{
    return glyph == StarfishGlyph::Sparkle || glyph == StarfishGlyph::Pen || glyph == StarfishGlyph::PaperPlane
        || glyph == StarfishGlyph::Bell;
}

// The dots that finish a question or exclamation mark.
bool starfishGlyphHasDot(StarfishGlyph glyph)
{
    return glyph == StarfishGlyph::Question || glyph == StarfishGlyph::Exclamation;
}

} // namespace

void paintStarfishGlyph(QPainter& p, StarfishGlyph glyph, QPointF centre, double size, const QColor& color)
{
    // Also keeps a zero scale out of the transform.
    if (size <= 0 || color.alpha() == 0)
        return;
    p.save();
    // Transforms apply to the path in reverse order: (12, 12) moves to the origin, is scaled, then
    // lands on `centre`. The pen scales too: at size 16 its 2.6 units become about 1.7.
    p.translate(centre);
    p.scale(size / 24, size / 24);
    p.translate(-12, -12);
    const QPainterPath path = starfishGlyphPath(glyph);
    if (starfishGlyphFilled(glyph)) {
        p.fillPath(path, color);
    } else {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
    }
    if (starfishGlyphHasDot(glyph)) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The top of the dot is at 17.8. The question mark's stroke ends at 16 plus a round cap of
        // 1.3, which leaves a gap of half a unit.
        p.drawEllipse(QPointF(12, 19.5), 1.7, 1.7);
    }
    if (glyph == StarfishGlyph::Note) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The head reaches x 13.2 and so joins the stem at x 13.
        p.drawEllipse(QPointF(10, 17), 3.2, 2.6);
    }
    p.restore();
}

} // namespace pelican
