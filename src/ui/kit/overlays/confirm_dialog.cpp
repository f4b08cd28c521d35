/*
 * Builds a question with two buttons and turns the way it closes into one of three answers. The
 * static ask opens the dialog in a modal route and waits on that route's result; the buttons find
 * the route through their parents and close it with true or false. Sizes, fonts and colours come
 * from the theme's dialog section.
 */
#include "ui/kit/overlays/confirm_dialog.h"

#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/modal_route.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace pelican {

// The labels are read from m_spec, not from the moved-from parameter; this relies on m_spec being
// declared before the buttons.
ConfirmDialog::ConfirmDialog(ConfirmDialogSpec spec, QWidget* parent)
    : QWidget(parent)
    , m_spec(std::move(spec))
    , m_confirm(new StyledButton(desktopNeutralDialogFilledButtonStyle(), m_spec.confirmLabel))
    , m_cancel(new StyledButton(desktopNeutralDialogTextButtonStyle(), m_spec.cancelLabel))
{
    const auto& t = theme().dialog;
    setObjectName(m_spec.dialogKey.isEmpty() ? QStringLiteral("confirm-dialog") : m_spec.dialogKey);
    m_confirm->setObjectName(m_spec.confirmKey.isEmpty() ? QStringLiteral("dialog-confirm") : m_spec.confirmKey);
    m_cancel->setObjectName(QStringLiteral("dialog-cancel"));
    auto* layout = new QVBoxLayout(this);
    const int pad = int(t.pad);
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(pad / 2);
    auto* title = new QLabel(m_spec.title);
    title->setFont(theme().font(t.titleSize, 600));
    title->setWordWrap(true);
    layout->addWidget(title);
    if (!m_spec.message.isEmpty()) {
        auto* message = new QLabel(m_spec.message);
        message->setFont(theme().font(t.messageSize));
        message->setWordWrap(true);
        QPalette palette = message->palette();
        palette.setColor(QPalette::WindowText, t.messageColor);
        message->setPalette(palette);
        layout->addWidget(message);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);
    // Outside a modal route the lookup gives null and the click does nothing.
    connect(m_confirm, &QAbstractButton::clicked, this, [this] {
        if (auto* route = ModalRoute::of(this))
            route->close(QVariant(true));
    });
    // Cancel sends an explicit false rather than no value, which keeps it distinct from a
    // dismissal.
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (auto* route = ModalRoute::of(this))
            route->close(QVariant(false));
    });
}

QSize ConfirmDialog::sizeHint() const
{
    const auto& t = theme().dialog;
    const int width = int(t.width);
    // Title and message wrap, so the height depends on the width: it is asked for at the theme's
    // fixed width, and longer text makes the dialog taller, not wider.
    return QSize(width, layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height());
}

void ConfirmDialog::paintEvent(QPaintEvent*)
{
    const auto& t = theme().dialog;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Only the rounded shape is filled, leaving the corners to what lies beneath.
    path.addRoundedRect(QRectF(rect()), t.radius, t.radius);
    p.fillPath(path, t.ground);
}

Task<DialogAnswer> ConfirmDialog::ask(QWidget* context, ConfirmDialogSpec spec)
{
    ModalOptions options;
    // Read before the spec is moved into the dialog.
    options.barrierDismissible = spec.barrierDismissible;
    auto* dialog = new ConfirmDialog(std::move(spec));
    // The future is fetched up front because the route deletes itself after closing. Opening also
    // focuses the route, so the button can take the focus only afterwards.
    const auto answering = ModalRoute::open(context, dialog, options)->result();
    // The confirm button is the default: Enter confirms; Escape still reaches the route.
    dialog->confirmButton()->setFocus(Qt::OtherFocusReason);
    const auto answer = co_await answering;
    if (!answer)
        co_return DialogAnswer::Dismissed;
    // True gives Confirmed and false gives Cancelled; no value at all, as when the route is
    // destroyed unanswered, has already returned Dismissed.
    co_return answer->toBool() ? DialogAnswer::Confirmed : DialogAnswer::Cancelled;
}

} // namespace pelican
