/*
 * Shows a picker page as a modal dialog or as a page pushed on a navigator, and carries its answer
 * back to the awaiting caller. openPickerRoute picks the form and marks the frame as a dialog
 * before the modal opens; that flag then decides the frame's size hint, ground, corner mask and
 * handling of outside presses. closePickerRoute ends either kind of route with a value, or with
 * none when the picker is dismissed.
 */
#include "ui/pickers/picker_route.h"

#include "state/directory/person_picker_page_model.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/style/theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

namespace pelican {

PickerDialogFrame::PickerDialogFrame(QWidget* parent)
    : QWidget(parent)
{
}

void PickerDialogFrame::setDialogSize(QSize preferred, QSize minimum)
{
    m_preferred = preferred;
    m_minimum = minimum;
    updateGeometry();
}

QSize PickerDialogFrame::sizeHint() const
{
    const QWidget* host = parentWidget();
    if (!m_dialog || !host)
        return m_preferred;
    return personPickerDialogSize(host->size(), m_preferred, m_minimum);
}

void PickerDialogFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme().colors.white);
    if (m_dialog)
        p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
    else
        p.drawRect(rect());
}

void PickerDialogFrame::resizeEvent(QResizeEvent* event)
{
    // Children are clipped to the rounded corners.
    if (m_dialog) {
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(event->size())), kRadius, kRadius);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    } else {
        // A mask left from an earlier dialog size would go on cutting the corners of a page that
        // fills its route.
        clearMask();
    }
    QWidget::resizeEvent(event);
}

bool PickerDialogFrame::eventFilter(QObject* watched, QEvent* event)
{
    // Presses on the barrier around the dialog: it goes when nothing holds it.
    if (m_dialog && watched == parentWidget() && event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        // The press position and geometry() are both in the parent's coordinates, so they compare
        // without mapping.
        if (!geometry().contains(press->position().toPoint())) {
            if (canDismiss())
                closePickerRoute(this, std::nullopt);
            else
                dismissRefused();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

Task<std::optional<QVariant>> openPickerRoute(
    QWidget* context, PickerDialogFrame* page, bool desktop, bool barrierDismissible)
{
    Navigator* navigator = desktop ? nullptr : Navigator::of(context);
    if (navigator)
        co_return co_await navigator->push(page);
    // Set before the modal opens, since sizeHint and resizeEvent read the flag as soon as the page
    // is laid out.
    page->setDialog(true);
    ModalOptions options;
    options.barrierDismissible = barrierDismissible;
    auto* route = ModalRoute::open(context, page, options);
    route->installEventFilter(page);
    auto answer = route->result();
    co_return co_await answer;
}

bool closePickerRoute(QWidget* page, std::optional<QVariant> value)
{
    // The modal is looked up first, so a dialog opened above a navigator closes itself rather than
    // popping a page.
    if (auto* route = ModalRoute::of(page)) {
        route->close(std::move(value));
        return true;
    }
    if (auto* navigator = Navigator::of(page))
        return navigator->popPage(page, std::move(value));
    return false;
}

} // namespace pelican
