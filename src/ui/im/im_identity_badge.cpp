/*
 * Draws a rounded chip whose colours depend on a three-state external flag and on the theme's
 * brightness, and sizes it to its label.
 */
#include "ui/im/im_identity_badge.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace pelican {

ImIdentityBadge::ImIdentityBadge(QString label, std::optional<bool> isExternal, QWidget* parent)
    : QWidget(parent)
    , m_label(std::move(label))
    , m_isExternal(isExternal)
{
    setAccessibleName(m_label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

BadgeTone ImIdentityBadge::toneFor(const std::optional<bool>& isExternal, Brightness brightness, const Theme& theme)
{
    const auto& t = theme.badge;
    const bool dark = brightness == Brightness::Dark;
    // An unknown flag has its own tone, while labelFor() words it like an internal room. The
    // internal tone is the same in both brightnesses.
    if (!isExternal)
        return dark ? t.neutralDark : t.neutralLight;
    if (*isExternal)
        return dark ? t.externalDark : t.externalLight;
    return t.internal;
}

QString ImIdentityBadge::labelFor(const std::optional<bool>& isExternal)
{
    return isExternal.value_or(false) ? QStringLiteral("外部群") : QStringLiteral("群聊");
}

QSize ImIdentityBadge::sizeHint() const
{
    const auto ctx = PaintContext::forWidget(this);
    const auto& t = ctx.theme->badge;
    const QFontMetricsF fm(ctx.font(t.fontSize, t.weight));
    // The extra 2 leaves a pixel for the border on each side. A text 36.5 wide with padH 6 gives
    // 50.5, rounded up to 51 so that the label fits.
    const qreal w = fm.horizontalAdvance(m_label) + 2 * t.padH + 2;
    const qreal h = t.fontSize * ctx.textScale * t.lineHeight + 2 * t.padV + 2;
    return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

void ImIdentityBadge::paint(QPainter& p, const PaintContext& ctx) const
{
    const auto& t = ctx.theme->badge;
    const auto tone = toneFor(m_isExternal, ctx.theme->brightness, *ctx.theme);
    p.setRenderHint(QPainter::Antialiasing);
    // A 1-pixel pen is centred on its path. The half-pixel inset makes it cover whole pixels: in a
    // width of 40 the left edge fills 0 to 1.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, t.radius, t.radius);
    p.fillPath(path, tone.fill);
    QColor border = tone.text;
    border.setAlphaF(t.borderOpacity);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
    // Text is drawn with the pen, which still has the border's opacity.
    p.setPen(tone.text);
    p.setFont(ctx.font(t.fontSize, t.weight));
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, m_label);
}

void ImIdentityBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, PaintContext::forWidget(this));
}

} // namespace pelican
