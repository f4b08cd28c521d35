/*
 * Connects the home page to the widgets of the desktop shell. The hooks are set up over a context
 * widget and open pages and pickers later, when a feature asks. The messages-area inputs are read
 * afresh from the identity, the runtime session and its store on each call. The workbench and
 * organisation pages are kept between calls: `fill` withdraws a page that is not offered, lends
 * the existing holder while its key matches, or builds a new holder whose page waits for the first
 * show. The key is the client's address for the workbench and the identity epoch for the
 * organisation.
 */
#include "home_shell_inputs.h"

#include "assembly/home_features.h"
#include "assembly/home_im_runtime.h"
#include "assembly/home_page.h"
#include "assembly/home_screen_choice.h"
#include "assembly/session.h"
#include "auth/identity/app_tab.h"
#include "auth/identity/provider_runtime_context.h"
#include "auth/signin/vantor_identity_api.h"
#include "core/errors.h"
#include "core/spawn.h"
#include "media/backend/qt_media_module.h"
#include "media/files/im_screen_capture.h"
#include "media/voice/voice_message_recorder.h"
#include "state/identity/identity_coordinator.h"
#include "state/im/conversation_rows.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/im_store.h"
#include "ui/agents/session_detail_page.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/desktop_session_adapter.h"
#include "ui/kit/controls/desktop_sidebar_toggle_button.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/style/theme.h"
#include "ui/pickers/desktop_organization_page.h"
#include "ui/pickers/person_picker_page.h"
#include "ui/platform/qt_im_file_actions_platform.h"
#include "ui/platform/qt_im_picker_platform.h"
#include "ui/platform/screen_region_selector.h"
#include "ui/room/info/room_agent_dialogs.h"
#include "ui/scribe/list/scribe_detail_entry.h"
#include "ui/workbench/sdui_deep_link_openers.h"
#include "ui/workbench/sdui_page.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

void fillFeatureViewHooks(HomePageViewHooks& hooks, QWidget* context)
{
    // The hooks may run long after this call, so those that need the context watch it through a
    // QPointer and can tell when it is gone.
    const QPointer<QWidget> self(context);
    hooks.pushNativeRoute = [self](QObject* from, HomeNativeRoute route) -> Task<> {
        auto* widget = qobject_cast<QWidget*>(from);
        // The route opens in the navigator of the widget that asked; a sender that is null or not
        // a widget falls back to the context.
        Navigator* navigator = Navigator::of(widget ? widget : self.data());
        if (!navigator)
            co_return;
        static const QString prefix = u"/native/"_s;
        // Only the lookup path loses the prefix: `/native/abc` is looked up as `abc`, and a name
        // without the prefix is looked up whole. The pushed route keeps the full name.
        const QString path = route.name.startsWith(prefix) ? route.name.mid(prefix.size()) : route.name;
        QWidget* page = scribeNativeRoutePage(
            path, ScribeRouteInputs { route.session, route.sessionCheck, route.browseRecentPeople, true, route.picker });
        // A path that yields no page ends the task without pushing a route.
        if (!page)
            co_return;
        const QColor ground = theme().colors.page;
        QWidget* frame = macosRouteFrame(page, targetPlatformOf(navigator), true, ground);
        RouteOptions options;
        options.name = route.name;
        auto shown = navigator->push(frame, std::move(options));
        co_await std::move(shown);
    };
    hooks.showPersonPicker = [self](PersonPickerPageModel::Inputs inputs) -> Task<std::optional<QString>> {
        // With the context gone there is nothing to open the picker over, so the caller gets an
        // empty result at once.
        if (!self)
            co_return std::nullopt;
        auto shown = showPersonPickerPage(self, std::move(inputs));
        co_return co_await std::move(shown);
    };
    hooks.showFromDirectPicker = [self](QString selfPrincipal, ImPersonOption peer,
                                     PersonPickerPageModel::Inputs inputs) -> Task<std::optional<QString>> {
        if (!self)
            co_return std::nullopt;
        auto shown = showFromDirectGroupPickerPage(self, std::move(selfPrincipal), std::move(peer), std::move(inputs));
        co_return co_await std::move(shown);
    };
    hooks.fileActionsPlatform = std::make_shared<QtImFileActionsPlatform>();
    hooks.pickerPlatform = std::make_shared<QtImPickerPlatform>(context);
    hooks.screenCapturer = std::make_shared<SystemImScreenCapturer>(std::make_shared<QtScreenRegionCapture>());
    // Without the media module a room page has no voice button, rather than no page.
    hooks.voiceRecorder = []() -> std::unique_ptr<VoiceMessageRecorder> {
        return ensureQtMedia() ? makePluginVoiceMessageRecorder() : nullptr;
    };
    hooks.openWorkbenchLink = [](QWidget* from, QString link, std::shared_ptr<SduiClient> client) {
        SduiOpenInputs options;
        options.client = std::move(client);
        options.desktopLayout = true;
        openSduiChatLink(from, link, std::move(options));
    };
    // Tells the caller at once whether a page was opened: false without a navigator or when the
    // page's constructor throws StateError, true once the push has been started.
    hooks.pushSessionPage = [self](const SessionDetailInputs& inputs) {
        Navigator* navigator = self ? Navigator::of(self) : nullptr;
        if (!navigator)
            return false;
        SessionDetailPage* page = nullptr;
        try {
            page = new SessionDetailPage(inputs, SessionControlsEnvironment {});
        } catch (const StateError&) {
            return false; // the caches changed hands meanwhile
        }
        RouteOptions options;
        options.name = u"/agent/session"_s;
        // Spawned, not awaited, because the hook returns a plain bool and must not wait for the
        // route to end.
        spawn(navigator->push(macosRouteFrame(page, targetPlatformOf(navigator), true, theme().colors.page), options));
        return true;
    };
    hooks.provisionRoomAgent
        = [self](RoomChatController* controller, std::function<Task<>()> add, AgentPageLoader list,
              std::shared_ptr<const RoomAgentChoiceGateway> gateway, ImAgent agent) -> Task<> {
        // When the context is gone the task just ends, and `add` is never started from here.
        if (!self)
            co_return;
        auto provisioning = runRoomAgentProvision(
            self, controller, std::move(add), std::move(list), gateway, std::nullopt, false, std::move(agent));
        co_await std::move(provisioning);
    };
}

// Works from two pointers that may be null, the session and the store it brings. Each input has a
// value for the null case, so nothing of an ended session stays behind in reused inputs.
void fillShellImInputs(DesktopAssistantShellInputs& in, HomePage& page)
{
    IdentityCoordinator* identity = page.identity();
    ImRuntimeSession* session = page.currentImSession();
    ImStore* store = session ? session->store.get() : nullptr;

    in.workspaceSelection = page.workspaceSelection();
    in.viewingFence = page.viewingFence();
    in.desktopTabStore = page.desktopTabStore();
    in.sidebarWidthPersistence = page.sidebarWidthStore();
    // While the person is not known the IM capability is passed as nullopt, which keeps "unknown"
    // apart from a capability that is false.
    in.imUnavailableMessage = messagesUnavailableText(std::nullopt, identity && identity->appSession().has_value(),
        identity && identity->selectedProviderCode() == BusinessProviderCode::Crm,
        identity && identity->me() ? std::optional<bool>(identity->me()->capabilities.im) : std::nullopt);
    // The workspace comes with the session, so its first room list shows as loading; the
    // unavailable texts are left for a start that ended without one.
    in.imWorkspace = session && session->plan.principal && session->workspace ? session->workspace->controller() : nullptr;
    HomeImRuntime* runtime = page.imRuntime();
    // Starting means there is no session and the runtime's ready future is still pending. Once
    // that future has finished without a session this turns false.
    in.imStarting = !session && runtime && !runtime->ready().isFinished();
    in.conversationRows = store ? imConversationRows(*store) : QList<ConversationRow> {};
    in.conversationRowStamp = store ? conversationRowStampOf(*store) : ConversationRowStamp {};
    // Loading lasts while the store has neither an error nor a last refresh time, so refreshing a
    // list that was filled before does not count. A store with an error is not loading and gets
    // the error text below instead.
    in.imLoading = store && !store->error() && !store->lastRefreshAt();
    in.imLoadError = store && store->error() ? std::optional<QString>(u"消息加载失败，请重试"_s) : std::nullopt;
    // Cleared first, since reused inputs may carry an older retry and neither branch below has to
    // apply.
    in.onRetryIm = nullptr;
    // With a store a retry refreshes just that store; without one, an app session is enough to
    // retry the session as a whole. With neither there is nothing to retry and the callback stays
    // null.
    if (store) {
        in.onRetryIm = [s = QPointer<ImStore>(store)] {
            if (s)
                spawn(s->refresh());
        };
    } else if (identity && identity->appSession()) {
        in.onRetryIm = [identity] { spawn(identity->retryCurrentSession()); };
    }
    in.conversationGroups = page.conversationGroups();
    in.fileCache = session ? session->fileAccess.get() : nullptr;

    Session* current = page.session();
    in.imSession = current ? &DesktopSessionAdapter::of(*current) : nullptr;
}

bool shellOffersWorkbench(std::optional<BusinessProviderCode> provider, const std::optional<Me>& me, bool hasClient)
{
    // An empty provider compares unequal to Crm, so without a runtime context the answer is false
    // before the tabs are looked at.
    return provider == BusinessProviderCode::Crm && hasClient && visibleAppTabs(me, true).contains(AppTab::Apps);
}

/// Holds a full-width page's place in the shell; the page view, which starts loading as soon as
/// it exists, comes with the first show.
class ShellLazyPage final : public QWidget {
public:
    ShellLazyPage(QString key, std::function<QWidget*(QWidget* parent)> make)
        : m_make(std::move(make))
    {
        setObjectName(key);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    QWidget* content() const { return m_content; }

protected:
    void showEvent(QShowEvent* event) override
    {
        // Later shows find the content and keep it with its state. The QPointer turns null if the
        // page is destroyed, and the next show then makes another.
        if (!m_content) {
            m_content = m_make(this);
            layout()->addWidget(m_content);
            // Children made while the holder shows are not shown with it.
            m_content->show();
        }
        QWidget::showEvent(event);
    }

private:
    std::function<QWidget*(QWidget* parent)> m_make;
    QPointer<QWidget> m_content;
};

/// Lets a lent holder go; later, as the page may be the one whose callback led here.
static void releaseLazyPage(QPointer<ShellLazyPage>& holder)
{
    if (holder) {
        // Deletion waits for the event loop, so the holder is hidden now, and the pointer is
        // nulled below so that later calls see no page straight away.
        holder->hide();
        holder->deleteLater();
    }
    holder = nullptr;
}

// If something else, such as a parent widget, has already deleted the holder, the QPointer is null
// and the delete does nothing.
ShellWorkbench::~ShellWorkbench() { delete m_holder.data(); }

QWidget* ShellWorkbench::holder() const { return m_holder.data(); }

SduiPage* ShellWorkbench::page() const { return m_holder ? qobject_cast<SduiPage*>(m_holder->content()) : nullptr; }

// Drops the client key together with the holder, so the next `fill` cannot match and builds a new
// one.
void ShellWorkbench::clear()
{
    releaseLazyPage(m_holder);
    m_client = nullptr;
}

// Ends in one of three ways: the page withdrawn, the held one lent again, or a new holder made.
// The to-do count is set in all three, and is 0 without features.
void ShellWorkbench::fill(DesktopAssistantShellInputs& in, HomePage& page)
{
    IdentityCoordinator* identity = page.identity();
    HomeFeatures* features = page.features();
    std::optional<BusinessProviderCode> provider;
    std::optional<Me> me;
    if (identity) {
        if (const auto& context = identity->providerRuntimeContext())
            provider = context->providerCode();
        me = identity->me();
    }
    std::shared_ptr<SduiClient> client;
    // Asked for on the Crm runtime only; elsewhere the client stays null, which alone is enough to
    // withdraw the page.
    if (features && provider == BusinessProviderCode::Crm)
        client = features->workbench().ensureSduiClient();
    in.workbenchPendingCount = features ? features->workbench().pendingTodoCount() : 0;
    // A client can only have come from `features`, so getting past this check also means
    // `features` is not null where it is dereferenced below.
    if (!shellOffersWorkbench(provider, me, client != nullptr)) {
        clear();
        in.workbenchPage = nullptr;
        return;
    }
    // The holder is tested as well as the key, because it may have been destroyed elsewhere while
    // the key stayed behind.
    if (m_holder && m_client == client.get()) {
        in.workbenchPage = m_holder.data();
        return;
    }
    clear();
    HomeWorkbench* workbench = &features->workbench();
    SduiPage::Config config;
    config.client = client;
    config.pageId = QString::fromLatin1(SduiPageController::kHomePageId);
    config.staffPicker = workbench->staffPickerSource();
    config.embeddedHome = true;
    config.desktopLayout = true;
    config.bottomPadding = 24;
    // The callbacks below can be called after the home page is gone, so they test this pointer
    // before they use the raw workbench pointer.
    const QPointer<HomePage> home(&page);
    config.onPayload = [home, workbench](const SduiPagePayload& payload) {
        if (home)
            workbench->onWorkbenchPayload(payload);
    };
    config.fallbackTitle = u"工作台"_s;
    // A tap whose view went opens over the holder.
    auto fallback = std::make_shared<QPointer<QWidget>>();
    config.nativeRouter = [home, workbench, fallback](
                              const SduiViewContext& view, const QString& route, SduiHost::OnReturn onReturn) {
        // A view that is no longer mounted opens nothing and gets false. The fallback is for a
        // view that is still mounted but has no element.
        if (!home || !view.isMounted())
            return false;
        QObject* context = view.element() ? view.element() : fallback->data();
        return workbench->openWorkbenchNative(context, route, std::move(onReturn));
    };
    // The config moves into the holder, so its router cannot know the holder beforehand. It shares
    // a slot with this method instead, which is filled as soon as the holder exists.
    auto* holder = new ShellLazyPage(u"desktop-workbench-page"_s,
        [config = std::move(config)](QWidget* parent) { return new SduiPage(config, parent); });
    *fallback = holder;
    m_holder = holder;
    // Kept for comparing addresses only; it does not own the client and is never dereferenced.
    m_client = client.get();
    in.workbenchPage = holder;
}

} // namespace pelican

namespace pelican {

ShellOrganization::~ShellOrganization() { delete m_holder.data(); }

QWidget* ShellOrganization::holder() const { return m_holder.data(); }

DesktopOrganizationPage* ShellOrganization::page() const
{
    return m_holder ? qobject_cast<DesktopOrganizationPage*>(m_holder->content()) : nullptr;
}

void ShellOrganization::clear()
{
    releaseLazyPage(m_holder);
    m_epoch.reset();
}

// Takes the same three ways as the workbench, keyed by the identity epoch. With a holder made at
// epoch 4, a call at 4 lends it again, while a call at 5 clears it and makes one named
// `desktop-directory-5`.
void ShellOrganization::fill(DesktopAssistantShellInputs& in, HomePage& page)
{
    IdentityCoordinator* identity = page.identity();
    HomeFeatures* features = page.features();
    const std::optional<StoredAppSession> app = identity ? identity->appSession() : std::nullopt;
    // An app session implies a non-null identity, so past this check the identity, the session and
    // the features can all be used without further tests.
    if (!app || !features || !features->conversations().canStartHumanConversation()) {
        clear();
        in.organizationPage = nullptr;
        return;
    }
    // A new identity starts from a fresh page.
    const quint64 epoch = identity->identityEpoch();
    if (m_holder && m_epoch == epoch) {
        in.organizationPage = m_holder.data();
        return;
    }
    clear();
    auto api = std::make_shared<VantorIdentityApi>(app->appSession, app->identityApiUrl);
    ConversationStarter* conversations = &features->conversations();
    const QPointer<HomePage> home(&page);
    // Given both to the page and to the person list inside it, so a person opens the same direct
    // chat from either.
    auto openPerson = [home, conversations](ImPersonOption person) -> Task<> {
        if (home)
            co_await conversations->startDirectChatWithPrincipal(person.principal, true);
    };
    DesktopOrganizationPage::Inputs org;
    org.searchDepartments = departmentSearchOf(api);
    org.resolveDepartmentSelection = selectionResolveOf(api);
    org.onOpenPerson = openPerson;
    // Stays empty while the person is not known; the check below then leaves the exclusions alone
    // instead of adding an empty id.
    QString own;
    if (const std::optional<Me>& me = identity->me())
        own = me->principal.sub;
    if (!own.isEmpty())
        org.excludedPrincipals = { own };
    // The page is offered without a running IM session too; the clients are then left
    // default-made.
    ImRuntimeSession* session = page.currentImSession();
    ImSessionClients clients;
    if (session)
        clients = ImSessionClients::over(session->client);
    // The organisation list is the directory: search and departments, no recent contacts and
    // no agents.
    PersonPickerPageModel::Inputs list = humanConversationPickerInputs({}, clients, true, api,
        PersonPickerMode::Direct, own, [people = &features->people(), api](QString query) {
            return people->searchImPeople(api, std::move(query));
        });
    // These assignments must follow the shared builder call, so that they win over whatever it put
    // there.
    list.loadSharedAgents = nullptr;
    list.openAgentChat = nullptr;
    list.openOrganizationPerson = openPerson;
    // Each call copies `list` into its page, so the builder can be used more than once.
    org.listViewBuilder = [list = std::move(list)](QWidget* parent) -> QWidget* {
        return new PersonPickerPage(list, parent);
    };
    auto* holder = new ShellLazyPage(u"desktop-directory-"_s + QString::number(epoch),
        [org = std::move(org)](QWidget* parent) { return new DesktopOrganizationPage(org, parent); });
    m_holder = holder;
    m_epoch = epoch;
    in.organizationPage = holder;
}

} // namespace pelican
