#include "ui/markdown/span_text_view.h"

#include "ui/kit/style/text_scaler.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>

namespace pelican {

SpanTextView::SpanTextView(QWidget* parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_StaticContents);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SpanTextView::setSpans(QList<TextSpan> spans) { replaceSpansFrom(0, std::move(spans)); }

void SpanTextView::replaceSpansFrom(qsizetype keep, QList<TextSpan> tail)
{
    const qsizetype length = m_text.plainText().size();
    m_text.replaceSpansFrom(keep, std::move(tail));
    const qsizetype changed = m_text.lastChange();
    // Text that only grew keeps its hover and press; a selection before the change stays.
    if (changed < length)
        m_pointer.reset();
    // A selection that goes is drawn away wherever it was.
    bool whole = false;
    if (m_selection.second > changed) {
        whole = m_selection.first < m_selection.second;
        m_selection = {};
    }
    // Same characters in the same look may still differ in what is drawn at paint time (a link,
    // a code box).
    whole = whole || (changed == length && m_text.plainText().size() == length);
    updateGeometry();
    // Only the lines the change moves are drawn again (a growing list or code block changes
    // its last lines, and the area it grows into is exposed by the resize); glyphs and code
    // boxes reach a little above their line's box.
    const qreal unchanged = !whole && qFuzzyCompare(m_text.width() + 1, qreal(width()) + 1)
        ? m_text.unchangedHeight()
        : 0;
    const int top = std::max(0, int(std::floor(unchanged - SpanTextLayout::kInkOverflow)));
    if (top < height())
        update(QRect(0, top, width(), height() - top));
}

bool SpanTextView::event(QEvent* event)
{
    // A view shown (Qt then asks to draw it whole) that its ancestors show nothing of asks for
    // no drawing: every widget asking is checked against the siblings after it when the window
    // is drawn, and a streamed table shows hundreds of cells at once below the fold. It is
    // drawn when it comes into view (it is exposed then).
    if (event->type() == QEvent::UpdateLater && clippedAway())
        return true;
    return QWidget::event(event);
}

bool SpanTextView::clippedAway() const
{
    QRect shown = rect();
    QPoint at;
    for (const QWidget* widget = this; !widget->isWindow() && !shown.isEmpty(); widget = widget->parentWidget()) {
        at += widget->pos();
        shown &= widget->parentWidget()->rect().translated(-at);
    }
    return shown.isEmpty();
}

void SpanTextView::resizeEvent(QResizeEvent* event)
{
    // Drawn from the top left: a view that only grows taller keeps its pixels, and the part it
    // grows into is exposed; a new width breaks the lines anew (where it is shown: a wider cell
    // that comes late moves every cell of a long table).
    if (event->oldSize().width() != width() && !clippedAway())
        update();
    QWidget::resizeEvent(event);
}

void SpanTextView::setWrapping(bool wrap)
{
    m_text.setWrapping(wrap);
    invalidate();
}

void SpanTextView::setElided(bool elide)
{
    m_text.setElided(elide);
    invalidate();
}

void SpanTextView::setSelectedRange(int from, int to)
{
    const std::pair<int, int> range = from < to ? std::pair { from, to } : std::pair { 0, 0 };
    if (range != m_selection) {
        m_selection = range;
        update();
    }
}

void SpanTextView::setAlignment(Qt::Alignment alignment)
{
    m_text.setAlignment(alignment);
    invalidate();
}

void SpanTextView::setLineHeight(qreal height)
{
    m_text.setLineHeight(height);
    invalidate();
}

void SpanTextView::setParagraphGap(qreal gap)
{
    m_text.setParagraphGap(gap);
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
    const qreal scale = textScalerOf(this)->textScaleFactor();
    if (m_scale && !qFuzzyCompare(*m_scale, scale))
        const_cast<SpanTextView*>(this)->updateGeometry();
    m_scale = scale;
    m_text.setTextScale(scale);
    m_text.setFallbackFont(font());
    m_text.setWidth(width());
    return m_text;
}

void SpanTextView::prepareForSize() const
{
    if (!m_scale)
        m_scale = textScalerOf(this)->textScaleFactor();
    m_text.setTextScale(*m_scale);
    m_text.setFallbackFont(font());
}

int SpanTextView::heightForWidth(int width) const
{
    prepareForSize();
    return int(std::ceil(m_text.heightForWidth(width)));
}

qreal SpanTextView::naturalWidth() const
{
    prepareForSize();
    return m_text.naturalWidth();
}

QSize SpanTextView::sizeHint() const
{
    prepareForSize();
    const qreal natural = !m_text.wraps() && !m_text.elided() ? m_text.naturalWidth() : m_text.naturalWidthUpTo(kHintWidthCap);
    const int width = int(std::ceil(natural));
    return QSize(std::max(width, 1), heightForWidth(std::max(width, 1)));
}

QSize SpanTextView::minimumSizeHint() const
{
    if (!m_text.wraps() && !m_text.elided())
        return sizeHint();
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

void SpanTextView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    current().paint(painter, QPointF(0, 0), m_pointer.hooks.look, QRectF(event->rect()), m_selection, &palette());
}

void SpanTextView::mouseMoveEvent(QMouseEvent* event)
{
    const auto link = linkAt(event->position());
    m_pointer.hover(*this, link);
    // Hover moves are many: the host walk runs only when the cursor is not the text one yet.
    if (!link && cursor().shape() != Qt::IBeamCursor && textSelectionHostOf(this))
        setCursor(Qt::IBeamCursor);
    if (m_selecting && forwardSelectionMove(this, event))
        return;
    QWidget::mouseMoveEvent(event);
}

void SpanTextView::mousePressEvent(QMouseEvent* event)
{
    if (m_pointer.press(event->button(), linkAt(event->position()))) {
        event->accept();
        return;
    }
    if (forwardSelectionPress(this, m_clicks, event, false)) {
        m_selecting = true;
        return;
    }
    QWidget::mousePressEvent(event);
}

void SpanTextView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!linkAt(event->position()) && forwardSelectionPress(this, m_clicks, event, true)) {
        m_selecting = true;
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void SpanTextView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pointer.release(event->button(), linkAt(event->position()))) {
        event->accept();
        return;
    }
    if (m_selecting && event->button() == Qt::LeftButton) {
        m_selecting = false;
        forwardSelectionRelease(this, event);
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
    if (event->type() == QEvent::ParentChange) {
        m_scale.reset();
        invalidate();
    }
    QWidget::changeEvent(event);
}

} // namespace pelican
