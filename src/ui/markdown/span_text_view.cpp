#include "ui/markdown/span_text_view.h"

#include "ui/kit/paint_context.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace pelican {

SpanTextView::SpanTextView(QWidget* parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SpanTextView::setSpans(QList<TextSpan> spans)
{
    m_text.setSpans(std::move(spans));
    m_pointer.reset();
    invalidate();
}

void SpanTextView::setWrapping(bool wrap)
{
    m_text.setWrapping(wrap);
    invalidate();
}

void SpanTextView::setAlignment(Qt::Alignment alignment)
{
    m_text.setAlignment(alignment);
    invalidate();
}

void SpanTextView::setLinkHooks(SpanLinkInputs hooks)
{
    m_pointer.hooks = std::move(hooks);
    update();
}

void SpanTextView::invalidate()
{
    updateGeometry();
    update();
}

const SpanTextLayout& SpanTextView::current() const
{
    m_text.setTextScale(PaintContext::forWidget(this).textScale);
    m_text.setFallbackFont(font());
    m_text.setWidth(width());
    return m_text;
}

int SpanTextView::heightForWidth(int width) const
{
    m_text.setTextScale(PaintContext::forWidget(this).textScale);
    m_text.setFallbackFont(font());
    return int(std::ceil(m_text.heightForWidth(width)));
}

qreal SpanTextView::naturalWidth() const
{
    m_text.setTextScale(PaintContext::forWidget(this).textScale);
    m_text.setFallbackFont(font());
    return m_text.naturalWidth();
}

QSize SpanTextView::sizeHint() const
{
    const int width = int(std::ceil(std::min<qreal>(naturalWidth(), 640)));
    return QSize(std::max(width, 1), heightForWidth(std::max(width, 1)));
}

QSize SpanTextView::minimumSizeHint() const
{
    return QSize(0, heightForWidth(std::max(width(), 1)));
}

QList<QRectF> SpanTextView::codeBoxes() const { return current().codeBoxes(); }

std::optional<MarkdownLinkDescriptor> SpanTextView::linkAt(QPointF point) const
{
    return current().linkAt(point);
}

QRectF SpanTextView::linkRect(const MarkdownLinkDescriptor& descriptor) const
{
    return current().linkRect(descriptor);
}

void SpanTextView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    current().paint(painter, QPointF(0, 0), m_pointer.hooks.look);
}

void SpanTextView::mouseMoveEvent(QMouseEvent* event)
{
    m_pointer.hover(*this, linkAt(event->position()));
    QWidget::mouseMoveEvent(event);
}

void SpanTextView::mousePressEvent(QMouseEvent* event)
{
    if (m_pointer.press(event->button(), linkAt(event->position()))) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SpanTextView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pointer.release(event->button(), linkAt(event->position()))) {
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SpanTextView::leaveEvent(QEvent* event)
{
    m_pointer.hover(*this, std::nullopt);
    QWidget::leaveEvent(event);
}

void SpanTextView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        invalidate();
    QWidget::changeEvent(event);
}

} // namespace pelican
