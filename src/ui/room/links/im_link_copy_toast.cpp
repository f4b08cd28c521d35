/*
 * Shows a short notice text as a pill-shaped toast in a band laid over the parent widget. The
 * notice object drives it: each change runs sync(), which creates, replaces or deletes the toast
 * and then calls place() to size the band and centre the toast. An event filter on the parent
 * repeats place() on resize, as no layout manages the band.
 */
#include "ui/room/links/im_link_copy_toast.h"

#include "state/shell/transient_notice.h"
#include "ui/kit/paint/icons.h"
#include "ui/room/message/room_card_text.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

ImLinkCopyToast::ImLinkCopyToast(QString text, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
{
    setObjectName(u"im-link-copy-toast"_s);
    // Clicks pass through to whatever lies below the toast.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(m_text);
    setAccessibleDescription(u"live"_s);
}

QSize ImLinkCopyToast::sizeHint() const
{
    const qreal tw = QFontMetricsF(roomCardFont(16, 600)).horizontalAdvance(m_text);
    // Left pad, circle, gap, text and right pad; a text 100.3 wide gives 174.3, rounded up to 175
    // so that the text is not cut. paintEvent() relies on the same numbers.
    return QSize(int(std::ceil(14 + 30 + 10 + tw + 20)), 52);
}

void ImLinkCopyToast::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xF2383D40));
    // The radius exceeds half of the 52 height, and Qt limits it to 26, which makes the ends full
    // half circles.
    p.drawRoundedRect(QRectF(rect()), 28, 28);
    const QRectF circle(14, (height() - 30) / 2.0, 30, 30);
    p.setBrush(QColor::fromRgba(0xFF28C840));
    p.drawEllipse(circle);
    paintCheckIcon(p, circle.adjusted(7, 7, -7, -7), Qt::white);
    p.setFont(roomCardFont(16, 600));
    p.setPen(Qt::white);
    p.drawText(QRectF(circle.right() + 10, 0, width() - circle.right() - 10 - 20, height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

ImLinkCopyNoticeOverlay::ImLinkCopyNoticeOverlay(TransientNotice* notice, int top, QWidget* parent)
    : QWidget(parent)
    , m_notice(notice)
    , m_top(top)
{
    setObjectName(u"im-link-copy-notice-overlay"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (notice)
        connect(notice, &ChangeNotifier::changed, this, [this] { sync(); });
    if (parent)
        parent->installEventFilter(this);
    place();
    sync();
}

void ImLinkCopyNoticeOverlay::setTop(int top)
{
    m_top = top;
    place();
}

void ImLinkCopyNoticeOverlay::place()
{
    if (!parentWidget())
        return;
    const int h = 60;
    // A parent 400 wide gives a band of 360; one narrower than 40 gives 0 instead of a negative
    // width.
    setGeometry(20, m_top, std::max(0, parentWidget()->width() - 40), h);
    if (m_toast) {
        const QSize s = m_toast->sizeHint();
        const int w = std::min(s.width(), width());
        m_toast->setGeometry((width() - w) / 2, 0, w, s.height());
    }
    raise();
}

void ImLinkCopyNoticeOverlay::sync()
{
    const auto text = m_notice ? m_notice->message() : std::nullopt;
    // A changed text means a new toast, while an unchanged one keeps the existing widget and is
    // not announced again.
    if (m_toast && (!text || m_toast->text() != *text)) {
        delete m_toast;
        m_toast = nullptr;
    }
    if (text && !m_toast) {
        m_toast = new ImLinkCopyToast(*text, this);
        m_toast->show();
        // Alert makes screen readers speak the toast although it never takes focus.
        QAccessibleEvent announce(m_toast, QAccessible::Alert);
        QAccessible::updateAccessibility(&announce);
    }
    setVisible(bool(m_toast));
    // Runs after the toast is created, since a new toast has no geometry yet.
    place();
}

bool ImLinkCopyNoticeOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

} // namespace pelican
