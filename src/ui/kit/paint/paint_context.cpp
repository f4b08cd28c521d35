/*
 * Collects a widget's scale, visible area, state and platform into the context that painting code
 * reads; a null widget gives the defaults.
 */
#include "ui/kit/paint/paint_context.h"

#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/text_scaler.h"

#include <QWidget>

namespace pelican {

PaintContext PaintContext::forWidget(const QWidget* widget)
{
    PaintContext ctx;
    if (!widget)
        return ctx;
    ctx.textScale = textScalerOf(widget)->textScaleFactor();
    ctx.devicePixelRatio = widget->devicePixelRatioF();
    ctx.visibleRect = QRectF(widget->visibleRegion().boundingRect());
    // A hidden widget has no visible region, so its whole rectangle is used instead.
    if (ctx.visibleRect.isEmpty())
        ctx.visibleRect = QRectF(widget->rect());
    ctx.hovered = widget->underMouse();
    ctx.focused = focusRingShown(widget);
    ctx.enabled = widget->isEnabled();
    ctx.platform = targetPlatformOf(widget);
    return ctx;
}

// `px` is unscaled; multiplying it beforehand would apply the text scale twice.
QFont PaintContext::font(qreal px, int weight) const
{
    return theme->font(px * textScale, weight);
}

} // namespace pelican
