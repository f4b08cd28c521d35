/*
 * Keeps what the user sees in step with `HomePage`. `HomePageView` first hands the page a set of
 * hooks for dialogs, toasts and routes, then listens for its changes; a change runs `rebuild`,
 * which either refreshes the screen already shown or has `makeScreen` build another and
 * `showScreen` swap it in. The hooks are stored in the page, which outlives the view, so they hold
 * the view through a `QPointer` and give a neutral answer once it is gone. Work that needs the
 * real window waits for the first frame.
 */
#include "home_page_view.h"

#include "app_root.h"
#include "home_shell_inputs.h"
#include "assembly/home_page.h"
#include "auth/identity/provider_runtime_context.h"
#include "auth/signin/garment_login_coordinator.h"
#include "core/spawn.h"
#include "state/identity/identity_coordinator.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/modal_route.h"
#include "ui/kit/navigator.h"
#include "ui/kit/post_frame.h"
#include "ui/kit/snack_bar_host.h"
#include "ui/kit/styled_button.h"
#include "ui/kit/theme.h"
#include "ui/signin/customer_choice_pages.h"
#include "ui/signin/login_page.h"
#include "window_lifecycle_events.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// A gear: a ring with eight teeth.
void paintSettingsIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    const QPointF c = box.center();
    const qreal r = box.width() / 2;
    QPainterPath gear;
    // With the 48 px glyph below, the box is 40 px wide and r is 20: a tooth is 6.4 px wide and
    // spans 20 down to 10 px from the centre. Its inner end lies under the ring, whose outer
    // radius is 14.4, so no gap shows, and stays clear of the hole's radius of 6.
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-r * 0.16, -r, r * 0.32, r * 0.5), r * 0.06, r * 0.06);
        QTransform t;
        // The tooth is rotated first and moved second, although the calls read the other way
        // round, so it turns about the gear's centre.
        t.translate(c.x(), c.y());
        t.rotate(i * 45.0);
        // United rather than added: a path fills by the odd-even rule by default, so shapes merely
        // added would leave holes where they overlap.
        gear = gear.united(t.map(tooth));
    }
    QPainterPath ring;
    ring.addEllipse(c, r * 0.72, r * 0.72);
    gear = gear.united(ring);
    QPainterPath hole;
    hole.addEllipse(c, r * 0.3, r * 0.3);
    gear = gear.subtracted(hole);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(gear, color);
    p.restore();
}

class SettingsGlyph : public QWidget {
public:
    explicit SettingsGlyph(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setFixedSize(48, 48);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintSettingsIcon(p, QRectF(rect()).adjusted(4, 4, -4, -4), theme().roomComposer.error);
    }
};

QLabel* label(const QString& text, qreal px, int weight, const QColor& color)
{
    // Made without a parent; the layout it is added to brings it under the right widget.
    auto* l = new QLabel(text);
    l->setFont(theme().font(px, weight));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}

} // namespace

ProviderConfigurationErrorPage::ProviderConfigurationErrorPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"provider-configuration-error"_s);
    auto* column = new QWidget;
    // The width cap makes long text wrap instead of running across a wide window; the stretches
    // above and below the column centre it vertically.
    column->setMaximumWidth(kMaxColumnWidth);
    auto* inner = new QVBoxLayout(column);
    inner->setSpacing(12);
    auto* glyph = new SettingsGlyph;
    inner->addWidget(glyph, 0, Qt::AlignHCenter);
    inner->addWidget(label(u"应用配置错误"_s, theme().type.headline, 600, theme().colors.ink));
    inner->addWidget(label(u"业务方配置无效"_s, theme().type.body, 400, theme().colors.secondaryText));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(column, 0, Qt::AlignHCenter);
    layout->addStretch();
}

void ProviderConfigurationErrorPage::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), theme().colors.page);
}

// The dialog reports a choice by closing its own route, with the id in a `QVariant` or with
// nothing. The route is looked up at click time because `choose` constructs the dialog before
// showing it as a modal.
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
        // Copied out because `tenant` refers into the caller's list, which need not exist any more
        // when the button is clicked.
        const qint64 id = tenant.bizUnitId;
        connect(option, &QAbstractButton::clicked, this, [this, id] {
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

// The theme sets the width and the layout the height, so more tenants make a taller dialog.
QSize SableTenantDialog::sizeHint() const
{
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
    // "取消" closes the route without a value and ends here as none. An id of 0 is still a valid
    // variant and comes back as 0, so callers must test for a value and not for zero.
    if (!answer || !answer->isValid())
        co_return std::nullopt;
    co_return answer->toLongLong();
}

HomePageView::HomePageView(HomePage* page, QWidget* parent)
    : QWidget(parent)
    , m_page(page)
{
    setObjectName(u"home-page"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<HomePageView> self(this);
    HomePageViewHooks hooks;
    hooks.chooseSableTenant = [self](QList<SableAccessibleTenant> tenants) -> Task<std::optional<qint64>> {
        if (!self)
            co_return std::nullopt;
        auto chosen = SableTenantDialog::choose(self, std::move(tenants));
        co_return co_await std::move(chosen);
    };
    hooks.toast = [self](QString text) {
        if (!self)
            return;
        SnackBarSpec spec;
        spec.text = text;
        SnackBarHost::show(self, spec);
    };
    // A null view and a view outside a navigator are treated alike: there is nothing to pop.
    hooks.popPrincipalRoutes = [self] {
        if (auto* navigator = self ? Navigator::of(self) : nullptr)
            navigator->popPrincipalRoutes();
    };
    hooks.confirmLogout = [self](QString message) -> Task<bool> {
        if (!self)
            co_return false;
        ConfirmDialogSpec spec;
        spec.title = u"退出登录"_s;
        spec.message = message;
        spec.confirmLabel = u"退出"_s;
        spec.cancelLabel = u"取消"_s;
        auto ask = ConfirmDialog::ask(self, spec);
        co_return co_await std::move(ask) == DialogAnswer::Confirmed;
    };
    // Has to run before the move below, since it adds the route and picker hooks to the same
    // struct.
    fillFeatureViewHooks(hooks, this);
    m_page->setViewHooks(std::move(hooks));
    connect(m_page, &ChangeNotifier::changed, this, &HomePageView::rebuild);
    rebuild();
    // Inside the constructor `window()` could still be the view itself, as it may not have been
    // placed yet. The lifecycle events are attached before `onFirstFrame`, so they are already in
    // place when the work it starts begins.
    addPostFrameCallback(this, [self] {
        if (!self)
            return;
        if (QWidget* window = self->window(); window && self->m_page->lifecycle())
            self->m_windowEvents = std::make_unique<WindowLifecycleEvents>(window, *self->m_page->lifecycle());
        self->m_page->onFirstFrame();
    });
}

HomePageView::~HomePageView()
{
    // The window's events stop before the page's handlers go.
    m_windowEvents.reset();
}

// Returns a new widget without a parent; `showScreen` puts it into the layout. The inputs are a
// snapshot taken here, so later changes reach a screen through `rebuild`.
QWidget* HomePageView::makeScreen(HomeScreen screen)
{
    switch (screen) {
    case HomeScreen::ConfigurationError:
        return new ProviderConfigurationErrorPage;
    case HomeScreen::Loading:
        return new CenterHint(u"加载中…"_s);
    case HomeScreen::ShopSelection: {
        // The garment flow's shop choice and its actions come with the garment sign-in.
        CustomerShopSelectionInputs in;
        return new CustomerShopSelectionPage(std::move(in));
    }
    case HomeScreen::TenantSelection: {
        CustomerTenantSelectionInputs in;
        // Without a selected enterprise the page is made with no title and no tenants.
        if (const auto& enterprise = m_page->garmentLogin()->selectedEnterprise()) {
            in.title = enterprise->label();
            in.tenants = enterprise->tenants;
        }
        return new CustomerTenantSelectionPage(std::move(in));
    }
    case HomeScreen::EnterpriseSelection: {
        CustomerEnterpriseSelectionInputs in;
        in.options = m_page->garmentLogin()->enterpriseOptions();
        if (m_page->garmentLogin()->error())
            in.errorText = u"企业信息加载失败，请稍后重试"_s;
        return new CustomerEnterpriseSelectionPage(std::move(in));
    }
    case HomeScreen::SignIn: {
        auto* login = new LoginPage(m_page->loginInputs());
        login->setObjectName(u"login-page"_s);
        return login;
    }
    case HomeScreen::Shell: {
        DesktopAssistantShellInputs in;
        IdentityCoordinator* identity = m_page->identity();
        if (const auto& context = identity->providerRuntimeContext()) {
            in.displayName = context->displayName();
            in.accountLabel = context->accountLabel();
        }
        in.updateController = m_page->updates();
        // Left empty when logging out is not possible. The callback holds the page rather than
        // this view, as the page lives longer.
        if (m_page->canLogout())
            in.onLogout = [page = m_page] { spawn(page->logout()); };
        fillShellImInputs(in, *m_page);
        return new DesktopAssistantShell(std::move(in));
    }
    }
    // Catches a value no case handles, so the caller gets a widget to show instead of null.
    return new CenterHint(u"加载中…"_s);
}

void HomePageView::showScreen(QWidget* screen)
{
    // The change that led here may come from a signal of the old screen itself, so its deletion is
    // deferred. Hiding it at once keeps the two screens from sharing the layout until then.
    if (m_screen) {
        m_screen->hide();
        m_screen->deleteLater();
    }
    m_screen = screen;
    layout()->addWidget(screen);
    screen->show();
}

void HomePageView::rebuild()
{
    if (m_page->isDisposed())
        return;
    const HomeScreen screen = m_page->screen();
    // `m_built` is needed because `m_shown` starts as `Loading`: a first `Loading` screen would
    // otherwise count as already shown and not be made. With sign-in shown under key 3, a change
    // that keeps key 3 only refreshes its inputs, while key 4 makes a new page. The tenant and
    // enterprise pages are remade on each change because their lists are copied in when they are
    // made.
    const std::optional<quint64> loginKey = screen == HomeScreen::SignIn ? m_page->loginPageKey() : std::nullopt;
    // Screens that hold no state of their own are kept; the sign-in page starts afresh for
    // each lease.
    if (m_built && screen == m_shown && loginKey == m_loginKey && screen != HomeScreen::TenantSelection
        && screen != HomeScreen::EnterpriseSelection) {
        // The kept sign-in page follows the page's inputs (the business tab chosen on it).
        if (auto* login = screen == HomeScreen::SignIn ? qobject_cast<LoginPage*>(m_screen.data()) : nullptr)
            login->setInputs(m_page->loginInputs());
        // The kept shell follows the IM session.
        if (auto* shell = qobject_cast<DesktopAssistantShell*>(m_screen.data())) {
            // Starting from the shell's present inputs carries over what `fillShellImInputs` does
            // not set, such as the display name, the account label and the logout callback.
            DesktopAssistantShellInputs in = shell->inputs();
            fillShellImInputs(in, *m_page);
            shell->setInputs(std::move(in));
        }
        return;
    }
    m_built = true;
    m_shown = screen;
    m_loginKey = loginKey;
    showScreen(makeScreen(screen));
}

} // namespace pelican
