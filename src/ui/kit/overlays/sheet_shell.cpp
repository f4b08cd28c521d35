/*
 * Draws a bottom sheet's frame and fits two child widgets into it. The static layout computes all
 * rectangles, and painting, resizing and the size hint go through it, so the painted header and
 * the real child widgets agree on their places. To open a sheet, show turns its height factor into
 * modal options and passes it to showModal.
 */
#include "ui/kit/overlays/sheet_shell.h"

#include "ui/kit/overlays/modal_route.h"

#include <QPainter>
#include <QPainterPath>

namespace pelican {

SheetShell::SheetShell(QString icon, QString title, bool monoTitle, qreal heightFactor, QWidget* child,
    QWidget* trailing, QWidget* parent)
    : QWidget(parent)
    , m_icon(std::move(icon))
    , m_title(std::move(title))
    , m_monoTitle(monoTitle)
    , m_heightFactor(heightFactor)
    , m_child(child)
    , m_trailing(trailing)
{
    setObjectName(QStringLiteral("sheet-shell"));
    setAccessibleName(m_title);
    // Reparenting makes the shell the owner of both widgets. The members are guarded pointers, so
    // later code checks them for null in case one is deleted earlier.
    if (child)
        child->setParent(this);
    if (trailing)
        trailing->setParent(this);
}

SheetShellGeometry SheetShell::layout(const QSizeF& size, const QSizeF& trailingHint, const Theme& theme)
{
    const auto& t = theme.sheet;
    SheetShellGeometry g;
    g.handle = QRectF((size.width() - t.handle.width()) / 2, t.handleTop, t.handle.width(), t.handle.height());
    // The space above the handle is repeated below it. With handleTop 8, handle height 4 and
    // headerHeight 48, the header runs from 20 to 68 with its middle at 44, the divider fills 68
    // to 69 and the body starts at 69.
    const qreal headerTop = g.handle.bottom() + t.handleTop;
    const qreal headerMid = headerTop + t.headerHeight / 2;
    // The box is 2 larger than the icon size on each side, which leaves a text glyph some room,
    // and stays centred on the header's middle.
    g.icon = QRectF(t.padH, headerMid - t.iconSize / 2 - 2, t.iconSize + 4, t.iconSize + 4);
    qreal right = size.width() - t.padH;
    // A default QSizeF is (-1, -1) and counts as empty, so a sheet without a trailing widget gets
    // an empty rect and its title runs to the right padding.
    if (!trailingHint.isEmpty()) {
        g.trailing = QRectF(right - trailingHint.width(), headerMid - trailingHint.height() / 2,
            trailingHint.width(), trailingHint.height());
        right = g.trailing.left() - t.iconGap;
    }
    // The title takes what is left between icon and trailing widget; the clamp keeps its width
    // from going negative on narrow sheets.
    g.title = QRectF(g.icon.right() + t.iconGap, headerTop, std::max<qreal>(0, right - g.icon.right() - t.iconGap), t.headerHeight);
    g.divider = QRectF(0, headerTop + t.headerHeight, size.width(), 1);
    g.body = QRectF(0, g.divider.bottom(), size.width(), std::max<qreal>(0, size.height() - g.divider.bottom()));
    return g;
}

QSize SheetShell::sizeHint() const
{
    // The divider's position does not depend on the sheet's height, so a height of 0 will do here:
    // with a divider ending at 69 and a body hint of 300 the sheet asks for 369.
    const auto g = layout(QSizeF(400, 0), QSizeF(), theme());
    const int body = m_child ? m_child->sizeHint().height() : 0;
    return QSize(400, int(g.divider.bottom()) + body);
}

void SheetShell::paint(QPainter& p, const PaintContext& ctx) const
{
    const auto& t = ctx.theme->sheet;
    const QSizeF trailing = m_trailing ? QSizeF(m_trailing->sizeHint()) : QSizeF();
    const auto g = layout(size(), trailing, *ctx.theme);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath ground;
    const QRectF box(rect());
    // Rounded top corners only: the bottom edge runs past the box.
    ground.addRoundedRect(box.adjusted(0, 0, 0, t.radius), t.radius, t.radius);
    p.fillPath(ground, t.ground);
    p.setPen(Qt::NoPen);
    p.setBrush(t.handleColor);
    p.drawRoundedRect(g.handle, g.handle.height() / 2, g.handle.height() / 2);
    if (m_iconPainter) {
        const qreal side = t.iconSize;
        // The painter function gets a square of exactly iconSize, centred in the slightly larger
        // icon box, and the ink colour that the text glyph would have.
        m_iconPainter(p, QRectF(g.icon.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), ctx.theme->colors.ink);
    } else {
        p.setPen(ctx.theme->colors.ink);
        p.setFont(ctx.font(t.iconSize));
        p.drawText(g.icon, Qt::AlignCenter, m_icon);
    }
    const QFont titleFont = m_monoTitle ? ctx.font(mono(t.titleColor, t.monoTitleSize)) : ctx.font(t.titleSize, 600);
    p.setFont(titleFont);
    p.setPen(t.titleColor);
    p.drawText(g.title, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
        p.fontMetrics().elidedText(m_title, Qt::ElideRight, int(g.title.width())));
    p.fillRect(g.divider, ctx.theme->colors.hairline);
}

void SheetShell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, PaintContext::forWidget(this));
}

void SheetShell::resizeEvent(QResizeEvent*)
{
    // Must pass the same trailing hint as paint does, or the title would be elided for a different
    // width than the trailing widget leaves.
    const QSizeF trailing = m_trailing ? QSizeF(m_trailing->sizeHint()) : QSizeF();
    const auto g = layout(size(), trailing, theme());
    if (m_trailing)
        m_trailing->setGeometry(g.trailing.toRect());
    if (m_child)
        m_child->setGeometry(g.body.toRect());
}

Task<std::optional<QVariant>> SheetShell::show(QWidget* context, SheetShell* sheet)
{
    // Barrier dismissal keeps its default, so a tap outside or Escape closes the sheet with no
    // value. The sheet must not be null, as its factor is read before the route takes it over.
    ModalOptions options;
    options.presentation = ModalPresentation::BottomSheet;
    options.heightFactor = sheet->heightFactor();
    return showModal(context, sheet, options);
}

} // namespace pelican
