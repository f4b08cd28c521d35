/*
 * Paints a placeholder of cards and grey blocks for the workbench, in a desktop or a mobile
 * arrangement. A looping animation feeds m_opacity, which paintEvent() applies to the whole
 * drawing; with reduced motion the animation stops and the drawing stays fully opaque. The layout
 * is computed from the current width on every paint. On desktop the same card rectangles also
 * place the accessible parts, so both have to come from desktopAppCards().
 */
#include "ui/workbench/sdui_skeletons.h"

#include "core/scope_lookup.h"
#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/workbench/workbench_tokens.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// Where the desktop form's app cards start: below the first card and the heading line.
constexpr qreal kDesktopAppCardsTop = 96 + 56;

} // namespace

SduiWorkbenchSkeleton::SduiWorkbenchSkeleton(
    Form form, const SduiPalette& palette, std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent)
    , m_form(form)
    , m_palette(&palette)
    , m_onRetry(std::move(onRetry))
    , m_pulse(new QVariantAnimation(this))
{
    setObjectName(u"sdui-page-skeleton"_s);
    const bool desktop = form == Form::Desktop;
    // The retry callback decides between the reconnecting and the loading text, and only the
    // mobile wording mentions tapping.
    setAccessibleName(m_onRetry ? (desktop ? u"工作台正在重新连接"_s : u"工作台正在重新连接，轻点重试"_s)
                                : u"正在加载工作台"_s);
    if (m_onRetry)
        setCursor(Qt::PointingHandCursor);
    m_pulse->setDuration(desktop ? 1600 : 1400);
    m_pulse->setStartValue(desktop ? 0.55 : 0.6);
    m_pulse->setEndValue(1.0);
    m_pulse->setEasingCurve(QEasingCurve::InOutCubic);
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_opacity = value.toReal();
        update();
    });
    connect(m_pulse, &QVariantAnimation::currentLoopChanged, this, [this](int loop) {
        // Forth and back.
        m_pulse->setDirection(loop % 2 ? QAbstractAnimation::Backward : QAbstractAnimation::Forward);
    });
    syncMotion();
}

SduiWorkbenchSkeleton::~SduiWorkbenchSkeleton() = default;

bool SduiWorkbenchSkeleton::isPulsing() const { return m_pulse->state() == QAbstractAnimation::Running; }

// Runs from the constructor, on each show and when the scope reports a change. The scope is looked
// up again every time because the widget may have been given another parent; the old scope is
// disconnected so that it no longer controls this widget.
void SduiWorkbenchSkeleton::syncMotion()
{
    auto* scope = findScope<ReducedMotionScope>(this);
    if (scope != m_scope) {
        if (m_scope)
            disconnect(m_scope, nullptr, this, nullptr);
        m_scope = scope;
        if (m_scope)
            connect(m_scope.data(), &ReducedMotionScope::reduceMotionChanged, this, &SduiWorkbenchSkeleton::syncMotion);
    }
    if (prefersReducedMotion(this)) {
        m_pulse->stop();
        // Stopping can leave the opacity anywhere in the pulse, so it is set back to full.
        m_opacity = 1.0;
        update();
        return;
    }
    if (!isPulsing())
        m_pulse->start();
}

void SduiWorkbenchSkeleton::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    syncMotion();
}

QSize SduiWorkbenchSkeleton::sizeHint() const { return QSize(600, m_form == Form::Desktop ? 360 : 420); }

// Lays three cards from left to right and wraps when the next would not fit; half a pixel of
// tolerance absorbs rounding. For example, with a width of 600, cards of 280 and a gap of 12, the
// second card ends at 572 and stays, while the third would start at 584 and so begins a new row.
// The x > 0 test keeps a row's first card from wrapping.
QList<QRectF> SduiWorkbenchSkeleton::desktopAppCards(qreal width, qreal top)
{
    const auto& t = workbenchTokens();
    const qreal cardWidth = std::min(width, t.skeletonAppMaxWidth);
    const qreal height = 76;
    QList<QRectF> cards;
    qreal x = 0;
    qreal y = top;
    for (int i = 0; i < 3; ++i) {
        if (x > 0 && x + cardWidth > width + 0.5) {
            x = 0;
            y += height + t.skeletonGap;
        }
        cards.append(QRectF(x, y, cardWidth, height));
        x += cardWidth + t.skeletonGap;
    }
    return cards;
}

// Blocks are the ink colour at a low alpha, so they tint whatever card or page lies beneath; on
// mobile a dark palette gets a slightly stronger tint.
void SduiWorkbenchSkeleton::block(QPainter& p, const QRectF& r, qreal radius) const
{
    QColor fill = m_palette->ink;
    if (m_form == Form::Desktop)
        fill.setAlphaF(0.075);
    else
        fill.setAlphaF(m_palette->isDark() ? 0.09 : 0.065);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

void SduiWorkbenchSkeleton::card(QPainter& p, const QRectF& r) const
{
    const bool desktop = m_form == Form::Desktop;
    p.setPen(QPen(desktop ? m_palette->line : m_palette->glassBorder, 1));
    p.setBrush(desktop ? m_palette->paper : m_palette->glass);
    const qreal radius = workbenchTokens().skeletonCardRadius;
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void SduiWorkbenchSkeleton::paintDesktop(QPainter& p) const
{
    const auto& t = workbenchTokens();
    const qreal w = width();
    const qreal r = t.skeletonBlockRadius;
    const QRectF first(0, 0, w, 96);
    card(p, first);
    block(p, QRectF(20, 20, 56, 56), r);
    // The 112 is the left offset of 92 plus a right margin of 20: at a width of 300 the bar
    // shrinks to 188 and ends at 280.
    block(p, QRectF(92, 30, std::min(220.0, w - 112), 14), 7);
    block(p, QRectF(92, 54, std::min(140.0, w - 112), 12), 6);
    block(p, QRectF(0, first.bottom() + 24, std::min(120.0, w), 16), 8);
    // The cards start at 152. The heading bar above spans 120 to 136, which leaves a gap of 16.
    for (const QRectF& c : desktopAppCards(w, kDesktopAppCardsTop)) {
        card(p, c);
        block(p, QRectF(c.left() + 16, c.top() + 16, 44, 44), r);
        // The text starts 72 into the card and keeps 16 free on the right, hence 88. The lower
        // bound of 0 prevents a negative width in a card narrower than that.
        block(p, QRectF(c.left() + 72, c.top() + 22, std::max(0.0, std::min(140.0, c.width() - 88)), 12), 6);
        block(p, QRectF(c.left() + 72, c.top() + 42, std::max(0.0, std::min(90.0, c.width() - 88)), 10), 5);
    }
}

void SduiWorkbenchSkeleton::paintMobile(QPainter& p) const
{
    const qreal pad = 16;
    const qreal w = width() - 2 * pad;
    const QRectF first(pad, pad, w, 150);
    card(p, first);
    block(p, QRectF(first.left() + 16, first.top() + 16, 48, 48), 24);
    block(p, QRectF(first.left() + 76, first.top() + 22, w * 0.45, 14), 7);
    block(p, QRectF(first.left() + 76, first.top() + 44, w * 0.3, 12), 6);
    p.setPen(QPen(m_palette->line, 1));
    p.drawLine(QPointF(first.left() + 16, first.top() + 80), QPointF(first.right() - 16, first.top() + 80));
    // The card's inner width, less 16 on each side, is split into three equal columns whose bars
    // take 60 and 40 percent of a column.
    const qreal col = (w - 32) / 3;
    for (int i = 0; i < 3; ++i) {
        const qreal x = first.left() + 16 + i * col;
        block(p, QRectF(x, first.top() + 96, col * 0.6, 12), 6);
        block(p, QRectF(x, first.top() + 116, col * 0.4, 10), 5);
    }
    block(p, QRectF(pad, first.bottom() + 24, 96, 16), 8);
    const QRectF second(pad, first.bottom() + 56, w, 120);
    card(p, second);
    const qreal cell = (w - 32) / 4;
    for (int i = 0; i < 4; ++i) {
        // Each 44-pixel icon is centred in its quarter of the card. At a widget width of 360, w is
        // 328 and a cell 74, so the first icon starts at 32 + 15 = 47. The 36-pixel label below is
        // shifted by 4 to share its centre.
        const qreal x = second.left() + 16 + i * cell + (cell - 44) / 2;
        block(p, QRectF(x, second.top() + 20, 44, 44), 12);
        block(p, QRectF(x + 4, second.top() + 76, 36, 10), 5);
    }
}

void SduiWorkbenchSkeleton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only the desktop form has accessible parts, and their places depend on the width, so they
    // are set again on each resize.
    if (m_form != Form::Desktop)
        return;
    const auto cards = desktopAppCards(width(), kDesktopAppCardsTop);
    for (int i = 0; i < cards.size(); ++i)
        placeAccessiblePart(this, u"desktop-workbench-skeleton-app-"_s + QString::number(i),
            cards[i].toAlignedRect());
}

void SduiWorkbenchSkeleton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    if (m_form == Form::Desktop)
        paintDesktop(p);
    else
        paintMobile(p);
}

void SduiWorkbenchSkeleton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_onRetry)
        m_onRetry();
}

} // namespace pelican
