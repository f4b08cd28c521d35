/*
 * Shows a strip with an icon and one line of text while its controller reports that the banner is
 * visible. The controller is given the connected flag and the delay, and its change signal drives
 * both visibility and repainting.
 */
#include "ui/im/connection_banner.h"

#include "ui/kit/paint/icons.h"
#include "ui/kit/paint/paint_context.h"

#include <QPainter>

namespace pelican {

const QString& ConnectionBanner::text()
{
    static const QString value = QStringLiteral("连接已断开，重连中…（列表可能不是最新）");
    return value;
}

ConnectionBanner::ConnectionBanner(ObservableBool* connected, int delayMs, QWidget* parent)
    : QWidget(parent)
    , m_controller(new ConnectionBannerController(connected, delayMs, this))
{
    setObjectName(QStringLiteral("connection-banner"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setVisible(m_controller->isBannerVisible());
    connect(m_controller, &ChangeNotifier::changed, this, [this] {
        setVisible(m_controller->isBannerVisible());
        update();
    });
}

ConnectionBanner::~ConnectionBanner()
{
    // Runs while the widget is still whole, before the base class is torn down.
    m_controller->dispose();
}

QSize ConnectionBanner::sizeHint() const
{
    return QSize(320, int(theme().notice.bannerHeight));
}

void ConnectionBanner::paintEvent(QPaintEvent*)
{
    const auto ctx = PaintContext::forWidget(this);
    const auto& t = ctx.theme->notice;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), t.bannerFill);
    // The gap left of the icon equals the one above it: a height of 32 and an icon of 16 give 8.
    const qreal pad = t.bannerHeight / 2 - t.bannerIcon / 2;
    const QRectF icon(pad, (height() - t.bannerIcon) / 2.0, t.bannerIcon, t.bannerIcon);
    paintWifiOffIcon(p, icon, t.bannerText);
    p.setPen(t.bannerText);
    p.setFont(ctx.font(t.bannerTextSize, t.bannerWeight));
    // Subtracting the pad twice leaves one before the text and one at the right edge.
    const QRectF textRect(icon.right() + pad, 0, width() - icon.right() - 2 * pad, height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
        p.fontMetrics().elidedText(text(), Qt::ElideRight, int(textRect.width())));
}

} // namespace pelican
