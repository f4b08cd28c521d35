/*
 * Shows the current item of a snack bar queue and turns clicks into calls on that queue. The
 * controller holds the state: each change shows or hides the widget and repaints it, and paint and
 * hitTest both read the current spec. They share one layout function, so the clickable areas match
 * what is drawn. One host per overlay layer is found again by searching the layer's entries.
 */
#include "ui/kit/overlays/snack_bar_host.h"

#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/paint/icons.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace pelican {

SnackBarHost::SnackBarHost(QWidget* parent)
    : QWidget(parent)
    , m_controller(new SnackBarController(this))
{
    setObjectName(QStringLiteral("snack-bar"));
    setVisible(false);
    connect(m_controller, &ChangeNotifier::changed, this, [this] {
        setVisible(m_controller->current() != nullptr);
        if (isVisible())
            raise();
        update();
    });
}

SnackBarHost::~SnackBarHost()
{
    // The controller is a child object that the base destructor deletes, so it is still alive here
    // and can be disposed of first.
    m_controller->dispose();
}

SnackBarHost* SnackBarHost::of(QWidget* context)
{
    auto* layer = OverlayLayer::of(context);
    if (!layer)
        return nullptr;
    for (auto* entry : layer->entries()) {
        if (auto* host = qobject_cast<SnackBarHost*>(entry))
            return host;
    }
    auto* host = new SnackBarHost;
    // The placement keeps a pointer and reads the theme again on every relayout, so the theme
    // object must outlive the overlay entry.
    const Theme* t = &theme();
    layer->insert(host, [t](const QRect& area, const QWidget&) { return placement(area, *t); });
    // Inserting into the layer shows the widget, so a fresh host has to be hidden again until its
    // queue has something to show.
    host->setVisible(false);
    return host;
}

SharedFuture<SnackBarClosedReason> SnackBarHost::show(QWidget* context, SnackBarSpec spec)
{
    if (auto* host = of(context))
        return host->controller()->show(std::move(spec));
    // Without a host the answer is completed at once, so a caller awaiting it does not wait for
    // ever.
    Completer<SnackBarClosedReason> none;
    none.complete(SnackBarClosedReason::Remove);
    return none.future();
}

QRect SnackBarHost::placement(const QRect& host, const Theme& theme)
{
    const auto& t = theme.snackBar;
    const int width = int(std::min<qreal>(t.maxWidth, host.width() - 2 * t.padH));
    const int height = int(t.height);
    // QRect::bottom is the last row inside, hence the + 1. In an 800 by 600 host with maxWidth
    // 560, padH 16, height 48 and bottom 24, the width is min(560, 768) = 560, the left edge 120
    // and the top 600 - 24 - 48 = 528.
    return QRect(host.left() + (host.width() - width) / 2, host.bottom() + 1 - int(t.bottom) - height, width, height);
}

SnackBarGeometry SnackBarHost::layout(const QSizeF& size, const SnackBarSpec& spec, const PaintContext& ctx)
{
    const auto& t = ctx.theme->snackBar;
    SnackBarGeometry g;
    // Parts are laid out from the right, and each moves the right edge for the next. At 400 by 50
    // with padH 16 the edge starts at 392, the close button takes 362 to 392, an action with a 44
    // wide label takes 294 to 354, and the text gets 16 to 294.
    qreal right = size.width() - t.padH / 2;
    if (spec.showCloseIcon) {
        const qreal side = size.height() * 0.6;
        g.close = QRectF(right - side, (size.height() - side) / 2, side, side);
        right = g.close.left() - t.padH / 2;
    }
    if (spec.action) {
        // The label is measured in the weight that paint draws it with; a lighter font here would
        // make the box too narrow.
        const QFontMetricsF fm(ctx.font(t.textSize, 600));
        const qreal w = fm.horizontalAdvance(spec.action->label) + t.padH;
        g.action = QRectF(right - w, 0, w, size.height());
        right = g.action.left();
    }
    g.text = QRectF(t.padH, 0, std::max<qreal>(0, right - t.padH), size.height());
    return g;
}

void SnackBarHost::paint(QPainter& p, const PaintContext& ctx) const
{
    const auto* spec = m_controller->current();
    if (!spec)
        return;
    const auto& t = ctx.theme->snackBar;
    const auto g = layout(size(), *spec, ctx);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), t.radius, t.radius);
    p.fillPath(path, spec->tone == SnackBarTone::Error ? t.errorFill : t.fill);
    p.setPen(t.text);
    p.setFont(ctx.font(t.textSize));
    p.drawText(g.text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
        p.fontMetrics().elidedText(spec->text, Qt::ElideRight, int(g.text.width())));
    if (spec->action) {
        p.setPen(t.action);
        p.setFont(ctx.font(t.textSize, 600));
        p.drawText(g.action, Qt::AlignCenter | Qt::TextSingleLine, spec->action->label);
    }
    if (spec->showCloseIcon)
        paintCloseIcon(p, g.close, t.text);
}

SnackBarHost::Hit SnackBarHost::hitTest(const QPoint& pos) const
{
    const auto* spec = m_controller->current();
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so a
    // position outside the bar is possible.
    if (!spec || !rect().contains(pos))
        return Hit::None;
    const auto g = layout(size(), *spec, PaintContext::forWidget(this));
    // An absent action or close button has an empty rect, which contains no point, so no check of
    // the spec is needed.
    if (g.action.contains(pos))
        return Hit::Action;
    if (g.close.contains(pos))
        return Hit::Close;
    return Hit::Body;
}

void SnackBarHost::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, PaintContext::forWidget(this));
}

void SnackBarHost::mouseReleaseEvent(QMouseEvent* event)
{
    switch (hitTest(event->position().toPoint())) {
    case Hit::Action:
        m_controller->pressAction();
        break;
    case Hit::Close:
        m_controller->hideCurrent(SnackBarClosedReason::Dismiss);
        break;
    default:
        break;
    }
    // Accepted for hits on the body as well, because an ignored mouse event would go on to the
    // parent widget.
    event->accept();
}

} // namespace pelican
