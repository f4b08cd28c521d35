/*
 * Lets the user pick one account set and hands its id back to a coroutine. choose() shows the
 * dialog as a modal and suspends; a button click closes the enclosing route with a value, which
 * resumes choose() and is turned into an optional id. The dialog itself stores no choice: the
 * route carries it.
 */
#include "ui/signin/sable_tenant_dialog.h"

#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/style/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

SableTenantDialog::SableTenantDialog(const QList<SableAccessibleTenant>& tenants, QWidget* parent)
    : QWidget(parent)
{
    const auto& t = theme().dialog;
    setObjectName(u"sable-tenant-dialog"_s);
    auto* layout = new QVBoxLayout(this);
    const int pad = int(t.pad);
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(pad / 2);
    auto* title = new QLabel(u"选择黑貂账套"_s);
    title->setFont(theme().font(t.titleSize, 600));
    layout->addWidget(title);
    for (const SableAccessibleTenant& tenant : tenants) {
        auto* option = new StyledButton(desktopNeutralDialogTextButtonStyle(), tenant.label);
        option->setObjectName(u"sable-tenant-option"_s);
        // The click comes after the constructor has returned, so the lambda takes a copy of the id
        // rather than a reference into the list.
        const qint64 id = tenant.bizUnitId;
        connect(option, &QAbstractButton::clicked, this, [this, id] {
            // The route is looked up at click time because the dialog is constructed before
            // showModal() receives it. Outside a route the click does nothing.
            if (auto* route = ModalRoute::of(this))
                route->close(QVariant(id));
        });
        layout->addWidget(option);
    }
    auto* cancel = new StyledButton(desktopNeutralDialogTextButtonStyle(), u"取消"_s);
    cancel->setObjectName(u"dialog-cancel"_s);
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        if (auto* route = ModalRoute::of(this))
            route->close(std::nullopt);
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

QSize SableTenantDialog::sizeHint() const
{
    // The width is fixed by the theme; only the height follows the number of options.
    const int width = int(theme().dialog.width);
    return QSize(width, layout()->sizeHint().height());
}

void SableTenantDialog::paintEvent(QPaintEvent*)
{
    const auto& t = theme().dialog;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), t.radius, t.radius);
    p.fillPath(path, t.ground);
}

Task<std::optional<qint64>> SableTenantDialog::choose(QWidget* context, QList<SableAccessibleTenant> tenants)
{
    ModalOptions options;
    options.barrierDismissible = false;
    auto shown = showModal(context, new SableTenantDialog(tenants), options);
    const std::optional<QVariant> answer = co_await std::move(shown);
    // A route closed without a value and one closed with an invalid QVariant both count as no
    // choice. An id of 0 is still a valid QVariant and is returned as a choice.
    if (!answer || !answer->isValid())
        co_return std::nullopt;
    co_return answer->toLongLong();
}

} // namespace pelican
