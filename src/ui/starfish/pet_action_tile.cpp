/*
 * Paints a selectable tile for one action, with all text taken from the action's lookup functions.
 * The action is fixed at construction; selection and text scale are pushed in by the owner, and
 * each paint derives its whole layout from them and the current size. A click does not select the
 * tile by itself: the owner handles the clicked signal and calls setSelected().
 */
#include "ui/starfish/pet_action_tile.h"

#include "ui/kit/paint/icons.h"
#include "ui/kit/style/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStringList>

namespace pelican {

PetActionTile::PetActionTile(StarfishAction action, QWidget* parent)
    : QAbstractButton(parent)
    , m_action(action)
{
    setObjectName(QStringLiteral("pet-action-") + starfishActionId(action));
    setCursor(Qt::PointingHandCursor);
    // The tooltip holds the description followed by one line per placement, while the accessible
    // description holds the placements alone.
    QStringList tip { starfishActionDescription(action) };
    QStringList placements;
    for (const StarfishMessagePlacement placement : starfishMessagePlacements(action)) {
        tip.push_back(starfishPlacementDescription(placement));
        placements.push_back(starfishPlacementDescription(placement));
    }
    setToolTip(tip.join(QLatin1Char('\n')));
    setAccessibleName(starfishActionLabel(action));
    setAccessibleDescription(placements.join(QStringLiteral("；")));
}

void PetActionTile::setSelected(bool selected)
{
    // The owner may set every tile on each refresh, so an unchanged state returns before asking
    // for a repaint.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void PetActionTile::setTextScale(double scale)
{
    m_textScale = scale;
    update();
}

void PetActionTile::paintEvent(QPaintEvent*)
{
    const Theme& t = theme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts a 1 px outline on pixel centres, which keeps it crisp and inside
    // the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath frame;
    frame.addRoundedRect(box, 10, 10);
    QColor container = t.colors.brandWarm;
    container.setAlphaF(0.14f);
    p.fillPath(frame, m_selected ? container : t.colors.surface);
    p.setPen(QPen(m_selected ? t.colors.brandWarm : t.colors.hairline, m_selected ? 1.5 : 1));
    p.drawPath(frame);
    if (m_selected)
        paintCheckIcon(p, QRectF(width() - 22, 6, 16, 16), t.colors.brandWarm);

    const double pad = 8;
    double y = pad;
    const QFont labelFont = t.font(13 * m_textScale, 600);
    p.setFont(labelFont);
    p.setPen(t.colors.ink);
    const double labelHeight = QFontMetricsF(labelFont).height();
    // The extra 16 px end the label at width - 24, just left of the check mark, which starts at
    // width - 22. The space is kept when unselected too, so selecting does not shift the text.
    p.drawText(QRectF(pad, y, width() - 2 * pad - 16, labelHeight), Qt::AlignLeft | Qt::AlignVCenter,
        starfishActionLabel(m_action));
    y += labelHeight + 2;
    const QFont idFont = t.font(11 * m_textScale);
    p.setFont(idFont);
    p.setPen(t.colors.secondaryText);
    const QFontMetricsF idMetrics(idFont);
    p.drawText(QRectF(pad, y, width() - 2 * pad, idMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        idMetrics.elidedText(starfishActionId(m_action), Qt::ElideRight, width() - 2 * pad));
    y += idMetrics.height() + 4;

    // The placement badges, wrapping like a row of chips.
    const QFont badgeFont = t.font(10 * m_textScale, 500);
    const QFontMetricsF badgeMetrics(badgeFont);
    p.setFont(badgeFont);
    double x = pad;
    for (const StarfishMessagePlacement placement : starfishMessagePlacements(m_action)) {
        const QString label = starfishPlacementLabel(placement);
        const double w = badgeMetrics.horizontalAdvance(label) + 10;
        const double h = badgeMetrics.height() + 4;
        // A badge that would cross the right padding starts a new row. In a 108 px tile the limit
        // is 100: a 50 px badge at x = 8 moves x to 62, and a second one would end at 112, so it
        // wraps. The x > pad test keeps a badge wider than the tile from leaving an empty row
        // before it.
        if (x + w > width() - pad && x > pad) {
            x = pad;
            y += h + 4;
        }
        QPainterPath badge;
        badge.addRoundedRect(QRectF(x, y, w, h), 6, 6);
        QColor ground = t.colors.brandWarm;
        ground.setAlphaF(0.1f);
        p.fillPath(badge, ground);
        p.setPen(t.colors.brandStrong);
        p.drawText(QRectF(x, y, w, h), Qt::AlignCenter, label);
        x += w + 4;
    }
}

} // namespace pelican
