/*
 * Two 16 px strips let the user resize the shell's side columns by mouse or keyboard, and each
 * paints the dividing line in its middle. The sidebar strip stores no width: it turns input into
 * calls on DesktopShellFrame and repaints when the frame signals a change. The preview strip runs
 * its drag itself and reports clamped widths through onWidth; it leaves m_params untouched, so a
 * new width counts here only once the owner passes it back through setParams. During a drag both
 * claim Escape ahead of shortcuts, so that the key reaches their keyPressEvent and cancels.
 */
#include "ui/desktop/desktop_resize_handles.h"

#include "state/shell/desktop_shell_frame.h"
#include "ui/kit/style/theme.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr double kHandleStep = 10;
constexpr double kHandleBigStep = 40;

// Centres the line and leaves the rest of the strip unpainted as grab area: at 16 px wide, a 2 px
// line starts at x 7 and a 1 px line at 7.5.
void paintHandleLine(QWidget* widget, qreal thickness, const QColor& color)
{
    QPainter p(widget);
    p.fillRect(QRectF((widget->width() - thickness) / 2, 0, thickness, widget->height()), color);
}

QColor handleAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// Qt offers a key as ShortcutOverride before it matches shortcuts; accepting that event makes the
// key arrive as an ordinary press. The type test must come first, since it makes the casts to
// QKeyEvent valid.
bool isEscapeOverride(QEvent* event)
{
    return event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape
        && static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier;
}

} // namespace

DesktopSidebarResizeHandle::DesktopSidebarResizeHandle(DesktopShellFrame* frame, QWidget* parent)
    : QWidget(parent)
    , m_frame(frame)
{
    setObjectName(u"desktop-assistant-sidebar-resize"_s);
    setFixedWidth(16);
    setCursor(Qt::SizeHorCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setToolTip(u"拖动调整宽度，双击恢复默认"_s);
    setAccessibleName(u"左侧栏宽度"_s);
    if (frame)
        connect(frame, &ChangeNotifier::changed, this, [this] {
            refreshAccessibility();
            update();
        });
    refreshAccessibility();
}

// Rounds to the nearest whole number, so 263.6 reads "264 logical px". The preview handle uses it
// too.
QString DesktopSidebarResizeHandle::valueText(double width)
{
    return QString::number(qRound64(width)) + u" logical px"_s;
}

void DesktopSidebarResizeHandle::refreshAccessibility()
{
    if (!m_frame)
        return;
    const auto& r = m_frame->sidebarResolution();
    setAccessibleDescription(valueText(r.width));
}

void DesktopSidebarResizeHandle::setFocusHighlightVisible(bool visible)
{
    if (visible == m_focusVisible)
        return;
    m_focusVisible = visible;
    update();
}

// dividerColor tests this result against 2 to detect the strong state, so a change to the thick
// value must be made in both places.
qreal DesktopSidebarResizeHandle::dividerThickness() const
{
    const bool strong = (m_frame && m_frame->sidebarDragging()) || (hasFocus() && m_focusVisible);
    return strong ? 2 : 1;
}

QColor DesktopSidebarResizeHandle::dividerColor() const
{
    const auto& d = theme().desktop;
    if (dividerThickness() == 2)
        return d.strongAccent;
    return m_hovered ? handleAlpha(d.softAccent, 0.55) : d.hairline;
}

bool DesktopSidebarResizeHandle::event(QEvent* event)
{
    // Escape belongs to a running drag before any shell shortcut.
    if (isEscapeOverride(event) && m_frame && m_frame->sidebarDragging()) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void DesktopSidebarResizeHandle::keyPressEvent(QKeyEvent* event)
{
    if (!m_frame)
        return QWidget::keyPressEvent(event);
    // Qt marks keypad arrows, and on macOS all arrow keys, with KeypadModifier. Left in, it would
    // make both comparisons below fail.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool shift = mods == Qt::ShiftModifier;
    const bool plain = mods == Qt::NoModifier;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (!plain && !shift)
            break;
        setFocusHighlightVisible(true);
        // Left alone asks for -10, Shift with Right for +40.
        m_frame->adjustSidebarWidth((event->key() == Qt::Key_Left ? -1 : 1) * (shift ? kHandleBigStep : kHandleStep));
        return event->accept();
    case Qt::Key_Home:
    case Qt::Key_End:
        if (!plain)
            break;
        setFocusHighlightVisible(true);
        m_frame->setSidebarWidthToBoundary(event->key() == Qt::Key_End);
        return event->accept();
    case Qt::Key_Escape:
        if (plain && m_frame->sidebarDragging()) {
            m_frame->cancelSidebarDrag();
            return event->accept();
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void DesktopSidebarResizeHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_frame)
        return QWidget::mousePressEvent(event);
    // Cleared before taking focus, so that focus gained by a click does not keep the line thick
    // once the drag is over.
    setFocusHighlightVisible(false);
    setFocus(Qt::MouseFocusReason);
    // Global coordinates, because the strip moves with the sidebar edge while it is dragged and
    // local ones would shift under the pointer.
    m_lastX = event->globalPosition().x();
    m_frame->beginSidebarDrag();
    event->accept();
}

void DesktopSidebarResizeHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_frame || !m_frame->sidebarDragging())
        return QWidget::mouseMoveEvent(event);
    const qreal x = event->globalPosition().x();
    // Passes the step since the last move, not the total: positions 500, 507, 505 give 7 and then
    // -2.
    m_frame->updateSidebarDrag(x - m_lastX);
    m_lastX = x;
}

void DesktopSidebarResizeHandle::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_frame && event->button() == Qt::LeftButton)
        m_frame->commitSidebarDrag();
    QWidget::mouseReleaseEvent(event);
}

// Qt delivers the second press here instead of to mousePressEvent, so no new drag begins. The
// reset comes after the commit to be the last width change.
void DesktopSidebarResizeHandle::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (m_frame && event->button() == Qt::LeftButton) {
        m_frame->commitSidebarDrag();
        m_frame->resetSidebarWidth();
    }
}

void DesktopSidebarResizeHandle::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void DesktopSidebarResizeHandle::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void DesktopSidebarResizeHandle::focusInEvent(QFocusEvent* event)
{
    update();
    QWidget::focusInEvent(event);
}

void DesktopSidebarResizeHandle::focusOutEvent(QFocusEvent* event)
{
    update();
    QWidget::focusOutEvent(event);
}

void DesktopSidebarResizeHandle::paintEvent(QPaintEvent*)
{
    paintHandleLine(this, dividerThickness(), dividerColor());
}

DesktopPreviewResizeHandle::DesktopPreviewResizeHandle(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"desktop-preview-resize-handle"_s);
    setFixedWidth(16);
    setCursor(Qt::SizeHorCursor);
    setFocusPolicy(Qt::StrongFocus);
    setParams({});
}

// May be called in mid-drag: the drag's starting width and preference are kept in separate
// members, so new inputs do not move its base.
void DesktopPreviewResizeHandle::setParams(DesktopPreviewResizeInputs params)
{
    m_params = std::move(params);
    setToolTip(u"拖动调整"_s + m_params.label + u"宽度，双击恢复默认"_s);
    setAccessibleName(m_params.label + u"宽度"_s);
    setAccessibleDescription(DesktopSidebarResizeHandle::valueText(m_params.resolution.width));
    update();
}

// Limits the request to the resolution's range: with 300 to 600, 650 becomes 600. Should min
// exceed max, max wins.
void DesktopPreviewResizeHandle::setWidth(double width)
{
    const auto& r = m_params.resolution;
    if (m_params.onWidth)
        m_params.onWidth(std::min(std::max(width, r.min), r.max));
}

void DesktopPreviewResizeHandle::cancel()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    // Restores the preference saved at the press, not the resolved width. If there was none,
    // nullopt goes back and the column stays on its default.
    if (m_params.onWidth)
        m_params.onWidth(m_startPreferred);
    update();
}

bool DesktopPreviewResizeHandle::event(QEvent* event)
{
    if (isEscapeOverride(event) && m_dragging) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// The handle sits on the column's left edge, so the arrows are mirrored: from 400, Left asks for
// 410 and Shift with Right for 360.
void DesktopPreviewResizeHandle::keyPressEvent(QKeyEvent* event)
{
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const double step = mods == Qt::ShiftModifier ? kHandleBigStep : kHandleStep;
    const double width = m_params.resolution.width;
    std::optional<double> target;
    switch (event->key()) {
    case Qt::Key_Left:
        target = width + step;
        break;
    case Qt::Key_Right:
        target = width - step;
        break;
    case Qt::Key_Home:
        target = m_params.resolution.min;
        break;
    case Qt::Key_End:
        target = m_params.resolution.max;
        break;
    case Qt::Key_Escape:
        if (m_dragging) {
            cancel();
            return event->accept();
        }
        // Not ours: the shell's Escape closes the column.
        return event->ignore();
    default:
        return QWidget::keyPressEvent(event);
    }
    m_highlight = true;
    if (m_params.onInteraction)
        m_params.onInteraction();
    // The target is set here, because the cases that assign none have already returned.
    setWidth(*target);
    update();
    event->accept();
}

void DesktopPreviewResizeHandle::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton)
        return;
    m_startX = event->globalPosition().x();
    m_startWidth = m_params.resolution.width;
    m_startPreferred = m_params.preferred;
    m_dragging = true;
    m_highlight = false;
    if (m_params.onInteraction)
        m_params.onInteraction();
    update();
}

void DesktopPreviewResizeHandle::mouseMoveEvent(QMouseEvent* event)
{
    // Measured from the press, not the last move: pressed at x 1000 with width 400, a pointer at
    // 980 asks for 420. Overshoot past a limit therefore does not accumulate.
    if (m_dragging)
        setWidth(m_startWidth + m_startX - event->globalPosition().x());
}

void DesktopPreviewResizeHandle::mouseReleaseEvent(QMouseEvent*)
{
    // Nothing to report: the moves have already sent their widths.
    m_dragging = false;
    update();
}

void DesktopPreviewResizeHandle::mouseDoubleClickEvent(QMouseEvent*)
{
    m_dragging = false;
    if (m_params.onInteraction)
        m_params.onInteraction();
    if (m_params.onWidth)
        m_params.onWidth(std::nullopt);
}

void DesktopPreviewResizeHandle::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void DesktopPreviewResizeHandle::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void DesktopPreviewResizeHandle::focusOutEvent(QFocusEvent* event)
{
    // Drops the keyboard highlight for good; returning focus does not bring it back until a resize
    // key is pressed.
    m_highlight = false;
    update();
    QWidget::focusOutEvent(event);
}

void DesktopPreviewResizeHandle::paintEvent(QPaintEvent*)
{
    const auto& d = theme().desktop;
    if (m_dragging || m_highlight)
        paintHandleLine(this, 2, d.strongAccent);
    else
        paintHandleLine(this, 1, m_hovered ? handleAlpha(d.softAccent, 0.55) : d.hairline);
}

} // namespace pelican
