/*
 * Shows one child widget for whichever screen the home page controller currently names, and keeps
 * that widget in step with the controller. The constructor hands the controller a set of hooks for
 * dialogs, notices and route changes, then listens for its change signal. Each signal runs
 * rebuild(), which either passes fresh inputs to the widget already showing or replaces it with
 * one from makeScreen(). The assistant panel lives in a shared holder beside the shell that
 * displays it, so retiring, replacing and destroying screens follow a fixed order. The controller
 * is held by raw pointer and has to outlive this view.
 */
#include "home_page_view.h"

#include "activity/activity_registry.h"
#include "app_root.h"
#include "assembly/home_im_runtime.h"
#include "assembly/home_page.h"
#include "assembly/home_room_opening.h"
#include "assembly/session.h"
#include "auth/identity/provider_runtime_context.h"
#include "auth/signin/garment_login_coordinator.h"
#include "core/errors.h"
#include "core/spawn.h"
#include "home_shell_inputs.h"
#include "loading_hint.h"
#include "media/file_cache/im_file_actions.h"
#include "media/file_cache/window_services_scope.h"
#include "media/files/clipboard_access.h"
#include "media/files/im_file_pickers.h"
#include "state/assistant/assistant_controller.h"
#include "state/identity/garment_sign_in_controller.h"
#include "state/identity/identity_coordinator.h"
#include "state/im/im_profile_state.h"
#include "state/report/report_workspace_gateway.h"
#include "ui/desktop/desktop_account_menu.h"
#include "ui/desktop/desktop_assistant_panel.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/file_location_dialog.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/navigation/post_frame.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/platform/qt_file_dialog_choice.h"
#include "ui/signin/customer_choice_pages.h"
#include "ui/signin/login_page.h"
#include "ui/signin/provider_configuration_error_page.h"
#include "ui/signin/sable_tenant_dialog.h"
#include "ui/starfish/pet_settings_dialog.h"
#include "ui/workbench/sdui_deep_link_openers.h"
#include "window_lifecycle_events.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// The system's folder dialog for the download folder; none when it is cancelled.
Task<std::optional<QString>> pickDownloadFolder()
{
    // The active window may be null when the app has no focus; the dialog then opens without a
    // parent.
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    auto choosing = qtFileDialogChoice(dialog);
    const QStringList chosen = co_await std::move(choosing);
    if (chosen.isEmpty())
        co_return std::nullopt;
    // Directory mode yields a single folder, so the first entry is the whole answer.
    co_return chosen.first();
}

} // namespace

// The hooks go in before the first rebuild() because building a shell reads them back through
// viewHooks(). The workbench and organization parts are made in the initializer list because that
// same rebuild() already fills or clears them.
HomePageView::HomePageView(HomePage* page, QWidget* parent)
    : QWidget(parent)
    , m_page(page)
    , m_workbench(std::make_unique<ShellWorkbench>())
    , m_organization(std::make_unique<ShellOrganization>())
{
    setObjectName(u"home-page"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The page keeps these hooks after the view is gone: the root app deletes its screens first
    // and disposes the page afterwards. Each hook therefore checks this pointer before touching
    // the view.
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
    // Unlike a toast, this notice is marked persistent and carries a close icon and an action
    // button; hideNotice below is the way for the page to take it down.
    hooks.persistentNotice = [self](QString text, QString actionLabel, std::function<void()> action) {
        if (!self)
            return;
        SnackBarSpec spec;
        spec.text = text;
        spec.persist = true;
        spec.showCloseIcon = true;
        spec.action = SnackBarAction { actionLabel, std::move(action) };
        SnackBarHost::show(self, spec);
    };
    hooks.hideNotice = [self] {
        if (SnackBarHost* host = self ? SnackBarHost::of(self) : nullptr)
            host->controller()->hideCurrent();
    };
    // Clears what the signed-in principal had open, in two places: the navigator's routes, then
    // the modal routes in the overlay layer. Either may be missing, and the other is still
    // handled.
    hooks.popPrincipalRoutes = [self] {
        if (auto* navigator = self ? Navigator::of(self) : nullptr)
            navigator->popPrincipalRoutes();
        // Dialogs and full-screen viewers over the window belong to the principal too.
        if (auto* layer = self ? OverlayLayer::of(self) : nullptr) {
            // Overlay entries that are not modal routes are left alone.
            for (QWidget* entry : layer->entries()) {
                if (auto* route = qobject_cast<ModalRoute*>(entry))
                    route->dismiss();
            }
        }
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
        // Any answer other than Confirmed counts as a refusal, so the sign-out goes ahead only on
        // an explicit yes.
        co_return co_await std::move(ask) == DialogAnswer::Confirmed;
    };
    // Has to run before the hooks are moved into the page on the next line; anything added to the
    // local struct later would not reach it.
    fillFeatureViewHooks(hooks, this);
    m_page->setViewHooks(std::move(hooks));
    connect(m_page, &ChangeNotifier::changed, this, &HomePageView::rebuild);
    // Shows the first screen at once instead of waiting for the page's next change.
    rebuild();
    addPostFrameCallback(this, [self] {
        if (!self)
            return;
        // The root app constructs this view without a parent, so during the constructor window()
        // was the view itself and the pictures were lent there. Once the view sits in the app's
        // window, this call moves the loan to it.
        self->lendPictures();
        if (QWidget* window = self->window(); window && self->m_page->lifecycle())
            self->m_windowEvents = std::make_unique<WindowLifecycleEvents>(window, *self->m_page->lifecycle());
        // Comes last, so that whatever the page starts on its first frame finds the pictures lent
        // and the window events connected.
        self->m_page->onFirstFrame();
    });
}

HomePageView::~HomePageView()
{
    // The window's events stop before the page's handlers go; the shell before its assistant.
    m_windowEvents.reset();
    // Deleted by hand because the QWidget base would delete its children only after this class's
    // members are destroyed, and the shell still points at the panel held by m_shellAssistant.
    // Deleting null is harmless if the screen has already gone.
    delete m_screen.data();
    // The cache is withdrawn only if the scope still holds this page's one; a cache set by someone
    // else since then stays.
    if (m_lentPictures && m_lentPictures->imageCache() == m_page->imageCache())
        m_lentPictures->setImageCache(nullptr);
}

// Runs on every rebuild and again after the first frame, so it has to be cheap to repeat: with the
// scope unchanged it returns early. When the view has moved to another window, the old scope gives
// the cache back before the new one receives it.
void HomePageView::lendPictures()
{
    // The process's pictures reach every screen, dialog and overlay of the window, whether or
    // not an IM session runs.
    WindowServicesScope* scope = WindowServicesScope::ensure(window());
    if (scope == m_lentPictures)
        return;
    if (m_lentPictures && m_lentPictures->imageCache() == m_page->imageCache())
        m_lentPictures->setImageCache(nullptr);
    scope->setImageCache(m_page->imageCache());
    m_lentPictures = scope;
}

// Defined here, where DesktopAssistantPanel is a complete type, which the owning smart pointer
// needs in order to delete the panel.
HomePageView::ShellAssistant::~ShellAssistant() = default;

// Empties m_shellAssistant so that the next shell gets a holder of its own, while the old holder
// lives on for as long as the old shell needs its panel.
void HomePageView::retireShellAssistant()
{
    auto held = std::exchange(m_shellAssistant, nullptr);
    // The lambda does nothing when called; its capture is the point. It keeps the holder alive
    // until the old screen, removed later by deleteLater(), is really destroyed. With no old
    // screen the holder is released on return.
    if (held && m_screen)
        connect(m_screen, &QObject::destroyed, [held] { });
}

// Does nothing without a provider context and a live IM session. Both are checked at the moment of
// opening, since either may have gone after the shell received its callback.
void HomePageView::openProfileCard()
{
    IdentityCoordinator* identity = m_page->identity();
    const auto& context = identity->providerRuntimeContext();
    HomeImRuntime* runtime = m_page->imRuntime();
    if (!context || !runtime || !runtime->hasSession())
        return;
    DesktopProfileCardInputs in;
    in.displayName = context->displayName();
    in.accountLabel = context->accountLabel();
    if (const auto& me = identity->me(); me && me->principal.depName)
        in.department = me->principal.depName->trimmed();
    in.avatarUrl = m_page->profile().avatarUrl();
    in.signature = m_page->profile().signature();
    const QPointer<HomePage> page(m_page);
    // Saving a signature is offered only when the session's plan names a principal; otherwise the
    // callback stays empty.
    if (runtime->plan() && runtime->plan()->principal)
        in.onSaveSignature = [page](QString text) -> Task<std::optional<QString>> {
            // This lambda is not a coroutine, so the error is thrown from the call itself and not
            // delivered through the returned task.
            if (!page)
                throw StateError(u"profile signature write unavailable"_s);
            return page->saveProfileSignature(std::move(text));
        };
    in.onUploadAvatar = [page](LocalFile file) -> Task<std::optional<QString>> {
        // Here a vanished page is answered with a task that yields no value, where the signature
        // callback above throws.
        if (!page)
            return []() -> Task<std::optional<QString>> { co_return std::nullopt; }();
        return page->uploadProfileAvatar(std::move(file));
    };
    // The screen's one file dialog, which a road fakes where it fakes the rooms' one.
    in.picker = m_page->viewHooks().pickerPlatform;
    spawn(showDesktopProfileCard(this, std::move(in)));
}

// Serves both a new shell and a kept one. Without a provider context or a controller it returns
// with the inputs as they came: a new shell then has no assistant, and a kept shell retains the
// values it had.
void HomePageView::applyAssistantInputs(DesktopAssistantShellInputs& in)
{
    IdentityCoordinator* identity = m_page->identity();
    const auto& context = identity->providerRuntimeContext();
    std::shared_ptr<AssistantController> controller = m_page->assistantController();
    if (!context || !controller)
        return;
    // The Crm provider gets its own subtitle and loses quick start and analysis; other providers
    // get both features and the panel's default subtitle.
    const bool crm = context->providerCode() == BusinessProviderCode::Crm;
    DesktopAssistantPanelInputs panel;
    panel.controller = controller.get();
    panel.prompts = m_page->assistantPromptsFor(*context);
    if (crm)
        panel.subtitle = u"AI 助手"_s;
    panel.quickStartEnabled = !crm;
    panel.analysisEnabled = !crm;
    // The file dialog, save dialog and launcher are the screen's hooks, as the rooms' are.
    const HomePageViewHooks& hooks = m_page->viewHooks();
    // The pickers are made once and remade only when the hook's platform object changes. With
    // platform A on two rebuilds the same pickers serve both; a switch to B replaces them; a null
    // hook leaves the earlier ones in place.
    if (hooks.pickerPlatform && (!m_pickers || m_pickersPlatform != hooks.pickerPlatform)) {
        m_pickersPlatform = hooks.pickerPlatform;
        m_pickers = std::make_shared<ImFilePickers>(hooks.pickerPlatform);
    }
    if (!m_clipboard)
        m_clipboard = std::make_unique<QtImClipboard>();
    if (hooks.fileActionsPlatform && (!m_fileActions || m_fileActionsPlatform != hooks.fileActionsPlatform)) {
        m_fileActionsPlatform = hooks.fileActionsPlatform;
        m_fileActions = std::make_unique<ImFileActions>(hooks.fileActionsPlatform, m_page->channels());
    }
    panel.ports.pickers = m_pickers;
    // The panel borrows the clipboard and file actions from this view by raw pointer. When a new
    // platform replaces the file actions, the panel receives the new address further down in this
    // same call.
    panel.ports.clipboard = m_clipboard.get();
    panel.ports.fileActions = m_fileActions.get();
    panel.ports.reportGateway = m_page->reportGateway();
    // Looks up the session when the targets are asked for, not when the panel is made, because the
    // IM session can come and go under a kept panel. Without a page, session or room opener the
    // list is empty.
    panel.ports.forwardTargets = [page = QPointer<HomePage>(m_page)]() -> QList<RoomForwardTarget> {
        HomeImRuntime* runtime = page ? page->imRuntime() : nullptr;
        ImRuntimeSession* session = runtime ? runtime->current() : nullptr;
        if (!session || !page->roomOpener())
            return {};
        return page->roomOpener()->forwardTargetsFromStore(session->store.get());
    };
    panel.ports.activityRegistry = &activityRegistry();
    // The desktop's pages: laid out as when opened from the workbench, not flush left.
    panel.openWorkbenchLink = [](QWidget* context, const QString& link) {
        SduiOpenInputs options;
        options.desktopLayout = true;
        openSduiChatLink(context, link, std::move(options));
    };
    if (m_shellAssistant && m_shellAssistant->controller == controller) {
        m_shellAssistant->panel->setInputs(std::move(panel));
    } else {
        auto made = std::make_shared<ShellAssistant>();
        // The panel knows its controller only by raw pointer, so the holder shares ownership and
        // keeps the controller alive even after the page has moved on to another.
        made->controller = controller;
        made->panel = std::make_unique<DesktopAssistantPanel>(std::move(panel));
        m_shellAssistant = std::move(made);
    }

    in.assistant = m_shellAssistant->panel.get();
    in.analysisEnabled = !crm;
    in.avatarUrl = m_page->profile().avatarUrl();
    const auto& me = identity->me();
    if (me && me->principal.staffId)
        in.staffId = QString::number(*me->principal.staffId);
    // Pending means an app session exists but the identity record has not arrived. The failure
    // text waits for at least one refresh attempt: with 0 attempts the shell is merely pending,
    // with 1 it also gets the message.
    in.identityPending = identity->appSession().has_value() && !me;
    if (in.identityPending && identity->refreshAttempts() > 0)
        in.identityRefreshFailure = u"暂时无法连接身份服务，稍后会自动重试"_s;
    if (m_page->imRuntime() && m_page->imRuntime()->hasSession())
        in.onOpenProfile = [self = QPointer<HomePageView>(this)] {
            if (self)
                self->openProfileCard();
        };
    if (m_page->isAiDataConsentAvailable())
        in.onOpenAiDataConsent = [page = QPointer<HomePage>(m_page)] {
            if (page)
                page->openAiDataConsentPage();
        };
    in.onOpenDownloadFolder = [self = QPointer<HomePageView>(this)] {
        if (self)
            spawn(showFileLocationDialog(self, pickDownloadFolder,
                [](const QUrl& folder) { return QDesktopServices::openUrl(folder); }));
    };
    in.onOpenPetShowcase = [self = QPointer<HomePageView>(this)] {
        if (self)
            spawn(showPetSettingsDialog(self));
    };
}

namespace {

/// The shell's name, account and sign-out: the identity may settle after the shell was made
/// (its credential source comes with the stored session), so a kept shell takes them again.
void fillShellIdentityInputs(DesktopAssistantShellInputs& in, HomePage* page)
{
    // Without a context the name and account already in the inputs are left as they are.
    if (const auto& context = page->identity()->providerRuntimeContext()) {
        in.displayName = context->displayName();
        in.accountLabel = context->accountLabel();
    }
    in.updateController = page->updates();
    // A kept shell passes in its previous inputs, so the old callbacks are cleared first;
    // otherwise they would linger once canLogout() turns false.
    in.onLogout = nullptr;
    in.onSignInAgain = nullptr;
    if (page->canLogout()) {
        // The page is captured raw, which relies on the shell being destroyed before the page.
        in.onLogout = [page] { spawn(page->logout()); };
        in.onSignInAgain = [page] { spawn(page->logout(true)); };
    }
}

} // namespace

// Returns a widget without a parent; showScreen() puts it in the layout, which gives it to this
// view. The inputs are a snapshot of the page's state at this moment.
QWidget* HomePageView::makeScreen(HomeScreen screen)
{
    // The loading screen is left out so that the installed-font lookup waits until a later screen
    // needs it. From the second call on, ensureAppFont() returns at once.
    if (screen != HomeScreen::Loading)
        ensureAppFont();
    switch (screen) {
    case HomeScreen::ConfigurationError:
        return new ProviderConfigurationErrorPage;
    case HomeScreen::Loading:
        return new LoadingHint;
    case HomeScreen::ShopSelection: {
        GarmentSignInController* garment = m_page->garmentSignIn();
        const GarmentPageState& state = garment->state();
        CustomerShopSelectionInputs in;
        if (state.shopSelection) {
            const auto& enterprise = state.shopSelection->tenant.enterprise;
            // The short name is the title only when present and not empty; a missing name or ""
            // falls back to sn.
            in.title = enterprise.snName && !enterprise.snName->isEmpty() ? *enterprise.snName : enterprise.sn;
        }
        in.shops = state.shops;
        in.loading = state.shopsLoading;
        in.errorText = state.shopError;
        // The chosen shop's key wins; the key of the shop being activated is used only while no
        // shop is selected.
        in.selectingKey = state.selectedShop ? std::optional<QString>(state.selectedShop->stableKey()) : state.activatingShopKey;
        in.onSelect = [garment](CustomerShop shop) { spawn(garment->selectShop(std::move(shop))); };
        in.onReload = [garment] { spawn(garment->reloadShops()); };
        in.onLogout = [garment] { spawn(garment->cancel()); };
        return new CustomerShopSelectionPage(std::move(in));
    }
    case HomeScreen::TenantSelection: {
        GarmentSignInController* garment = m_page->garmentSignIn();
        CustomerTenantSelectionInputs in;
        // Without a selected enterprise the page opens with no title and no tenants.
        if (const auto& enterprise = m_page->garmentLogin()->selectedEnterprise()) {
            in.title = enterprise->label();
            in.tenants = enterprise->tenants;
        }
        in.errorText = garment->state().error;
        in.selectingTenantId = garment->state().selectingTenantId;
        in.onSelect = [garment](CustomerTenant tenant) { spawn(garment->selectTenant(std::move(tenant))); };
        in.onLogout = [garment] { spawn(garment->cancel()); };
        return new CustomerTenantSelectionPage(std::move(in));
    }
    case HomeScreen::EnterpriseSelection: {
        GarmentSignInController* garment = m_page->garmentSignIn();
        CustomerEnterpriseSelectionInputs in;
        in.options = m_page->garmentLogin()->enterpriseOptions();
        in.loading = garment->state().retryingEnterprises;
        in.selectingKey = garment->state().selectingEnterpriseKey;
        in.errorText = garment->state().error;
        // The controller's own error takes precedence; this general text appears only when the
        // login coordinator alone reports a failure.
        if (!in.errorText && m_page->garmentLogin()->error())
            in.errorText = u"企业信息加载失败，请稍后重试"_s;
        in.onSelect = [garment](CustomerEnterpriseOption option) { spawn(garment->selectEnterprise(std::move(option))); };
        in.onRetry = [garment] { spawn(garment->retryEnterprises()); };
        in.onLogout = [garment] { spawn(garment->cancel()); };
        return new CustomerEnterpriseSelectionPage(std::move(in));
    }
    case HomeScreen::SignIn: {
        // The sign-in screen is chosen only with a provider, a lease and a registry.
        std::optional<LoginPageInputs> inputs = m_page->loginInputs();
        if (!inputs)
            return new LoadingHint;
        auto* login = new LoginPage(std::move(*inputs));
        login->setObjectName(u"login-page"_s);
        return login;
    }
    case HomeScreen::Shell: {
        DesktopAssistantShellInputs in;
        fillShellIdentityInputs(in, m_page);
        applyAssistantInputs(in);
        fillShellImInputs(in, *m_page);
        m_workbench->fill(in, *m_page);
        m_organization->fill(in, *m_page);
        return new DesktopAssistantShell(std::move(in));
    }
    }
    return new LoadingHint;
}

// The old screen is hidden at once but deleted later, because the change may have been set off by
// one of its own handlers, which would still be on the call stack.
void HomePageView::showScreen(QWidget* screen)
{
    if (m_screen) {
        m_screen->hide();
        m_screen->deleteLater();
    }
    m_screen = screen;
    layout()->addWidget(screen);
    screen->show();
}

// Decides between keeping and replacing the screen. After the page is disposed it does nothing, so
// the last screen stays as it was.
void HomePageView::rebuild()
{
    if (m_page->isDisposed())
        return;
    lendPictures();
    const HomeScreen screen = m_page->screen();
    // The key is empty for every screen but sign-in, so it can force a replacement only there.
    const std::optional<quint64> loginKey = screen == HomeScreen::SignIn ? m_page->loginPageKey() : std::nullopt;
    // Screens that hold no state of their own are kept; the sign-in page starts afresh for
    // each lease.
    // The shell is made anew for each assistant controller; the same one takes new inputs.
    const bool sameShell = screen != HomeScreen::Shell
        || (m_shellAssistant && m_shellAssistant->controller == m_page->assistantController());
    // The three selection screens are never kept: they get their inputs only when made, so a
    // change such as loading finishing needs a new widget. For sign-in, key 7 followed by 7 keeps
    // the page and 7 followed by 8 replaces it. m_built covers the first call, when nothing has
    // been shown yet.
    if (m_built && screen == m_shown && loginKey == m_loginKey && sameShell && screen != HomeScreen::TenantSelection
        && screen != HomeScreen::EnterpriseSelection && screen != HomeScreen::ShopSelection) {
        // The kept sign-in page follows the page's inputs (the business tab chosen on it).
        if (auto* login = screen == HomeScreen::SignIn ? qobject_cast<LoginPage*>(m_screen.data()) : nullptr) {
            if (std::optional<LoginPageInputs> inputs = m_page->loginInputs())
                login->setInputs(std::move(*inputs));
        }
        // The kept shell follows the assistant and the IM session.
        if (auto* shell = qobject_cast<DesktopAssistantShell*>(m_screen.data())) {
            // Starts from the shell's current inputs so that fields the fill steps below do not
            // touch keep their values.
            DesktopAssistantShellInputs in = shell->inputs();
            fillShellIdentityInputs(in, m_page);
            applyAssistantInputs(in);
            fillShellImInputs(in, *m_page);
            m_workbench->fill(in, *m_page);
            m_organization->fill(in, *m_page);
            shell->setInputs(std::move(in));
        }
        return;
    }
    m_built = true;
    m_shown = screen;
    m_loginKey = loginKey;
    // Must come before both calls on the next line. makeScreen() would otherwise reuse the panel
    // the old shell still shows, and after showScreen() m_screen would already be the new widget,
    // tying the old holder to the wrong one.
    retireShellAssistant();
    showScreen(makeScreen(screen));
    // The full-width pages live with the shells: a screen without one lets them go.
    if (screen != HomeScreen::Shell) {
        // A shell that replaces another shell skips this, so its full-width pages carry over.
        m_workbench->clear();
        m_organization->clear();
    }
}

} // namespace pelican
