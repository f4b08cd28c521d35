/*
 * Fits a 3:1 band into an area and paints the picture there from shapes sized in fractions of the
 * band's height, so the proportions hold at any size.
 */
#include "ui/assistant/assistant_hero_picture.h"

#include "ui/kit/style/theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace pelican {

QRectF assistantHeroBox(const QRectF& area)
{
    // The tighter side decides: 600 by 100 gives h = 100 and a box 300 wide starting 150 in; 300
    // by 200 gives h = 100, full width and 50 free above and below.
    const qreal h = std::min(area.height(), area.width() / 3);
    return QRectF(area.center().x() - h * 1.5, area.top() + (area.height() - h) / 2, h * 3, h);
}

void paintAssistantHeroPicture(QPainter& p, const QRectF& box, const AssistantTokens& t)
{
    const qreal h = box.height();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(box.topLeft(), box.bottomLeft());
    sky.setColorAt(0, t.accentFill);
    sky.setColorAt(1, t.neutralFill);
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRoundedRect(box, h * 0.12, h * 0.12);
    // A pelican: body, head, beak and pouch.
    const qreal u = h / 10;
    // Anchor of the whole bird: its parts are offsets from here in tenths of the height.
    const QPointF c(box.center().x(), box.top() + h * 0.58);
    p.setBrush(t.card);
    p.drawEllipse(QRectF(c.x() - 2.6 * u, c.y() - 1.6 * u, 5.2 * u, 3.4 * u));
    p.drawEllipse(QRectF(c.x() + 0.8 * u, c.y() - 4.2 * u, 2.2 * u, 2.2 * u));
    QPainterPath beak;
    beak.moveTo(c.x() + 2.8 * u, c.y() - 3.4 * u);
    beak.lineTo(c.x() + 6.2 * u, c.y() - 2.4 * u);
    beak.quadTo(c.x() + 4.4 * u, c.y() - 0.6 * u, c.x() + 2.6 * u, c.y() - 2.4 * u);
    beak.closeSubpath();
    p.setBrush(t.accent);
    p.drawPath(beak);
    p.setBrush(t.title);
    p.drawEllipse(QPointF(c.x() + 2.0 * u, c.y() - 3.4 * u), 0.22 * u, 0.22 * u);
    // Bars of a chart beside it.
    p.setBrush(t.accent);
    for (int i = 0; i < 3; ++i) {
        // Heights run 1.5, 2.6 and 3.7 units; taking bh off the top gives the bars one baseline,
        // 1.6 units above the bottom.
        const qreal bh = (1.5 + i * 1.1) * u;
        p.drawRoundedRect(QRectF(box.left() + h * 0.35 + i * 0.9 * u, box.bottom() - 1.6 * u - bh, 0.6 * u, bh),
            0.2 * u, 0.2 * u);
    }
    p.restore();
}

} // namespace pelican
