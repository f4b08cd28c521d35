/*
 * Fades a short text in and out over a window. ToastHost owns the notice and hands text to it; the
 * pill listens to that notice, and each change runs sync, which sets the target opacity and either
 * jumps there or starts a timer. The timer then calls step until opacity and target are equal. The
 * pill's text outlives the message during the fade-out, and step clears it at the end.
 */
#include "ui/kit/overlays/notice_pill.h"

#include "core/scope_lookup.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/overlays/overlay_layer.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {
// Both the timer interval and the time each step accounts for: a fade of 160 ms moves opacity by
// 16 / 160 = 0.1 a tick, so ten ticks for a full fade.
constexpr int kFrameMs = 16;
} // namespace

NoticePill::NoticePill(TransientNotice* notice, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("transient-notice"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setNotice(notice);
}

NoticePill::~NoticePill() = default;

void NoticePill::setNotice(TransientNotice* notice)
{
    // Dropping the old connection first means that setting the same notice again does not make
    // sync run twice per change.
    if (m_notice)
        disconnect(m_notice, nullptr, this, nullptr);
    m_notice = notice;
    if (notice)
        connect(notice, &ChangeNotifier::changed, this, &NoticePill::sync);
    sync();
}

QRect NoticePill::placement(const QRect& host, const QString& text, const PaintContext& ctx)
{
    const auto& t = ctx.theme->notice;
    const QFontMetricsF fm(ctx.font(t.pillTextSize, t.pillWeight));
    // pillTop serves as the side margin too: with pillTop 20, a host 400 wide allows at most 360.
    // The floor of 0 covers hosts narrower than both margins.
    const qreal maxWidth = std::max<qreal>(0, host.width() - 2 * t.pillTop);
    const qreal width = std::min(maxWidth, fm.horizontalAdvance(text) + 2 * t.pillPadH);
    const qreal height = fm.height() + 2 * t.pillPadV;
    return QRect(int(host.left() + (host.width() - width) / 2), int(host.top() + t.pillTop),
        int(std::ceil(width)), int(std::ceil(height)));
}

void NoticePill::paint(QPainter& p, const PaintContext& ctx) const
{
    // A pill that was just inserted into the overlay is shown before it has text, so an empty text
    // must draw nothing.
    if (m_text.isEmpty() || m_opacity <= 0)
        return;
    const auto& t = ctx.theme->notice;
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    const QRectF box(rect());
    QPainterPath path;
    path.addRoundedRect(box, box.height() / 2, box.height() / 2);
    p.fillPath(path, t.pillFill);
    p.setPen(t.pillText);
    p.setFont(ctx.font(t.pillTextSize, t.pillWeight));
    const QRectF textBox = box.adjusted(t.pillPadH, 0, -t.pillPadH, 0);
    p.drawText(textBox, Qt::AlignCenter | Qt::TextSingleLine,
        p.fontMetrics().elidedText(m_text, Qt::ElideRight, int(textBox.width())));
}

void NoticePill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, PaintContext::forWidget(this));
}

void NoticePill::sync()
{
    const auto message = m_notice ? m_notice->message() : std::nullopt;
    m_target = message ? 1.0 : 0.0;
    // Without a message m_text stays as it is, so the pill fades out with its last words still on
    // it.
    if (message) {
        m_text = *message;
        setAccessibleName(m_text);
        if (parentWidget())
            setGeometry(placement(parentWidget()->rect(), m_text, PaintContext::forWidget(this)));
        show();
        raise();
        if (QAccessible::isActive()) {
            QAccessibleEvent event(this, QAccessible::Alert);
            QAccessible::updateAccessibility(&event);
        }
    }
    const int fadeMs = motionDuration(this, theme().notice.fadeMs);
    // With no fade time the opacity jumps to the target, and step is still called for its end
    // work: clearing the text, hiding and repainting.
    if (fadeMs <= 0) {
        m_fade.cancel();
        m_opacity = m_target;
        step();
        return;
    }
    // A timer already running is left alone: it reads m_target on each tick, so a change in
    // mid-fade turns round from the current opacity without a jump.
    if (!m_fade.isActive())
        m_fade.startRepeating(kFrameMs, [this] { step(); });
}

void NoticePill::step()
{
    const int fadeMs = motionDuration(this, theme().notice.fadeMs);
    const qreal delta = fadeMs > 0 ? qreal(kFrameMs) / fadeMs : 1.0;
    if (m_opacity < m_target)
        m_opacity = std::min(m_target, m_opacity + delta);
    else if (m_opacity > m_target)
        m_opacity = std::max(m_target, m_opacity - delta);
    // Exact comparison of the two reals works because min and max above return m_target itself
    // once the step would pass it.
    if (m_opacity == m_target) {
        m_fade.cancel();
        if (m_target == 0) {
            m_text.clear();
            hide();
        }
    }
    update();
}

ToastHost::ToastHost(QWidget* window)
    : QObject(window)
    , m_window(window)
{
}

ToastHost* ToastHost::of(QWidget* context)
{
    if (!context)
        return nullptr;
    if (auto* host = findScope<ToastHost>(context))
        return host;
    // Parenting to the window ties the host's life to it, which keeps the raw m_window pointer
    // valid.
    return new ToastHost(context->window());
}

void ToastHost::show(QWidget* context, const QString& text, int durationMs)
{
    if (auto* host = of(context))
        host->show(text, durationMs);
}

void ToastHost::show(const QString& text, int durationMs)
{
    // The duration is given to the notice at construction, so another duration needs a new notice.
    // deleteLater keeps the old one alive until setNotice below has disconnected the pill from it.
    if (!m_notice || durationMs != m_durationMs) {
        if (m_notice) {
            m_notice->dispose();
            m_notice->deleteLater();
        }
        m_durationMs = durationMs;
        m_notice = new TransientNotice(durationMs, this);
    }
    if (!m_pill) {
        m_pill = new NoticePill(m_notice);
        if (auto* layer = OverlayLayer::of(m_window)) {
            QPointer<NoticePill> pill = m_pill;
            // The layer calls this on every relayout, so it reads the text current at that time;
            // the QPointer guards against a pill destroyed in between.
            layer->insert(m_pill, [pill](const QRect& host, const QWidget&) {
                return pill ? NoticePill::placement(host, pill->shownText(), PaintContext::forWidget(pill)) : QRect();
            });
        }
    } else {
        m_pill->setNotice(m_notice);
    }
    // Comes last, when the pill is already connected and has its parent, from which sync takes the
    // host rect.
    m_notice->show(text);
}

} // namespace pelican
