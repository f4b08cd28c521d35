/*
 * Draws the assistant's icons as vector strokes on a 24 by 24 grid, so that one set of coordinates
 * serves any box size and colour. The small helpers turn grid coordinates into positions in the
 * caller's box and stroke lines there. The paint function sets up one pen, picks the shape by enum
 * value and hands the painter back in the state it came in. The widget keeps a glyph and a colour
 * and runs that function over its whole rectangle at each repaint.
 */
#include "ui/assistant/assistant_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace pelican {

namespace {

/// A point of the 24-unit design grid inside `box`.
QPointF glyphAt(const QRectF& box, qreal x, qreal y)
{
    // Each axis scales by its own side: in a box with left 10 and width 48, x = 12 lands at 10 +
    // 48 * 12 / 24 = 34. A box that is not square stretches the glyph.
    return { box.left() + box.width() * x / 24, box.top() + box.height() * y / 24 };
}

QRectF glyphRect(const QRectF& box, qreal x, qreal y, qreal w, qreal h)
{
    return { glyphAt(box, x, y), glyphAt(box, x + w, y + h) };
}

void glyphLine(QPainter& p, const QRectF& b, qreal x1, qreal y1, qreal x2, qreal y2)
{
    p.drawLine(glyphAt(b, x1, y1), glyphAt(b, x2, y2));
}

void glyphArrow(QPainter& p, const QRectF& b, bool down)
{
    // y grows downwards, so the down arrow has its tip at 18 and its head strokes start 6 higher,
    // at (6, 12) and (18, 12); the up arrow mirrors this around y = 12.
    const qreal tip = down ? 18 : 6;
    const qreal base = down ? 6 : 18;
    glyphLine(p, b, 12, base, 12, tip);
    glyphLine(p, b, 6, tip + (down ? -6 : 6), 12, tip);
    glyphLine(p, b, 18, tip + (down ? -6 : 6), 12, tip);
}

} // namespace

void paintAssistantGlyph(QPainter& p, AssistantGlyph glyph, const QRectF& b, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is 2 grid units wide but at least 1.2: a box 24 wide gives 2, one 12 wide would
    // give 1 and gets 1.2.
    QPen pen(color, std::max<qreal>(1.2, b.width() / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal u = b.width() / 24;
    switch (glyph) {
    case AssistantGlyph::Chart:
        glyphLine(p, b, 4, 20, 20, 20);
        glyphLine(p, b, 7, 17, 7, 12);
        glyphLine(p, b, 12, 17, 12, 6);
        glyphLine(p, b, 17, 17, 17, 9);
        break;
    case AssistantGlyph::Warning: {
        QPainterPath tri;
        tri.moveTo(glyphAt(b, 12, 3));
        tri.lineTo(glyphAt(b, 22, 20));
        tri.lineTo(glyphAt(b, 2, 20));
        tri.closeSubpath();
        p.drawPath(tri);
        glyphLine(p, b, 12, 9, 12, 14);
        // With the round cap a point becomes a dot as wide as the pen.
        p.drawPoint(glyphAt(b, 12, 17));
        break;
    }
    case AssistantGlyph::Lock:
        p.drawRoundedRect(glyphRect(b, 5, 10, 14, 11), 2 * u, 2 * u);
        // Arc angles count in sixteenths of a degree, anticlockwise from three o'clock: this is
        // the upper half of an ellipse, ending at y = 9, just above the body's top at 10.
        p.drawArc(glyphRect(b, 8, 3, 8, 12), 0, 180 * 16);
        break;
    case AssistantGlyph::Desktop:
        p.drawRoundedRect(glyphRect(b, 3, 4, 18, 12), 2 * u, 2 * u);
        glyphLine(p, b, 12, 16, 12, 20);
        glyphLine(p, b, 8, 20, 16, 20);
        break;
    case AssistantGlyph::Share:
        p.drawEllipse(glyphAt(b, 18, 5), 2.5 * u, 2.5 * u);
        p.drawEllipse(glyphAt(b, 6, 12), 2.5 * u, 2.5 * u);
        p.drawEllipse(glyphAt(b, 18, 19), 2.5 * u, 2.5 * u);
        glyphLine(p, b, 8, 11, 16, 6);
        glyphLine(p, b, 8, 13, 16, 18);
        break;
    case AssistantGlyph::Open:
        p.drawRoundedRect(glyphRect(b, 4, 6, 14, 14), 2 * u, 2 * u);
        glyphLine(p, b, 11, 13, 20, 4);
        glyphLine(p, b, 14, 4, 20, 4);
        glyphLine(p, b, 20, 4, 20, 10);
        break;
    case AssistantGlyph::Refresh:
        // Starts at 60 degrees and sweeps 290, to 350, which leaves a gap of 70; the head's two
        // strokes meet at (17, 6), near the arc's start.
        p.drawArc(glyphRect(b, 4, 4, 16, 16), 60 * 16, 290 * 16);
        glyphLine(p, b, 16, 2, 17, 6);
        glyphLine(p, b, 17, 6, 13, 7);
        break;
    case AssistantGlyph::Info:
        p.drawEllipse(glyphRect(b, 3, 3, 18, 18));
        glyphLine(p, b, 12, 11, 12, 17);
        p.drawPoint(glyphAt(b, 12, 7.5));
        break;
    case AssistantGlyph::SearchOff:
        p.drawEllipse(glyphRect(b, 3, 3, 13, 13));
        glyphLine(p, b, 14, 14, 21, 21);
        glyphLine(p, b, 7, 7, 12, 12);
        glyphLine(p, b, 12, 7, 7, 12);
        break;
    case AssistantGlyph::Document:
        p.drawRoundedRect(glyphRect(b, 5, 3, 14, 18), 2 * u, 2 * u);
        glyphLine(p, b, 8, 9, 16, 9);
        glyphLine(p, b, 8, 13, 16, 13);
        glyphLine(p, b, 8, 17, 13, 17);
        break;
    case AssistantGlyph::Sparkle: {
        QPainterPath star;
        star.moveTo(glyphAt(b, 12, 2));
        star.quadTo(glyphAt(b, 13, 11), glyphAt(b, 22, 12));
        star.quadTo(glyphAt(b, 13, 13), glyphAt(b, 12, 22));
        star.quadTo(glyphAt(b, 11, 13), glyphAt(b, 2, 12));
        star.quadTo(glyphAt(b, 11, 11), glyphAt(b, 12, 2));
        // This shape is filled and has no outline, so it replaces the shared pen and brush; the
        // final restore() undoes that.
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPath(star);
        break;
    }
    case AssistantGlyph::ArrowUp: glyphArrow(p, b, false); break;
    case AssistantGlyph::ArrowDown: glyphArrow(p, b, true); break;
    case AssistantGlyph::Hourglass:
        glyphLine(p, b, 6, 3, 18, 3);
        glyphLine(p, b, 6, 21, 18, 21);
        glyphLine(p, b, 7, 3, 17, 21);
        glyphLine(p, b, 17, 3, 7, 21);
        break;
    case AssistantGlyph::BrokenImage:
        p.drawRoundedRect(glyphRect(b, 3, 4, 18, 16), 2 * u, 2 * u);
        glyphLine(p, b, 3, 15, 9, 10);
        glyphLine(p, b, 9, 10, 13, 14);
        glyphLine(p, b, 13, 14, 21, 6);
        break;
    case AssistantGlyph::Table:
        p.drawRoundedRect(glyphRect(b, 3, 4, 18, 16), 2 * u, 2 * u);
        glyphLine(p, b, 3, 9.5, 21, 9.5);
        glyphLine(p, b, 3, 14.5, 21, 14.5);
        glyphLine(p, b, 10, 4, 10, 20);
        break;
    case AssistantGlyph::Download:
        glyphArrow(p, b, true);
        glyphLine(p, b, 5, 21, 19, 21);
        break;
    case AssistantGlyph::Error:
        p.drawEllipse(glyphRect(b, 3, 3, 18, 18));
        glyphLine(p, b, 12, 7, 12, 13);
        p.drawPoint(glyphAt(b, 12, 16.5));
        break;
    case AssistantGlyph::Close:
        glyphLine(p, b, 7, 7, 17, 17);
        glyphLine(p, b, 17, 7, 7, 17);
        break;
    }
    p.restore();
}

AssistantGlyphView::AssistantGlyphView(AssistantGlyph glyph, QColor color, int side, QWidget* parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_color(std::move(color))
{
    setFixedSize(side, side);
    // Clicks pass through to the widget beneath, so a glyph laid over a button does not block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AssistantGlyphView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintAssistantGlyph(p, m_glyph, QRectF(rect()), m_color);
}

} // namespace pelican
