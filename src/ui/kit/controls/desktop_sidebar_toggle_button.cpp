/*
 * Draws a sidebar toggle button, its panel icon and a brand mark, and can wrap a page in a frame
 * with a top inset. Sizes and colours come from the theme, and one static drawing routine serves
 * both the icon widget and the button. The button replaces Qt's tooltip event with its own timer,
 * started when the pointer enters and cancelled when it leaves. Clicks run the stored callback,
 * and a button without one is disabled.
 */
#include "ui/kit/controls/desktop_sidebar_toggle_button.h"

#include "ui/kit/controls/accessible_parts.h"

#include "core/spawn.h"
#include "ui/kit/paint/image_cover.h"
#include "ui/kit/style/desktop_visual.h"

#include <QCoreApplication>
#include <QDir>
#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>

namespace pelican {

DesktopSidebarPanelIcon::DesktopSidebarPanelIcon(QColor color, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
{
    setObjectName(QStringLiteral("desktop-sidebar-panel-icon"));
    setFixedSize(sizeHint());
}

void DesktopSidebarPanelIcon::setColor(const QColor& color)
{
    // An unchanged colour returns early and so causes no repaint.
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QSize DesktopSidebarPanelIcon::sizeHint() const
{
    const int side = int(theme().desktop.panelIcon);
    return QSize(side, side);
}

void DesktopSidebarPanelIcon::paintIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    // Every measure below is on a 20-unit grid. A 32-pixel box gives a unit of 1.6, so the stroke
    // is 2.4 wide and the sidebar line stands at x = 11.36. In a box that is not square the icon
    // stays at the top left, as only the top-left corner sets the origin.
    const qreal u = std::min(box.width(), box.height()) / 20.0;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    QPen pen(color, 1.5 * u);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(QPointF(1.75 * u, 2.5 * u), QPointF(18.25 * u, 17.5 * u)), 3.25 * u, 3.25 * u);
    // The line ends 0.85 units inside the frame's outline, close enough for its round caps to run
    // into the frame's stroke and leave no gap.
    p.drawLine(QPointF(7.1 * u, 3.35 * u), QPointF(7.1 * u, 16.65 * u));
    p.restore();
}

void DesktopSidebarPanelIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintIcon(p, QRectF(rect()), m_color);
}

DesktopSidebarToggleButton::DesktopSidebarToggleButton(std::function<void()> onPressed, QWidget* parent)
    : QAbstractButton(parent)
    , m_onPressed(std::move(onPressed))
{
    setObjectName(QStringLiteral("desktop-assistant-sidebar-toggle"));
    setEnabled(bool(m_onPressed));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("切换边栏"));
    // Its tooltip is on: the part that carries it covers the button.
    placeAccessiblePart(this, QStringLiteral("desktop-assistant-sidebar-tooltip-visibility"), rect());
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onPressed)
            guarded(m_onPressed);
    });
}

QString DesktopSidebarToggleButton::tooltipText(TargetPlatform platform)
{
    return QStringLiteral("切换边栏  ") + (platform == TargetPlatform::MacOS ? QStringLiteral("⌘B") : QStringLiteral("Ctrl+B"));
}

QRectF DesktopSidebarToggleButton::buttonRect() const
{
    const qreal s = theme().desktop.toggleButton;
    const QPointF c = QRectF(rect()).center();
    // Centres the button in the widget: a 44-pixel box and a 32-pixel button leave 6 pixels on
    // each side.
    return QRectF(c.x() - s / 2, c.y() - s / 2, s, s);
}

QSize DesktopSidebarToggleButton::sizeHint() const
{
    const int box = int(theme().desktop.toggleBox);
    return QSize(box, box);
}

void DesktopSidebarToggleButton::paint(QPainter& p, const PaintContext& ctx) const
{
    const auto& d = ctx.theme->desktop;
    const QRectF button = buttonRect();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(button, d.toggleRadius, d.toggleRadius);
    if (ctx.hovered && ctx.enabled)
        p.fillPath(path, d.hoverGrey);
    if (const auto side = desktopFocusedSide(ctx.focused, *ctx.theme)) {
        p.setPen(QPen(side->color, side->width));
        p.drawPath(path);
    }
    const qreal icon = d.panelIcon;
    // The opacity is set after the focus border is drawn, so it fades the icon alone. It stays set
    // on the painter after this method returns.
    if (!ctx.enabled)
        p.setOpacity(0.4);
    DesktopSidebarPanelIcon::paintIcon(p, QRectF(button.center().x() - icon / 2, button.center().y() - icon / 2, icon, icon), d.midGrey);
}

bool DesktopSidebarToggleButton::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip:
        // Shown by our own timer on the app clock instead.
        return true;
    case QEvent::Enter:
        // Leaving before the delay has passed cancels the timer, so a pointer that merely crosses
        // the button shows no tooltip. The position and the platform's shortcut text are worked
        // out when the timer fires, not when the pointer enters.
        m_tooltipTimer.start(theme().desktop.toggleTooltipDelayMs, [this] {
            QToolTip::showText(mapToGlobal(rect().bottomLeft()), tooltipText(targetPlatformOf(this)), this);
        });
        update();
        break;
    case QEvent::Leave:
        m_tooltipTimer.cancel();
        QToolTip::hideText();
        update();
        break;
    default:
        break;
    }
    // Enter and leave events still reach the base class after the tooltip work; only the tooltip
    // event is swallowed above.
    return QAbstractButton::event(event);
}

void DesktopSidebarToggleButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, PaintContext::forWidget(this));
}

QString DesktopBrandMark::assetPath()
{
    // Resolved from the executable's directory, so the working directory does not matter.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/pelican_avatar.png"));
}

DesktopBrandMark::DesktopBrandMark(QWidget* parent)
    : QWidget(parent)
    , m_image(assetPath())
{
    setObjectName(QStringLiteral("desktop-assistant-brand"));
    setFixedSize(sizeHint());
}

QSize DesktopBrandMark::sizeHint() const
{
    const int side = int(theme().desktop.brandMark);
    return QSize(side, side);
}

void DesktopBrandMark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& d = theme().desktop;
    const QRectF box(rect());
    // The image is null when the file is missing or cannot be decoded; the tile with a character
    // below then takes its place.
    if (!m_image.isNull()) {
        avatar_paint::drawCover(p, m_image, box, d.brandMarkRadius);
        return;
    }
    QPainterPath path;
    path.addRoundedRect(box, d.brandMarkRadius, d.brandMarkRadius);
    p.fillPath(path, d.strongAccent);
    p.setPen(theme().colors.white);
    // The font size follows the box: a 32-pixel mark gets 16.
    p.setFont(theme().font(box.height() * 0.5, 700));
    p.drawText(box, Qt::AlignCenter, QStringLiteral("鹈"));
}

namespace {

class MacosFrame : public QWidget {
public:
    MacosFrame(QWidget* child, QColor background)
        : m_background(background)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, int(theme().desktop.macosTopInset), 0, 0);
        // Adding the child to the layout makes this frame its parent, so the child is deleted
        // along with the frame.
        layout->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), m_background);
    }

private:
    QColor m_background;
};

} // namespace

QWidget* macosRouteFrame(QWidget* child, TargetPlatform platform, bool enabled, std::optional<QColor> background)
{
    // The result may be the child itself, so callers can't count on getting a wrapper.
    if (!enabled || platform != TargetPlatform::MacOS)
        return child;
    // The new frame has no parent, so the caller has to place it in a parent or delete it.
    return new MacosFrame(child, background.value_or(theme().colors.page));
}

} // namespace pelican
