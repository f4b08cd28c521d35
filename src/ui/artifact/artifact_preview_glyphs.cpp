/*
 * Paints a set of line icons as vectors and offers them as a passive view and as a button.
 * paintArtifactGlyph does the drawing for both, scaling each shape to the box it gets, so the
 * widgets only choose box and colour. The button adds a background for its look, a focus ring, an
 * optional label and a busy state, in which a child ring widget takes the place of the glyph. Its
 * sizeHint and paintEvent share the same font and gap and have to be kept in step.
 */
#include "ui/artifact/artifact_preview_glyphs.h"

#include "ui/artifact/artifact_preview_state_view.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/style/theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace pelican {

namespace {

// Uses whatever pen the painter holds, so it takes on the colour and width of the glyph it
// crosses. Callers draw it last to put it on top.
void strikeThrough(QPainter& p, const QRectF& b)
{
    p.drawLine(b.topLeft() + QPointF(b.width() * 0.08, b.height() * 0.08),
        b.bottomRight() - QPointF(b.width() * 0.08, b.height() * 0.08));
}

} // namespace

void paintArtifactGlyph(QPainter& p, ArtifactGlyph glyph, const QRectF& box, const QColor& color)
{
    // Pen, brush and render hint are restored at the end. Each case therefore has to leave by
    // break; a return would skip restore() and leak the state to the caller.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = std::min(box.width(), box.height());
    // Shapes live in a centred square of 0.8 of the shorter side, which leaves room for strokes
    // that reach past its edge. A box of 24 by 20 gives s = 20 and a square of 16. As w is both
    // its width and height, every measure below is a share of w.
    const QRectF b(box.center().x() - s * 0.4, box.center().y() - s * 0.4, s * 0.8, s * 0.8);
    // The stroke grows with the icon, but below a side of about 18 it stays at 1.4 so that small
    // icons do not fade.
    QPen pen(color, std::max<qreal>(1.4, s / 13), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF c = b.center();
    const qreal w = b.width();
    switch (glyph) {
    case ArtifactGlyph::Document: {
        QPainterPath page;
        const QRectF r(c.x() - w * 0.34, b.top(), w * 0.68, w);
        page.moveTo(r.topLeft());
        // The outline stops 0.22 w short of the top right corner and slants down by the same
        // amount, which makes the folded corner.
        page.lineTo(r.right() - w * 0.22, r.top());
        page.lineTo(r.right(), r.top() + w * 0.22);
        page.lineTo(r.bottomRight());
        page.lineTo(r.bottomLeft());
        page.closeSubpath();
        p.drawPath(page);
        for (int i = 0; i < 3; ++i) {
            // The three text lines fall at 0.42, 0.60 and 0.78 of the page height, all below the
            // fold.
            const qreal y = r.top() + w * (0.42 + 0.18 * i);
            p.drawLine(QPointF(r.left() + w * 0.14, y), QPointF(r.right() - w * 0.14, y));
        }
        break;
    }
    case ArtifactGlyph::EyeOff: {
        QPainterPath eye;
        eye.moveTo(b.left(), c.y());
        // A quadratic curve between two points of equal height rises only half as far as its
        // control point, so 0.62 w gives lids 0.31 w above and below the centre.
        eye.quadTo(c.x(), c.y() - w * 0.62, b.right(), c.y());
        eye.quadTo(c.x(), c.y() + w * 0.62, b.left(), c.y());
        p.drawPath(eye);
        p.drawEllipse(c, w * 0.14, w * 0.14);
        strikeThrough(p, b);
        break;
    }
    case ArtifactGlyph::ShieldCross: {
        QPainterPath shield;
        shield.moveTo(c.x(), b.top());
        shield.lineTo(b.right() - w * 0.08, b.top() + w * 0.16);
        shield.quadTo(b.right() - w * 0.08, b.bottom() - w * 0.2, c.x(), b.bottom());
        shield.quadTo(b.left() + w * 0.08, b.bottom() - w * 0.2, b.left() + w * 0.08, b.top() + w * 0.16);
        shield.closeSubpath();
        p.drawPath(shield);
        const qreal d = w * 0.14;
        p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
        p.drawLine(c + QPointF(d, -d), c + QPointF(-d, d));
        break;
    }
    case ArtifactGlyph::Lock: {
        const QRectF body(b.left() + w * 0.12, c.y() - w * 0.06, w * 0.76, w * 0.56);
        p.drawRoundedRect(body, w * 0.08, w * 0.08);
        QPainterPath shackle;
        shackle.moveTo(c.x() - w * 0.22, body.top());
        shackle.lineTo(c.x() - w * 0.22, b.top() + w * 0.22);
        // The arc starts at 180 degrees, the left end at half the height of its rectangle. That is
        // b.top() + 0.22 w, just where the left leg ends. The negative sweep goes over the top to
        // the right leg, so the shackle is one unbroken line.
        shackle.arcTo(QRectF(c.x() - w * 0.22, b.top(), w * 0.44, w * 0.44), 180, -180);
        shackle.lineTo(c.x() + w * 0.22, body.top());
        p.drawPath(shackle);
        p.drawLine(QPointF(c.x(), body.center().y() - w * 0.06), QPointF(c.x(), body.center().y() + w * 0.08));
        break;
    }
    case ArtifactGlyph::TimerOff: {
        // The dial sits 0.06 w low to make room for the button above it. That button is drawn
        // slightly above b, inside the margin left by the 0.8 scale.
        const QPointF centre(c.x(), c.y() + w * 0.06);
        p.drawEllipse(centre, w * 0.4, w * 0.4);
        p.drawLine(QPointF(c.x() - w * 0.12, b.top() - w * 0.04), QPointF(c.x() + w * 0.12, b.top() - w * 0.04));
        p.drawLine(centre, centre + QPointF(0, -w * 0.22));
        strikeThrough(p, b);
        break;
    }
    case ArtifactGlyph::CloudOff: {
        QPainterPath cloud;
        const qreal base = c.y() + w * 0.24;
        cloud.moveTo(b.left() + w * 0.18, base);
        // The sweep starts at the lowest point of the left circle, which is the point moved to
        // above. arcTo joins each later arc to the one before by a straight line, the last arc
        // ends on the base again, and closing the path draws the flat underside.
        cloud.arcTo(QRectF(b.left(), base - w * 0.36, w * 0.36, w * 0.36), 270, -180);
        cloud.arcTo(QRectF(b.left() + w * 0.18, base - w * 0.66, w * 0.5, w * 0.5), 160, -150);
        cloud.arcTo(QRectF(b.right() - w * 0.42, base - w * 0.42, w * 0.42, w * 0.42), 90, -180);
        cloud.closeSubpath();
        p.drawPath(cloud);
        strikeThrough(p, b);
        break;
    }
    case ArtifactGlyph::Error:
        paintErrorIcon(p, b, color);
        break;
    case ArtifactGlyph::Refresh: {
        const QRectF ring(c.x() - w * 0.36, c.y() - w * 0.36, w * 0.72, w * 0.72);
        // From 60 degrees the arc runs 290 degrees counterclockwise and leaves a gap of 70 between
        // 350 and 60.
        p.drawArc(ring, 60 * 16, 290 * 16);
        // The arrowhead belongs at the start of the arc, the 60 degree point. The sine is
        // subtracted because y grows downwards here while Qt counts angles upwards: the tip lies
        // 0.18 w right of the centre and about 0.31 w above it.
        const QPointF tip(c.x() + w * 0.36 * std::cos(M_PI / 3), c.y() - w * 0.36 * std::sin(M_PI / 3));
        p.drawLine(tip, tip + QPointF(-w * 0.24, -w * 0.04));
        p.drawLine(tip, tip + QPointF(w * 0.02, w * 0.24));
        break;
    }
    case ArtifactGlyph::Download:
        p.drawLine(QPointF(c.x(), b.top() + w * 0.04), QPointF(c.x(), c.y() + w * 0.18));
        p.drawPolyline(QList<QPointF> { QPointF(c.x() - w * 0.24, c.y() - w * 0.06), QPointF(c.x(), c.y() + w * 0.18),
            QPointF(c.x() + w * 0.24, c.y() - w * 0.06) });
        p.drawLine(QPointF(b.left() + w * 0.1, b.bottom() - w * 0.04), QPointF(b.right() - w * 0.1, b.bottom() - w * 0.04));
        break;
    case ArtifactGlyph::Close:
        paintCloseIcon(p, b, color);
        break;
    case ArtifactGlyph::Play: {
        QPainterPath tri;
        tri.moveTo(c.x() - w * 0.2, c.y() - w * 0.28);
        tri.lineTo(c.x() + w * 0.3, c.y());
        tri.lineTo(c.x() - w * 0.2, c.y() + w * 0.28);
        tri.closeSubpath();
        p.fillPath(tri, color);
        break;
    }
    case ArtifactGlyph::Pause:
        p.fillRect(QRectF(c.x() - w * 0.24, c.y() - w * 0.28, w * 0.16, w * 0.56), color);
        p.fillRect(QRectF(c.x() + w * 0.08, c.y() - w * 0.28, w * 0.16, w * 0.56), color);
        break;
    case ArtifactGlyph::AudioWave: {
        const qreal heights[] = { 0.3, 0.6, 0.9, 0.5, 0.75, 0.35 };
        const qreal step = w / 6;
        for (int i = 0; i < 6; ++i) {
            // Half a step centres each bar in its slot. With w = 24 the slots are 4 wide, the
            // first bar stands 2 from the left edge, and a height of 0.3 reaches 3.6 either way
            // from the middle.
            const qreal x = b.left() + step * (i + 0.5);
            const qreal h = w * heights[i] / 2;
            p.drawLine(QPointF(x, c.y() - h), QPointF(x, c.y() + h));
        }
        break;
    }
    case ArtifactGlyph::FullScreen: {
        const qreal e = w * 0.28;
        p.drawPolyline(QList<QPointF> { b.topLeft() + QPointF(0, e), b.topLeft(), b.topLeft() + QPointF(e, 0) });
        p.drawPolyline(QList<QPointF> { b.topRight() + QPointF(-e, 0), b.topRight(), b.topRight() + QPointF(0, e) });
        p.drawPolyline(QList<QPointF> { b.bottomRight() + QPointF(0, -e), b.bottomRight(), b.bottomRight() + QPointF(-e, 0) });
        p.drawPolyline(QList<QPointF> { b.bottomLeft() + QPointF(e, 0), b.bottomLeft(), b.bottomLeft() + QPointF(0, -e) });
        break;
    }
    }
    p.restore();
}

ArtifactGlyphView::ArtifactGlyphView(ArtifactGlyph glyph, qreal side, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_color(color)
{
    // Mouse events pass through to the widget beneath, so a glyph placed on a clickable parent
    // does not swallow its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Rounding up keeps a fractional side from being cut: 17.5 becomes 18.
    setFixedSize(int(std::ceil(side)), int(std::ceil(side)));
}

void ArtifactGlyphView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintArtifactGlyph(p, m_glyph, QRectF(rect()), m_color);
}

ArtifactGlyphButton::ArtifactGlyphButton(ArtifactGlyph glyph, qreal glyphSize, QString text, Look look, QWidget* parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
    , m_glyphSize(glyphSize)
    , m_look(look)
{
    setText(text);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void ArtifactGlyphButton::setGlyph(ArtifactGlyph glyph)
{
    m_glyph = glyph;
    update();
}

void ArtifactGlyphButton::setBusy(bool busy)
{
    // Repeating the current state does nothing, so a second setBusy(true) neither leaks a ring nor
    // restarts the one shown.
    if (busy == isBusy())
        return;
    if (busy) {
        const auto& t = ArtifactPreviewTokens::standard();
        m_busy = new ArtifactProgressRing(std::nullopt, t.headerSpinner, this);
        // Clicks on the ring reach the button, whose enabled state setBusy leaves alone.
        m_busy->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_busy->move((width() - m_busy->width()) / 2, (height() - m_busy->height()) / 2);
        // A child created after its parent became visible stays hidden until it is shown
        // explicitly.
        m_busy->show();
    } else {
        delete m_busy;
        m_busy = nullptr;
    }
    update();
}

QSize ArtifactGlyphButton::sizeHint() const
{
    const int minimum = int(ArtifactPreviewTokens::standard().minTarget);
    if (text().isEmpty())
        return QSize(minimum, minimum);
    const QFontMetrics metrics(theme().font(theme().type.body, 500));
    // Width is glyph, gap of 6, text and 28 of padding: a glyph of 18 with a text 40 wide needs
    // 92. Measure with the same font as paintEvent, or the label will not fit its button. The
    // minimum target size applies on both axes.
    return QSize(std::max(minimum, int(m_glyphSize) + 6 + metrics.horizontalAdvance(text()) + 28), minimum);
}

void ArtifactGlyphButton::resizeEvent(QResizeEvent*)
{
    if (m_busy)
        m_busy->move((width() - m_busy->width()) / 2, (height() - m_busy->height()) / 2);
}

void ArtifactGlyphButton::keyPressEvent(QKeyEvent* event)
{
    // Keys the helper does not take go on to the base class, which keeps the space bar working.
    if (!clickOnEnter(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

void ArtifactGlyphButton::paintEvent(QPaintEvent*)
{
    const auto& t = ArtifactPreviewTokens::standard();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool hovered = isEnabled() && underMouse();
    // Disabled grey is settled here for all looks. The Outlined case below swaps in the accent
    // colour only while the button is enabled.
    QColor ink = isEnabled() ? (m_look == Look::Filled ? theme().colors.white : t.icon) : QColor::fromRgba(0xFFB8B8BC);
    switch (m_look) {
    case Look::Flat:
        if (hovered || isDown())
            p.fillPath([&] { QPainterPath r; r.addRoundedRect(box, 8, 8); return r; }(), QColor(0, 0, 0, isDown() ? 18 : 10));
        break;
    case Look::Outlined:
        p.setPen(QPen(hovered ? t.accent : QColor::fromRgba(0xFFD6D1CA), 1));
        p.setBrush(hovered ? QColor(0, 0, 0, 6) : QColor(Qt::transparent));
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        ink = isEnabled() ? t.accent : ink;
        break;
    case Look::Filled:
        p.setPen(Qt::NoPen);
        p.setBrush(isEnabled() ? (hovered ? t.accent.darker(110) : t.accent) : QColor::fromRgba(0xFFE2E2E4));
        p.drawEllipse(box);
        break;
    }
    if (focusRingShown(this)) {
        p.setPen(QPen(theme().desktop.strongAccent, theme().desktop.focusBorderWidth));
        p.setBrush(Qt::NoBrush);
        if (m_look == Look::Filled)
            p.drawEllipse(box);
        else
            p.drawRoundedRect(box, 8, 8);
    }
    // Background and focus ring are already painted at this point, so a busy button keeps its
    // shape and focus mark while the ring widget replaces glyph and label.
    if (m_busy)
        return;
    if (text().isEmpty()) {
        paintArtifactGlyph(p, m_glyph, QRectF(box.center() - QPointF(m_glyphSize / 2, m_glyphSize / 2), QSizeF(m_glyphSize, m_glyphSize)), ink);
        return;
    }
    const QFont font = theme().font(theme().type.body, 500);
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text());
    // Glyph, gap and text are centred as one block. In a box centred at 50, a glyph of 18 and a
    // text of 40 make 64, so the glyph starts at 18 and the text at 42.
    const qreal left = box.center().x() - (m_glyphSize + 6 + textWidth) / 2;
    paintArtifactGlyph(p, m_glyph, QRectF(left, box.center().y() - m_glyphSize / 2, m_glyphSize, m_glyphSize), ink);
    p.setPen(ink);
    p.setFont(font);
    p.drawText(QRectF(left + m_glyphSize + 6, box.top(), textWidth + 2, box.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace pelican
