#include "ui/kit/overlays/modal_route.h"

#include "core/deferred.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/style/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace pelican {

ModalRoute::ModalRoute(QWidget* content, ModalOptions options)
    : m_content(content)
    , m_options(options)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    content->setParent(this);
    content->show();
    content->installEventFilter(this);
}

ModalRoute::~ModalRoute()
{
    answer(std::nullopt);
}

ModalRoute* ModalRoute::open(QWidget* context, QWidget* content, ModalOptions options)
{
    auto* route = new ModalRoute(content, options);
    if (context)
        route->m_opener = context->window()->focusWidget();
    if (auto* layer = OverlayLayer::of(context)) {
        layer->insert(route, OverlayLayer::fill());
    } else {
        route->resize(content->sizeHint());
        route->show();
    }
    route->placeContent();
    route->setFocus(Qt::OtherFocusReason);
    return route;
}

ModalRoute* ModalRoute::of(const QWidget* widget)
{
    for (auto* node = widget; node; node = node->parentWidget()) {
        if (auto* route = qobject_cast<ModalRoute*>(const_cast<QWidget*>(node)))
            return route;
    }
    return nullptr;
}

void ModalRoute::close(std::optional<QVariant> value)
{
    if (m_closed)
        return;
    m_closed = true;
    answer(std::move(value));
    // The window's focus, which stays set while another window is the active one.
    const QWidget* focus = window()->focusWidget();
    const bool hadFocus = focus && (focus == this || isAncestorOf(focus));
    hide();
    // The focus goes back to what opened the route, or to its window when that is gone, never
    // to whatever happens to come next in the chain.
    if (hadFocus) {
        const ModalRoute* under = m_opener ? ModalRoute::of(m_opener) : nullptr;
        if (m_opener && m_opener->isVisible() && m_opener->isEnabled() && !(under && under->isClosed()))
            m_opener->setFocus(Qt::OtherFocusReason);
        else if (parentWidget())
            parentWidget()->window()->setFocus(Qt::OtherFocusReason);
    }
    deleteLater();
}

void ModalRoute::setBarrierColor(std::optional<QColor> color)
{
    m_barrierColor = std::move(color);
    update();
}

void ModalRoute::answer(std::optional<QVariant> value)
{
    m_closed = true;
    if (m_answered)
        return;
    m_answered = true;
    // The closing click handler must return before the caller's continuation runs (it may
    // delete the window), so the answer goes through the event loop.
    runDeferred([done = m_done, value = std::move(value)]() mutable { done.complete(std::move(value)); });
}

QRect ModalRoute::contentRect(const QSize& host, const QSize& hint, const ModalOptions& options)
{
    if (options.presentation == ModalPresentation::FullScreen)
        return QRect(QPoint(), host);
    if (options.presentation == ModalPresentation::BottomSheet) {
        const int maxHeight = int(host.height() * options.heightFactor);
        const int height = std::min(std::max(hint.height(), 0), maxHeight);
        return QRect(0, host.height() - height, host.width(), height);
    }
    const int width = std::min(hint.width(), host.width());
    const int height = std::min(hint.height(), host.height());
    return QRect((host.width() - width) / 2, (host.height() - height) / 2, width, height);
}

void ModalRoute::placeContent(bool growOnly)
{
    if (!m_content)
        return;
    QSize hint = m_content->sizeHint().expandedTo(m_content->minimumSizeHint()).boundedTo(m_content->maximumSize());
    if (m_content->hasHeightForWidth()) {
        // Wrapped text: the height it needs at the width it gets.
        const int given = m_options.presentation == ModalPresentation::BottomSheet
            ? std::min(width(), m_content->maximumWidth())
            : std::min(hint.width(), width());
        hint.setHeight(std::max(hint.height(), m_content->heightForWidth(given)));
    }
    const QRect placed = contentRect(size(), hint, m_options);
    // Asked for by the content: it gets more room, and never less than it was given.
    if (growOnly && placed.height() <= m_content->height())
        return;
    m_content->setGeometry(placed);
}

bool ModalRoute::eventFilter(QObject* watched, QEvent* event)
{
    // A text that grew (a new state, a longer message) asks for more room: the route gives it,
    // after the content's own layout has taken in the change.
    if (watched == m_content && event->type() == QEvent::LayoutRequest && !m_replacePending) {
        m_replacePending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_replacePending = false;
                placeContent(true);
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

bool ModalRoute::focusNextPrevChild(bool next)
{
    // The route's part of the focus chain, as Qt walks it: shown, enabled, taking Tab, no proxy.
    QList<QWidget*> ring;
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)
            && !w->focusProxy() && !ring.contains(w))
            ring.append(w);
    }
    if (ring.isEmpty())
        return true;
    // The window's focus: it is kept while the window is not the active one.
    QWidget* focus = window()->focusWidget();
    qsizetype at = ring.indexOf(focus);
    for (qsizetype i = 0; at < 0 && i < ring.size(); ++i) {
        if (focus && ring.at(i)->isAncestorOf(focus))
            at = i;
    }
    const qsizetype count = ring.size();
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    ring.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void ModalRoute::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_barrierColor.value_or(theme().colors.scrim));
}

void ModalRoute::resizeEvent(QResizeEvent*)
{
    placeContent();
}

void ModalRoute::mousePressEvent(QMouseEvent* event)
{
    // Presses on the content land on the content's widgets; these are on the barrier.
    if (m_options.barrierDismissible && (!m_content || !m_content->geometry().contains(event->position().toPoint())))
        dismiss();
    event->accept();
}

void ModalRoute::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (m_options.barrierDismissible)
            dismiss();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

Task<std::optional<QVariant>> showModal(QWidget* context, QWidget* content, ModalOptions options)
{
    auto future = ModalRoute::open(context, content, options)->result();
    co_return co_await future;
}

} // namespace pelican
