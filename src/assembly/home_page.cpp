/*
 * Builds the home page's services and controllers and carries identity, IM, push and assistant
 * events between them. initialise() makes the objects in dependency order and onFirstFrame()
 * starts the provider bootstrap; the identity coordinator receives the page as its shell and
 * drives it through the shell callbacks. setupIm() starts an IM runtime, whose started callback
 * opens the session, binds the profile and activates push, and teardownIm() takes this down again.
 * The screen is reached through the hooks in m_view, which may be unset. Work that can finish late
 * holds the shared m_alive flag and compares an identity epoch or provider lease before it touches
 * the page.
 */
#include "assembly/home_page.h"

#include "activity/activity_registry.h"
#include "activity/external_activity_resume_guard.h"
#include "assembly/home_agent_hub.h"
#include "assembly/home_assistant.h"
#include "assembly/home_features.h"
#include "assembly/home_im_runtime.h"
#include "assembly/home_lifecycle.h"
#include "assembly/home_profile.h"
#include "assembly/home_room_opening.h"
#include "assembly/home_session_pages.h"
#include "assembly/session.h"
#include "auth/credentials/beacon_hub_credential_store.h"
#include "auth/credentials/provider_selection_store.h"
#include "auth/identity/auth_build_settings.h"
#include "auth/identity/hub_config.h"
#include "auth/signin/auth_api.h"
#include "auth/signin/business_auth_exception.h"
#include "auth/signin/business_provider_registry.h"
#include "auth/signin/customer_user_center_client.h"
#include "auth/signin/garment_login_coordinator.h"
#include "auth/signin/garment_provider_session_adapter.h"
#include "auth/signin/internal_work_phone_login.h"
#include "auth/signin/sable_business_auth_client.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/keychain_secure_store.h"
#include "core/shared_task.h"
#include "core/spawn.h"
#include "log/log.h"
#include "media/file_cache/im_file_actions.h"
#include "media/file_cache/network_image_cache.h"
#include "net/agents/hub_client.h"
#include "net/assistant/birch_sse_assistant_service.h"
#include "net/assistant/sable_ai_assistant_service.h"
#include "net/assistant/sable_ai_v3_api_client.h"
#include "net/im/im_client.h"
#include "net/im/im_conversation_group_client.h"
#include "net/im/im_profile_client.h"
#include "net/push/im_push_client.h"
#include "net/workbench/workbench_config.h"
#include "platform/desktop_large_text_reader_bridge.h"
#include "platform/desktop_status_bridge.h"
#include "scribe/scribe_runtime.h"
#include "scribe/scribe_workbench_activities.h"
#include "state/agents/agent_mode_controller.h"
#include "state/agents/session_detail_controller.h"
#include "state/agents/truth_store.h"
#include "state/assistant/assistant_capability_assembly.h"
#include "state/assistant/provider_assistant_binding_coordinator.h"
#include "state/assistant/provider_assistant_service_factory.h"
#include "state/assistant/provider_unavailable_assistant_service.h"
#include "state/composer/composer_height_store.h"
#include "state/identity/ai_data_consent_store.h"
#include "state/identity/garment_sign_in_controller.h"
#include "state/identity/identity_api_access.h"
#include "state/identity/identity_coordinator.h"
#include "state/im/conversation_group_controller.h"
#include "state/im/conversation_rows.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/direct_group_creation.h"
#include "state/im/im_failed_send_store.h"
#include "state/im/im_profile_state.h"
#include "state/im/im_room_read_coordinator.h"
#include "state/im/im_session_access.h"
#include "state/im/im_store.h"
#include "state/im/viewing_fence.h"
#include "state/push/agent_notification_coordinator.h"
#include "state/push/notification_coordinator.h"
#include "state/push/push_registrar.h"
#include "state/push/push_secure_store.h"
#include "state/room/room_chat_controller.h"
#include "state/shell/app_shell_selection_controller.h"
#include "state/shell/desktop_shell_stores.h"
#include "state/shell/desktop_workspace_selection_controller.h"
#include "state/sticker/builtin_sticker.h"
#include "update/update_controller.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// The screen's save dialog and launcher as the view hooks hold them at each call: the IM
/// runtime is made before the screen hands its hooks in, and its sessions keep their actions.
/// Without a screen nothing is picked or launched.
class ViewFileActionsPlatform final : public ImFileActionsPlatform {
public:
    explicit ViewFileActionsPlatform(const HomePageViewHooks& view)
        : m_view(view)
    {
    }

    Task<std::optional<QString>> pickSaveDestination(std::optional<QString> startFolder,
        QString suggestedName, QString typeLabel, QString extension) override
    {
        // The local copy lives in the coroutine frame, so the platform stays alive until the
        // dialog has answered, even if the hook is replaced meanwhile.
        const std::shared_ptr<ImFileActionsPlatform> platform = m_view.fileActionsPlatform;
        if (!platform)
            co_return std::nullopt;
        auto picking = platform->pickSaveDestination(
            std::move(startFolder), std::move(suggestedName), std::move(typeLabel), std::move(extension));
        co_return co_await std::move(picking);
    }

    bool launch(const QUrl& url) override
    {
        const std::shared_ptr<ImFileActionsPlatform> platform = m_view.fileActionsPlatform;
        // False means either that no platform is set or that the platform's own launch answered
        // false; the caller cannot tell the two apart.
        return platform && platform->launch(url);
    }

private:
    // A reference to the page's own hooks. A copy would freeze them as they stood when
    // makeImRuntime() ran, before the screen had filled them in. The page must outlive this
    // object.
    const HomePageViewHooks& m_view;
};

} // namespace

/// The home page as its features read it: its identity, its IM runtime's current session and
/// its notices.
class HomePageAccess final : public ImSessionAccess {
public:
    using PersistentNotice = std::function<void(const QString&, const QString&, std::function<void()>)>;

    HomePageAccess(HomePage& page, std::function<void(const QString&)> toast, PersistentNotice persistent,
        std::function<void()> hide)
        : m_page(page)
        , m_toast(std::move(toast))
        , m_persistent(std::move(persistent))
        , m_hide(std::move(hide))
    {
    }

    bool mounted() const override { return m_page.isShellMounted(); }
    // Without an identity coordinator the epoch reads 0, and the other identity getters give an
    // empty value.
    quint64 identityEpoch() const override { return m_page.identity() ? m_page.identity()->identityEpoch() : 0; }
    std::optional<StoredAppSession> appSession() const override
    {
        return m_page.identity() ? m_page.identity()->appSession() : std::nullopt;
    }
    std::optional<Me> me() const override { return m_page.identity() ? m_page.identity()->me() : std::nullopt; }
    std::shared_ptr<ServiceTokenCache> serviceTokens() const override
    {
        return m_page.identity() ? m_page.identity()->serviceTokens() : nullptr;
    }
    std::optional<PrincipalCacheNamespace> principalNamespace() const override
    {
        return m_page.identity() ? m_page.identity()->principalNamespace() : std::nullopt;
    }
    // The strict lookup: the runtime must have a session and must also still call it current.
    // runtimeImSession() leaves out the second test and so can return a session that this method
    // refuses.
    std::optional<ImSession> imSession() const override
    {
        HomeImRuntime* runtime = m_page.imRuntime();
        ImRuntimeSession* session = runtime ? runtime->current() : nullptr;
        if (!session || !runtime->isCurrent(session))
            return std::nullopt;
        return sessionOf(session);
    }
    std::optional<ImSession> runtimeImSession() const override
    {
        HomeImRuntime* runtime = m_page.imRuntime();
        return runtime && runtime->current() ? sessionOf(runtime->current()) : std::nullopt;
    }
    // Expects a non-null session. A session without its client or store gives nothing, while a
    // missing workspace only leaves that field null. The store, the read coordinator and the names
    // are borrowed as raw pointers, so the result must not be kept beyond the life of the runtime
    // session.
    std::optional<ImSession> sessionOf(ImRuntimeSession* session) const
    {
        if (!session->client || !session->store)
            return std::nullopt;
        ImSession out;
        out.clients = clientsOf(session->client);
        out.store = session->store.get();
        out.workspace = session->workspace ? session->workspace->controller() : nullptr;
        out.reads = session->readCoordinator.get();
        out.names = session->directory.get();
        out.cacheNamespace = session->ns;
        out.planPrincipal = session->plan.principal;
        out.failedSends = session->failedSends;
        return out;
    }
    ImDirectoryStore* imNames() const override
    {
        const auto session = imSession();
        return session ? session->names : nullptr;
    }
    void showNotice(const QString& text, int) override
    {
        if (m_toast)
            m_toast(text);
    }
    void showPersistentNotice(const QString& text, const QString& actionLabel, std::function<void()> action) override
    {
        if (m_persistent)
            m_persistent(text, actionLabel, std::move(action));
    }
    void hideNotice() override
    {
        if (m_hide)
            m_hide();
    }

    /// The area clients of one request core, made once per core.
    ImSessionClients clientsOf(std::shared_ptr<ImClient> core) const
    {
        // One entry only, keyed by the core client: a different core replaces the area clients of
        // the one before. makeWorkspaceLifecycle() takes its clients from here too, so rooms and
        // features work over the same set.
        if (m_clients.core != core)
            m_clients = ImSessionClients::over(std::move(core));
        return m_clients;
    }

private:
    HomePage& m_page;
    std::function<void(const QString&)> m_toast;
    PersistentNotice m_persistent;
    std::function<void()> m_hide;
    // Mutable because clientsOf() is const yet fills this cache.
    mutable ImSessionClients m_clients;
};

// Makes only what needs no identity and no screen; the rest waits for initialise(). The build
// configuration starts as an error value, so screenState() reports a configuration error until
// initialise() has read the real one.
HomePage::HomePage(RoomClientMetadata clientMetadata, HomePageInputs parts, QObject* parent)
    : ChangeNotifier(parent)
    , m_clientMetadata(std::move(clientMetadata))
    , m_parts(std::move(parts))
    , m_truth(std::make_unique<TruthStore>())
    , m_capabilities(std::make_unique<AssistantCapabilityAssembly>())
    , m_largeTextReaderClearChain(completedFuture())
    , m_profile(std::make_unique<ImProfileState>())
    , m_fence(std::make_unique<ViewingFence>())
    , m_shellSelection(std::make_unique<AppShellSelectionController>())
    , m_workspaceSelection(std::make_unique<DesktopWorkspaceSelectionController>())
    , m_desktopTabStore(std::make_unique<DesktopTabStore>())
    , m_sidebarWidthStore(std::make_unique<DesktopSidebarWidthStore>())
    , m_resumeGate(std::make_unique<AppResumeRefreshGate>(ExternalActivityResumeGuard::shared()))
    , m_buildConfig(PelicanProviderConfigError::invalidFixedProvider())
{
    // Every secure value of the running app lives in the system keychain.
    if (!m_parts.secureStore)
        m_parts.secureStore = std::make_shared<KeychainSecureStore>();
    if (!m_parts.http)
        m_parts.http = std::make_shared<HttpClient>();
    // Comes after the HTTP client has been filled in, since this default is built from it, as is
    // the image cache below.
    if (!m_parts.identityApi)
        m_parts.identityApi = std::make_shared<VantorIdentityApiAccess>(m_parts.http);
    // Takes a raw pointer; the shared pointer in m_parts keeps the client alive for it.
    m_images = std::make_unique<NetworkImageCache>(m_parts.http.get());
}

HomePage::~HomePage()
{
    // Has no effect if the page was disposed before, as dispose() runs once. When dispose() leaves
    // by its short path it does not end the session, so a session may still be set here; deleting
    // a null pointer is harmless.
    dispose();
    // Before the services it reads, which go before the page's children.
    delete m_session.data();
}

void HomePage::makeImRuntime()
{
    // Made before the runtime because the runtime inputs carry a raw pointer to it.
    m_fileActions = std::make_unique<ImFileActions>(
        std::make_shared<ViewFileActionsPlatform>(m_view), m_parts.channels);
    HomeImRuntimeInputs options { .fileActions = m_fileActions.get() };
    options.onStarted = [this](ImRuntimeSession& session) { onImRuntimeStarted(session); };
    // m_features is tested in these callbacks because the runtime is made before the features are.
    options.onUnavailable = [this](quint64 epoch) {
        if (m_features)
            m_features->push().notifications().markImUnavailable(epoch);
    };
    options.onReady = [this](quint64 epoch) {
        if (m_features)
            m_features->push().notifications().markImReady(epoch);
        // The shell shows the messages workspace from now on.
        if (m_mounted)
            notifyChanged();
    };
    options.onChanged = [this](ImStore* store, quint64 epoch) { onImChanged(store, epoch); };
    options.onSessionInvalid = [this](ImStore* store, quint64 epoch) { onImSessionInvalid(store, epoch); };
    options.onNamesLoaded = rebuildWhenMounted();
    options.makeWorkspaceLifecycle = [this](std::shared_ptr<ImClient> client, ImStore* store) {
        return makeWorkspaceLifecycle(std::move(client), store);
    };
    options.http = m_parts.http;
    // Built-in stickers are sent from the app's own copies of them.
    options.loadAsset = loadBuiltinStickerAsset;
    m_imRuntime = std::make_unique<HomeImRuntime>(std::move(options));
}

std::function<void()> HomePage::rebuildWhenMounted()
{
    // The flag is copied into the callback and read first: once it is false the page may be gone,
    // and even reading m_mounted would touch freed memory.
    return [this, alive = m_alive] {
        if (*alive && m_mounted)
            notifyChanged();
    };
}

// Fills the two fields shared by the inputs of the agent hub, the profile edits and the garment
// sign-in, so that all three follow the same mounted state and the same guarded rebuild.
template <typename Host>
void HomePage::bindScreen(Host& host)
{
    host.mounted = [this] { return m_mounted; };
    host.rebuild = rebuildWhenMounted();
}

// The order of the steps matters, because inputs hold raw pointers to objects made earlier. Where
// a callback needs something made later, it looks the member up when called and not when bound.
// Calling this a second time throws.
void HomePage::initialise()
{
    if (m_initialised)
        throw StateError(u"the home page is initialised once"_s);
    m_initialised = true;

    // What the features read of the page.
    m_access = std::make_unique<HomePageAccess>(
        *this, [this](const QString& text) { toast(text); },
        [this](const QString& text, const QString& label, std::function<void()> action) {
            persistentNotice(text, label, std::move(action));
        },
        [this] { hideNotice(); });

    observeStep(u"init imRuntime"_s);
    // The IM runtime exists before any identity can be applied.
    makeImRuntime();
    // Every meeting-minutes runtime answers the runner's recording commands on its channel.
    ScribeRuntimeConfig scribe = ScribeRuntime::config();
    // Only the channels are changed; the rest of the runtime configuration is read first and
    // written back as it was.
    scribe.channels = m_parts.channels;
    ScribeRuntime::configure(std::move(scribe));
    observeStep(u"init updates"_s);
    // The app-wide update controller of the start-up wiring.
    if (m_parts.updates)
        m_updateListener = QObject::connect(
            m_parts.updates, &ChangeNotifier::changed, this, [this] { onSoftwareUpdateChanged(); });
    observeStep(u"init garment"_s);
    // The garment sign-in and the stored hub credentials.
    m_garmentUserCenterClient = std::make_shared<CustomerUserCenterClient>(
        m_parts.userCenterUrl.value_or(AuthBuildSettings::userCenterUrl()), m_parts.http);
    m_garmentLogin = std::make_unique<GarmentLoginCoordinator>(m_garmentUserCenterClient);
    m_garmentListener = QObject::connect(
        m_garmentLogin.get(), &ChangeNotifier::changed, this, [this] { onGarmentLoginChanged(); });
    m_garmentProviderSessionAdapter = std::make_unique<GarmentProviderSessionAdapter>(
        m_parts.sableGatewayUrl.value_or(AuthBuildSettings::sableGatewayUrl()), AuthBuildSettings::birchApiUrl());
    // The store can be dereferenced here because the constructor puts a keychain store in place
    // when none is given.
    m_beaconHubCredentialStore = std::make_unique<BeaconHubCredentialStore>(*m_parts.secureStore);
    observeStep(u"init lifecycle"_s);
    // The lifecycle handlers (fed by the window's events once the screen exists).
    HomeLifecycleInputs hooks;
    // An empty optional says there is no session to refresh, which differs from a refresh that
    // ran. The session is looked up at each call because a new sign-in replaces it, and a captured
    // pointer would go stale.
    hooks.refreshRoomList = [this]() -> std::optional<Task<>> {
        ImRuntimeSession* session = m_imRuntime ? m_imRuntime->current() : nullptr;
        if (!session)
            return std::nullopt;
        return session->store->refresh();
    };
    hooks.flushReads = [this] {
        ImRuntimeSession* session = m_imRuntime ? m_imRuntime->current() : nullptr;
        if (session && session->readCoordinator)
            spawn(session->readCoordinator->flush());
    };
    hooks.drainReads = [this] {
        ImRuntimeSession* session = m_imRuntime ? m_imRuntime->current() : nullptr;
        if (session && session->readCoordinator)
            spawn(session->readCoordinator->drain());
    };
    hooks.checkUpdatesIfStale = [this] {
        if (!m_parts.updates)
            return;
        // The lambda captures nothing and takes the controller as a parameter. Parameters are
        // copied into the coroutine frame, whereas captures would die with the lambda object while
        // the check is still suspended. Failures are swallowed, as this is a background check that
        // nobody waits for.
        auto check = [](UpdateController* updates) -> Task<> {
            try {
                co_await updates->checkForUpdatesInBackgroundIfStale();
            } catch (...) {
            }
        };
        spawn(check(m_parts.updates));
    };
    hooks.flushLog = [] { Log::flush(); };
    m_lifecycle = std::make_unique<HomeLifecycle>(*m_fence, *m_resumeGate, std::move(hooks));
    observeStep(u"init features"_s);
    // The features: where rooms open (the workspace of every IM session takes its
    // controllers from here), conversations, groups, people, the workbench, and push with both
    // notification coordinators, the registrar, the revokes an earlier run left and its events.
    m_imConfig = m_parts.imConfig.value_or(ImConfig::fromBuildDefine());
    // The member must be set before featureHosts() runs below, because the lease revoker built
    // there reads its base URL.
    const ImConfig& imConfig = m_imConfig;
    m_features = std::make_unique<HomeFeatures>(*m_access, featureHosts());
    m_agentNotificationListener = QObject::connect(&m_features->push().agent().coordinator(),
        &ChangeNotifier::changed, this, [this] { onAgentNotificationChanged(); });
    observeStep(u"init desktopStatus"_s);
    // The taskbar badge (nothing to show on this platform).
    spawn(desktopStatusBridge()->setUnreadCount(0));
    observeStep(u"init fence"_s);
    // The viewing fence; the window binding starts with the screen.
    m_fenceListener = QObject::connect(m_fence.get(), &ChangeNotifier::changed, this, [this] { onViewingFenceChanged(); });
    observeStep(u"init providerConfig"_s);
    // The provider configuration, the sign-in API and the assistant back ends.
    m_buildConfig = m_parts.buildConfig.value_or(PelicanProviderBuildConfig::parseRaw());
    // With a configuration error the sign-in API, the registry and the service factory all stay
    // null. The rest of the page is still built, and loginInputs() then gives no login page
    // because it needs the registry.
    if (const auto* config = std::get_if<PelicanProviderBuildConfig>(&m_buildConfig)) {
        m_authApi = std::make_shared<AuthApi>(
            HubConfig::authBaseFrom(m_parts.agentHubUrl.value_or(AuthBuildSettings::defaultAgentHubUrl())),
            AuthBuildSettings::appReviewMobile(), m_parts.http);
        m_registry = std::make_shared<BusinessProviderRegistry>(*config, m_authApi);
        // The three makers cover an unavailable provider, Sable and Birch. A maker supplied
        // through the page's inputs wins over the built-in service. The captured values are
        // copies, so the makers do not depend on the page.
        m_serviceFactory = std::make_unique<ProviderAssistantServiceFactory>(
            *config,
            []() -> std::shared_ptr<AssistantService> { return std::make_shared<ProviderUnavailableAssistantService>(); },
            [sable = m_parts.sableAssistant, url = m_parts.sableAiUrl.value_or(QString())](
                const SableBusinessSession& session) -> std::shared_ptr<AssistantService> {
                if (sable)
                    return sable(session);
                // The same address as the remote history: the chat must not go elsewhere.
                return std::make_shared<SableAiAssistantService>(session, url);
            },
            [birch = m_parts.birchAssistant](const BirchBusinessSession& session) -> std::shared_ptr<AssistantService> {
                if (birch)
                    return birch(session);
                return std::make_shared<BirchSseAssistantService>(session);
            });
    }
    observeStep(u"init mode"_s);
    // The mode controller over the truth store.
    auto collaborators = ModeControllerInputs::defaults(m_truth.get());
    // The agent hub is made further down. A hub client asked for before then makes makeHubClient()
    // throw a StateError.
    collaborators.makeHubClient = [this](HubConfig config, std::function<bool()> isCurrent) {
        return makeHubClient(std::move(config), std::move(isCurrent));
    };
    m_mode = std::make_unique<AgentModeController>(std::move(collaborators));
    observeStep(u"init assistantBinding"_s);
    // The assistant binding, neutral until an identity binds it.
    m_assistantBinding = std::make_unique<ProviderAssistantBindingCoordinator>(
        [this](const AssistantPrincipalIdentity& identity, const PrincipalCacheNamespace& ns) {
            return makeAssistantController(identity, ns);
        });
    observeStep(u"init identity"_s);
    // The identity coordinator, after everything it calls through the shell callbacks.
    m_identity = std::make_unique<IdentityCoordinator>(IdentityCoordinator::Inputs {
        .assistant = m_assistantBinding.get(),
        .buildConfig = m_buildConfig,
        .im = m_imRuntime.get(),
        .mode = m_mode.get(),
        .registry = m_registry,
        .selectionStore = providerSelectionStore(),
        .shell = this,
        .secureStore = m_parts.secureStore.get(),
        .identityApi = m_parts.identityApi,
        .imConfig = imConfig,
    });
    // Made after the identity coordinator because it takes a pointer to it, as do the agent hub,
    // the profile edits and the garment sign-in that follow.
    HomeAssistantInputs assistant {
        .identity = m_identity.get(),
        .capabilities = m_capabilities.get(),
        .beaconCredentials = m_beaconHubCredentialStore.get(),
    };
    assistant.services = m_serviceFactory.get();
    assistant.activities = &activityRegistry();
    assistant.sableAiUrl = m_parts.sableAiUrl.value_or(QString());
    m_assistantWiring = std::make_unique<HomeAssistantWiring>(std::move(assistant));
    HomeAgentHubInputs hub { .identity = m_identity.get(), .truth = m_truth.get() };
    hub.mode = m_mode.get();
    bindScreen(hub);
    // clearModeSnapshot() and syncModeSnapshot() set the flag to false; this callback lets the
    // agent hub report when a snapshot is ready.
    hub.setHubSnapshotReady = [this](bool ready) { m_hubSnapshotReady = ready; };
    hub.notice = [this](const QString& text, int) { toast(text); };
    m_agentHub = std::make_unique<HomeAgentHub>(std::move(hub));
    HomeProfileInputs profile { .identity = m_identity.get(), .profile = m_profile.get() };
    profile.im = m_imRuntime.get();
    bindScreen(profile);
    profile.notice = [this](const QString& text) { toast(text); };
    profile.upload = m_parts.uploadDocument;
    // The default upload is a coroutine that awaits inside, which keeps the local client alive in
    // its frame until the upload ends. Returning the client's task directly would destroy the
    // client first.
    if (!profile.upload)
        profile.upload = [](ImUploadRequest request) -> Task<DocUploadResult> {
            DocUploadOptions options;
            options.activityRegistry = &activityRegistry();
            const DocUploadClient client(std::move(options));
            co_return co_await client.upload(std::move(request));
        };
    m_profileEdits = std::make_unique<HomeProfileEdits>(std::move(profile));
    // A garment sign-in ends in the same onLoginSuccess() as the other logins, with an extra
    // still-current test so that an abandoned attempt can be dropped.
    GarmentSignInInputs garment {
        .coordinator = m_garmentLogin.get(),
        .userCenter = m_garmentUserCenterClient,
        .adapter = m_garmentProviderSessionAdapter.get(),
        .identity = m_identity.get(),
        .loginSuccess = [this](BusinessLoginOutcome outcome, ProviderRuntimeLease lease, StillCurrent still) {
            return onLoginSuccess(std::move(outcome), std::move(lease), std::move(still));
        },
    };
    bindScreen(garment);
    m_garment = std::make_unique<GarmentSignInController>(std::move(garment));
    m_listeners << QObject::connect(m_identity.get(), &ChangeNotifier::changed, this, [this] { refreshShell(); });
    observeStep(u"init bootstrap"_s);
    // The provider bootstrap.
    ProviderBootstrapCoordinator::Inputs bootstrap {
        .resolveProviderSession = [this](BusinessProviderCode code) {
            // The login function stays empty once logout() has cleared m_workPhoneLoginEnabled.
            // Otherwise resolving the provider after a sign-out could sign the person straight
            // back in.
            IdentityCoordinator::WorkPhoneLogin login;
            if (m_workPhoneLoginEnabled) {
                InternalWorkPhoneLogin* phone = workPhoneLogin();
                login = [phone] { return phone->login(); };
            }
            return m_identity->resolveProviderSession(code, std::move(login));
        },
        .primeDefaultProvider = [this](BusinessProviderCode code) { return m_identity->primeDefaultProvider(code); },
        .loadRememberedProvider = [this]() -> Task<std::optional<BusinessProviderCode>> {
            // A work phone signs in as CRM; the desktop finds no serial.
            if (auto* login = workPhoneLogin()) {
                if (co_await login->phoneSn())
                    co_return BusinessProviderCode::Crm;
            }
            // Reached when there is no work phone login or it finds no serial number; the provider
            // saved by an earlier choice is then used, after normalisation.
            co_return normalizeRememberedLoginProvider(providerSelectionStore()->load());
        },
        .rememberProvider = [this](BusinessProviderCode code) { return providerSelectionStore()->save(code); },
        .onBootstrapStateChanged = [this](ProviderBootstrapState state) { onProviderBootstrapStateChanged(state); },
    };
    // Only constructed here, from the configuration read above. Nothing is resolved until start()
    // is called.
    m_providerBootstrap = std::make_unique<ProviderBootstrapCoordinator>(m_buildConfig, std::move(bootstrap));
    observeStep(u"init truthStore"_s);
    // Agent-hub snapshots change what the shell shows.
    m_truthListener = QObject::connect(m_truth.get(), &ChangeNotifier::changed, this, [this] { onStoreChanged(); });
    // The bootstrap starts after the first frame (`onFirstFrame`).
}

// Gathers what the features may ask of the page. Expects m_imConfig, the fence, the truth store
// and the hub credential store to exist already. Callbacks that carry the alive flag test it
// before anything else, and those that use a view hook test the hook at each call, since the
// screen may set it later.
HomeFeatureInputs HomePage::featureHosts()
{
    const auto alive = m_alive;
    const auto rebuild = rebuildWhenMounted();
    HomeFeatureInputs hosts {
        .push = { .secureStore = std::make_shared<PushSecureStore>(m_parts.secureStore), .fence = m_fence.get() },
    };

    hosts.rooms.fence = m_fence.get();
    hosts.rooms.setHomeContentVisibility = [this](double visibility) { m_homeContentVisibility = visibility; };
    hosts.rooms.onPushedRoomChanged = [this, alive] {
        if (*alive)
            advanceMobileReadIfViewing();
    };

    // The alive flag alone is not enough: dispose() disposes the workspace selection several steps
    // before it turns the flag false, and a callback arriving in between must not use the
    // selection.
    auto showMessages = [this, alive] {
        if (*alive && !m_workspaceSelection->isDisposed())
            m_workspaceSelection->showMessages();
    };
    hosts.conversations.showDesktopMessages = showMessages;
    hosts.conversations.showPersonPicker
        = [this, alive](PersonPickerPageModel::Inputs inputs) -> Task<std::optional<QString>> {
        if (!*alive || !m_view.showPersonPicker)
            co_return std::nullopt;
        // Nothing of the page is read after the picker answers, so no second alive test is needed.
        // A page or hook that is gone gives an empty optional instead of an answer.
        auto shown = m_view.showPersonPicker(std::move(inputs));
        co_return co_await std::move(shown);
    };

    hosts.groups.showFromDirectPicker = [this, alive](QString self, ImPersonOption peer,
                                            PersonPickerPageModel::Inputs inputs) -> Task<std::optional<QString>> {
        if (!*alive || !m_view.showFromDirectPicker)
            co_return std::nullopt;
        auto shown = m_view.showFromDirectPicker(std::move(self), std::move(peer), std::move(inputs));
        co_return co_await std::move(shown);
    };
    hosts.groups.rebuild = rebuild;
    hosts.groups.beaconCredentials = m_beaconHubCredentialStore.get();
    hosts.groups.provisionAgent
        = [this, alive](RoomChatController* controller, std::function<Task<>()> add,
              AgentPageLoader list, std::shared_ptr<const RoomAgentChoiceGateway> gateway,
              ImAgent agent) -> Task<> {
        // Tested before the fallback below, so a page that has ended does not add the agent
        // either.
        if (!*alive)
            co_return;
        if (!m_view.provisionRoomAgent) {
            // Without a screen to choose on, the agent is only added.
            if (add)
                co_await add();
            co_return;
        }
        auto shown = m_view.provisionRoomAgent(controller, std::move(add), std::move(list), gateway, std::move(agent));
        co_await std::move(shown);
    };

    // The default address is worked out when asked for and not when the features are built. An
    // address given in the page's inputs takes precedence.
    hosts.workbench.resolveBaseUrl = [url = m_parts.workbenchBaseUrl] { return url.value_or(WorkbenchConfig::resolve()); };
    hosts.workbench.pushNativeRoute = [this, alive](QObject* context, HomeNativeRoute route) -> Task<> {
        if (!*alive || !m_view.pushNativeRoute)
            co_return;
        // The picker is filled in when the route is pushed, so the opened page gets the one the
        // screen holds at that moment.
        route.picker = m_view.pickerPlatform;
        auto shown = m_view.pushNativeRoute(context, std::move(route));
        co_await std::move(shown);
    };
    hosts.workbench.loadScribeActivities = loadScribeWorkbenchActivities;
    hosts.workbench.http = m_parts.http;
    hosts.workbench.rebuild = rebuild;

    hosts.push.channels = m_parts.channels;
    // Built from the base URL, the client metadata and the HTTP client, without an IM session, so
    // leases can be revoked while nobody is signed in.
    hosts.push.leaseRevoker
        = std::make_shared<ImPushClient>(ImClient::leaseOnly(m_imConfig.baseUrl, m_clientMetadata, m_parts.http));
    hosts.push.imReady = [this, alive]() -> Task<> {
        if (!*alive || !m_imRuntime)
            co_return;
        co_await m_imRuntime->ready().settled();
    };
    hosts.push.showDesktopMessages = showMessages;
    // Tells the caller whether the notice reached the screen: false when the page has ended, is
    // not mounted or has no toast hook.
    hosts.push.showRootNotice = [this, alive](const QString& text, int) {
        if (!*alive || !m_mounted || !m_view.toast)
            return false;
        m_view.toast(text);
        return true;
    };
    hosts.push.tearDownConversationGroups = [this, alive] {
        if (!*alive)
            return;
        teardownConversationGroupController();
        clearDesktopUnreadCount();
    };
    hosts.push.defaultAgentHubUrl = m_parts.agentHubUrl.value_or(AuthBuildSettings::defaultAgentHubUrl());
    // A guarded pointer, which reads null after the store is destroyed, so this callback needs no
    // alive flag.
    hosts.push.agent.truthStore = [truth = QPointer<TruthStore>(m_truth.get())] { return truth; };
    // The mode controller is made after the features, so it is looked up at each call and the
    // answer is null until it exists.
    hosts.push.agent.hubClient = [this, alive]() -> HubClient* { return *alive && m_mode ? m_mode->hubClient() : nullptr; };
    hosts.push.agent.openSessionPage = [this, alive](const DeviceState& device, const SessionSnapshot& session) {
        return *alive && openSessionPage(device, session);
    };
    return hosts;
}

// The result says whether a page was really opened. It is false without a mounted screen, a hook
// or an identity, and also when no inputs can be made for this device and session or the hook
// itself answers false.
bool HomePage::openSessionPage(const DeviceState& device, const SessionSnapshot& session)
{
    if (!m_mounted || !m_view.pushSessionPage || !m_identity)
        return false;
    const std::optional<SessionDetailInputs> inputs = homeSessionDetailInputs(
        m_mode.get(), m_truth.get(), m_identity->me(), m_identity->principalNamespace(), device, session);
    return inputs && m_view.pushSessionPage(*inputs);
}

void HomePage::onFirstFrame()
{
    // May be called repeatedly. A call that comes before the page is mounted and initialised
    // leaves m_bootstrapStarted false, so a later frame can still start the bootstrap; after that
    // further calls do nothing.
    if (!m_mounted || !m_initialised || m_bootstrapStarted)
        return;
    m_bootstrapStarted = true;
    spawn(m_providerBootstrap->start());
}

// Ends the parts in a fixed order, identity first and mode controller last. The method does not
// wait: the assistant binding and the IM teardown are spawned and may finish afterwards, which is
// why their callbacks check the alive flag or the epoch.
void HomePage::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // Cleared before any step runs, so changes fired during the teardown no longer rebuild the
    // screen or show a toast.
    const bool wasMounted = std::exchange(m_mounted, false);
    // The steps below dereference objects that only initialise() makes, so an uninitialised page
    // must leave here. A page that is not mounted takes the same short path.
    if (!m_initialised || !wasMounted) {
        ChangeNotifier::dispose();
        return;
    }
    observeStep(u"dispose identity"_s);
    // The identity ends first; its epoch makes notifications opened now stale.
    m_identity->dispose();
    // Read after the identity has been disposed, so both coordinators and the push shutdown get
    // the epoch that is valid from then on and not the one just ended.
    const quint64 epoch = m_identity->identityEpoch();
    observeStep(u"dispose workbench"_s);
    // The workbench client's page routes.
    m_features->workbench().dispose();
    observeStep(u"dispose consent"_s);
    // The AI data consent store.
    m_aiDataConsentStore.reset();
    observeStep(u"dispose garment"_s);
    // The update and garment sign-in listeners, and the sign-in.
    QObject::disconnect(m_updateListener);
    QObject::disconnect(m_garmentListener);
    m_garmentLogin->dispose();
    observeStep(u"dispose notifications"_s);
    // Both coordinators invalidated, the fence cleared.
    HomePushWiring& push = m_features->push();
    push.notifications().invalidateIdentity(epoch);
    push.agent().invalidateIdentity(epoch);
    m_fence->setImActive(false);
    m_fence->setDisplayedRoom(std::nullopt);
    observeStep(u"dispose assistant"_s);
    // The report gateway, the assistant capabilities and the binding.
    m_assistantWiring->closeReportGateway();
    m_capabilities->retire();
    m_images->clear();
    // The binding goes after the capabilities are retired and the report gateway is closed; its
    // own end runs on behind this method.
    spawn(m_assistantBinding->dispose());
    observeStep(u"dispose push"_s);
    // The screen stops feeding window and lifecycle events before it disposes the page. Then
    // the registrar, the agent coordinator, the hub push API and the IM coordinator.
    QObject::disconnect(m_fenceListener);
    QObject::disconnect(m_agentNotificationListener);
    push.shutdown(epoch);
    observeStep(u"dispose selections"_s);
    // The selections and the fence.
    m_shellSelection->dispose();
    m_workspaceSelection->dispose();
    m_fence->dispose();
    observeStep(u"dispose im"_s);
    // The listeners, the Beacon chat, the conversation groups and the IM session with the
    // principal's session.
    QObject::disconnect(m_truthListener);
    for (const auto& c : std::as_const(m_listeners))
        QObject::disconnect(c);
    teardownBeaconController();
    teardownConversationGroupController();
    // False keeps the stored cursors. The fence is already disposed at this point, which
    // teardownIm() allows for.
    spawn(teardownIm(false));
    observeStep(u"dispose mode"_s);
    // The profile binding, and the mode controller last.
    m_profile->bind(std::nullopt);
    m_mode->dispose();
    // Runtimes made from now on no longer serve this page's channels.
    if (ScribeRuntime::config().channels == m_parts.channels) {
        // The running one too: its handler must not outlive the host it was installed on.
        if (const auto runtime = ScribeRuntime::current())
            runtime->releaseChannel();
        // Only the channels are taken out of the configuration. The comparison above matters when
        // another page has since put its own channels there in initialise(): those are then left
        // alone.
        ScribeRuntimeConfig scribe = ScribeRuntime::config();
        scribe.channels = nullptr;
        ScribeRuntime::configure(std::move(scribe));
    }
    *m_alive = false;
    // The alive flag is already false here, so coroutines and callbacks that resume later stop at
    // their test.
    ChangeNotifier::dispose();
}

// Can be called at any time, also before initialise(): parts that do not exist yet leave their
// fields at the defaults. The result is a copy, so the screen has to ask again after each change
// notification.
HomeScreenState HomePage::screenState() const
{
    HomeScreenState s;
    s.configurationError = std::holds_alternative<PelicanProviderConfigError>(m_buildConfig);
    // The error test must come first, because std::get throws when the variant holds the error
    // alternative.
    s.garmentEnabled = !s.configurationError && std::get<PelicanProviderBuildConfig>(m_buildConfig).allowsSelection;
    s.tab = m_loginTab;
    if (m_garmentLogin)
        s.garmentPhase = m_garmentLogin->phase();
    if (m_garment)
        s.garmentSelectionPending = m_garment->state().shopSelection.has_value();
    s.hasProviderRegistry = m_registry != nullptr;
    if (m_identity) {
        s.providerSelected = m_identity->selectedProviderCode().has_value();
        s.signedIn = m_identity->providerRuntimeContext().has_value();
        s.identityResolved = m_identity->identityResolved();
        if (const auto& ns = m_identity->principalNamespace())
            s.namespacePrincipal = ns->principal();
        s.hasCurrentLease = m_identity->providerLeaseGuard().current().has_value();
    }
    if (m_assistantBinding) {
        if (const auto& binding = m_assistantBinding->binding())
            s.assistantPrincipal = binding->principalNamespace.principal();
        s.hasAssistantController = m_assistantBinding->controller() != nullptr;
    }
    return s;
}

// Gives a key only while a lease is current, and takes it from the lease guard's counter. Without
// a lease there is no login page to identify.
std::optional<quint64> HomePage::loginPageKey() const
{
    if (!m_identity || !m_identity->providerLeaseGuard().current())
        return std::nullopt;
    return m_identity->providerLeaseGuard().counter();
}

// Needs a selected provider, a current lease and a registry, and gives nothing if one of them is
// missing. The tab-dependent parts are fixed when the inputs are built, so a tab change needs a
// fresh call, which the notification in onLoginBusinessTabChanged() leads to.
std::optional<LoginPageInputs> HomePage::loginInputs()
{
    const auto code = m_identity ? m_identity->selectedProviderCode() : std::nullopt;
    const auto lease = m_identity ? m_identity->providerLeaseGuard().current() : std::nullopt;
    if (!code || !lease || !m_registry)
        return std::nullopt;
    LoginPageInputs in { .authClient = m_registry->authClientFor(*code) };
    in.passwordLogin = passwordLoginOf(in.authClient);
    // The lease is captured as it stood when the inputs were made, so a login that finishes late
    // is judged by the lease it was started under. The lambda is not a coroutine itself; it passes
    // its values on to onLoginSuccess(), so its captures are not needed once it has returned.
    in.onLoginSuccess = [this, alive = m_alive, lease = *lease](BusinessLoginOutcome outcome) -> Task<> {
        if (!*alive)
            return []() -> Task<> { co_return; }();
        return onLoginSuccess(std::move(outcome), lease);
    };
    in.providerCode = *code;
    const bool garment = screenState().garmentEnabled;
    if (garment) {
        in.businessTab = m_loginTab;
        in.businessTabs = { LoginBusinessTab::Garment, LoginBusinessTab::Crm };
        in.onBusinessTabChanged = [this](LoginBusinessTab tab) { onLoginBusinessTabChanged(tab); };
        // Both tabs are offered whenever garment is enabled, but the captcha and garment login
        // callbacks are set only on the garment tab. With the CRM tab selected they stay empty.
        if (m_loginTab == LoginBusinessTab::Garment && m_garment) {
            GarmentSignInController* garmentSignIn = m_garment.get();
            in.onSendGarmentCaptcha = [garmentSignIn](QString phone) { return garmentSignIn->sendCaptcha(std::move(phone)); };
            in.onGarmentLogin = [garmentSignIn](QString phone, QString code) {
                return garmentSignIn->login(std::move(phone), std::move(code));
            };
        }
    }
    // The debug prefill is left out only when garment is enabled and its tab is showing; with
    // garment disabled it is asked for whatever the stored tab says.
    if (!(garment && m_loginTab == LoginBusinessTab::Garment))
        in.debugPrefill = debugLoginPrefill(m_buildConfig, *code);
    return in;
}

// The common end of a login. A stale attempt is dropped before anything is shown, a Sable login
// may first ask for a tenant, and the identity coordinator then takes over with the same lease and
// still-current test.
Task<> HomePage::onLoginSuccess(
    BusinessLoginOutcome outcome, ProviderRuntimeLease lease, StillCurrent additionalStillCurrent)
{
    if (additionalStillCurrent && !additionalStillCurrent())
        co_return;
    // Copied into the frame because the tenant dialog can stay open while the page is destroyed.
    // After that wait the flag must be read before m_identity.
    const auto alive = m_alive;
    if (std::holds_alternative<SableBusinessLoginOutcome>(outcome)) {
        auto choose = selectSableTenantIfNeeded(outcome, lease);
        BusinessLoginOutcome chosen = co_await std::move(choose);
        outcome = std::move(chosen);
    }
    if (!*alive || !m_identity)
        co_return;
    auto login = m_identity->loginSuccess(std::move(outcome), std::move(lease), std::move(additionalStillCurrent));
    co_await std::move(login);
}

// Returns the outcome unchanged when there is nothing to choose or nobody to ask: no Sable
// outcome, no or one tenant, an unmounted page, a lease no longer current, or no dialog hook. With
// one tenant the login goes straight on; with three the dialog opens. Throws when the choice is
// cancelled or cannot be carried out.
Task<BusinessLoginOutcome> HomePage::selectSableTenantIfNeeded(BusinessLoginOutcome outcome, ProviderRuntimeLease lease)
{
    const auto* sable = std::get_if<SableBusinessLoginOutcome>(&outcome);
    const auto leaseCurrent = [this, alive = m_alive, &lease] {
        return *alive && m_identity && m_identity->providerLeaseGuard().isCurrent(lease);
    };
    if (!sable || sable->accessibleTenants.size() <= 1 || !m_mounted || !leaseCurrent() || !m_view.chooseSableTenant)
        co_return outcome;
    const QList<SableAccessibleTenant> tenants = sable->accessibleTenants;
    auto dialog = m_view.chooseSableTenant(tenants);
    const std::optional<qint64> chosen = co_await std::move(dialog);
    // Checked before the answer is looked at: if the provider changed while the dialog was open,
    // cancelling it must not raise an error for a login that no longer counts.
    if (!leaseCurrent())
        co_return outcome;
    // A closed dialog ends the login with an input error instead of picking a tenant silently. An
    // id that is not in the list shown gets the same error below.
    if (!chosen)
        throw BusinessAuthException(BusinessAuthErrorKind::InvalidInput, u"请选择账套后继续"_s, 400);
    const auto it = std::find_if(tenants.begin(), tenants.end(),
        [&](const SableAccessibleTenant& t) { return t.bizUnitId == *chosen; });
    if (it == tenants.end())
        throw BusinessAuthException(BusinessAuthErrorKind::InvalidInput, u"请选择账套后继续"_s, 400);
    const std::shared_ptr<BusinessAuthClient> client
        = m_registry ? m_registry->authClientFor(BusinessProviderCode::Sable) : nullptr;
    // The registry hands out the general client type, and only the Sable client can select a
    // tenant. A null client casts to null, so a missing registry ends in the same error as a
    // client of another type.
    auto sableClient = std::dynamic_pointer_cast<SableBusinessAuthClient>(client);
    if (!sableClient)
        throw BusinessAuthException(BusinessAuthErrorKind::Unavailable, u"业务方接口未配置"_s);
    auto select = sableClient->selectTenant(*sable, *it);
    SableBusinessLoginOutcome selected = co_await std::move(select);
    co_return BusinessLoginOutcome(std::move(selected));
}

void HomePage::onLoginBusinessTabChanged(LoginBusinessTab tab)
{
    // Choosing the tab already shown must not wipe a half-filled garment sign-in, as the reset
    // below would do.
    if (tab == m_loginTab)
        return;
    m_loginTab = tab;
    if (m_garment)
        m_garment->resetPageState();
    // Only the move to CRM touches the provider. The garment login is reset, and CRM is selected
    // unless it already is; having no provider selected also counts as different. Moving to the
    // garment tab just resets its page state.
    if (tab == LoginBusinessTab::Crm) {
        spawn(m_garmentLogin->reset());
        if (m_identity && m_identity->selectedProviderCode() != BusinessProviderCode::Crm)
            onProviderSelected(BusinessProviderCode::Crm);
    }
    if (m_mounted)
        notifyChanged();
}

void HomePage::onProviderSelected(BusinessProviderCode code)
{
    // The choice goes through the bootstrap coordinator, and the screen hears of the progress
    // through onProviderBootstrapStateChanged().
    if (m_providerBootstrap)
        spawn(m_providerBootstrap->selectProvider(code));
}

void HomePage::onProviderBootstrapStateChanged(ProviderBootstrapState)
{
    if (m_mounted)
        notifyChanged();
}

void HomePage::ensureSableServerPrompts(const SableBusinessSession& session)
{
    std::pair<QString, qint64> key { session.sessionId, session.bizUnitId };
    // The key is the session id with the business unit, so the same session moving from unit 7 to
    // unit 8 fetches again. It is stored before the fetch starts, which makes repeated calls
    // during a rebuild cheap. It also means that a failed fetch is not repeated until the key
    // changes.
    if (m_sablePromptsKey == key)
        return;
    m_sablePromptsKey = key;
    m_sablePrompts.reset();
    // Page, flag and values are passed as parameters so that they live in the coroutine frame;
    // captures would be gone with the lambda when the answer arrives.
    auto fetch = [](HomePage* self, std::shared_ptr<bool> alive, SableBusinessSession session,
                     std::pair<QString, qint64> key, QString base) -> Task<> {
        std::optional<QList<AssistantPrompt>> prompts;
        try {
            const SableAiV3ApiClient client(base);
            prompts = co_await client.fetchTemplates(session);
        } catch (...) {
            // No templates: the prompts stay empty, without a message.
        }
        // An answer for an earlier session or unit is dropped here, because the key has changed by
        // then. The alive flag is tested before any member is read.
        if (!prompts || !*alive || !self->m_mounted || self->m_sablePromptsKey != key)
            co_return;
        self->m_sablePrompts = std::move(prompts);
        self->notifyChanged();
    };
    spawn(fetch(this, m_alive, session, std::move(key), m_parts.sableAiUrl.value_or(QString())));
}

void HomePage::openAiDataConsentPage()
{
    if (!m_aiDataConsentStore || !m_assistantBinding || !m_view.openAiDataConsentPage)
        return;
    const auto& binding = m_assistantBinding->binding();
    // The consent store must belong to the same principal as the bound assistant. During a change
    // of person the two can differ, and the page would then show one person's consent to another.
    if (!binding || !binding->controller || !(binding->principalNamespace == m_aiDataConsentStore->principal()))
        return;
    m_view.openAiDataConsentPage(m_aiDataConsentStore);
}

std::shared_ptr<AssistantController> HomePage::makeAssistantController(
    const AssistantPrincipalIdentity& identity, const PrincipalCacheNamespace& ns)
{
    if (!m_assistantWiring)
        throw StateError(u"Assistant cannot bind without a provider lease"_s);
    return m_assistantWiring->makeController(identity, ns);
}

// Sable prompts come from the server, so the first call for a session starts the fetch and may
// return nothing; the change notification after the fetch makes the screen ask again. A Sable
// context with another kind of outcome gives an empty list, and other providers use the built-in
// prompts.
QList<AssistantPrompt> HomePage::assistantPromptsFor(const ProviderRuntimeContext& context)
{
    if (context.providerCode() != BusinessProviderCode::Sable)
        return builtInAssistantPrompts();
    const auto* sable = std::get_if<SableBusinessLoginOutcome>(&context.outcome());
    if (!sable)
        return {};
    // Must come before the prompts are read, because it drops those fetched for a different
    // session.
    ensureSableServerPrompts(sable->session);
    return sablePrompts();
}

Task<> HomePage::onAssistantSessionExpired(ProviderRuntimeLease lease, AssistantErrorKind kind)
{
    if (!m_assistantWiring)
        return []() -> Task<> { co_return; }();
    return m_assistantWiring->onSessionExpired(std::move(lease), kind);
}

std::shared_ptr<AssistantController> HomePage::assistantController() const
{
    if (!m_assistantBinding || !m_assistantBinding->binding())
        return nullptr;
    return m_assistantBinding->binding()->controller;
}

std::shared_ptr<ReportWorkspaceGateway> HomePage::reportGateway() const
{
    return m_assistantWiring ? m_assistantWiring->reportGateway() : nullptr;
}

// Stored and in-memory credentials each have their own wording. The last text covers what is left,
// including the case where no source is known.
QString logoutConfirmationText(std::optional<CredSource> source)
{
    if (source == CredSource::Store)
        return u"将清除本机登录凭据并断开连接，需重新登录。"_s;
    if (source == CredSource::Memory)
        return u"将退出当前登录并断开连接。本次会话仅保存在内存中，退出后需重新登录。"_s;
    return u"将退出当前登录并断开连接。外部开发凭据不会被删除，本次启动内不会再次自动登录。"_s;
}

bool HomePage::canLogout() const
{
    if (!m_identity)
        return false;
    // Only CRM needs a credential source. CRM without one cannot be signed out, while another
    // provider, or none selected, passes this test.
    const bool crm = m_identity->selectedProviderCode() == BusinessProviderCode::Crm;
    return !(crm && !m_identity->credSource());
}

// Asks the person first and then signs out under the lease that was current at the press. After
// the question and after the garment reset the lease is tested again, so a provider change in
// between stops the sign-out from hitting the next identity.
Task<> HomePage::logout(bool keepUnsent)
{
    if (!m_identity || !m_view.confirmLogout)
        co_return;
    const std::optional<ProviderRuntimeLease> lease = m_identity->providerLeaseGuard().current();
    if (!lease)
        co_return;
    const auto alive = m_alive;
    // The alive flag stands first because m_identity belongs to the page and may be gone after a
    // suspension.
    const auto stillCurrent = [&] { return *alive && m_identity->providerLeaseGuard().isCurrent(*lease); };
    // The person's unsent messages: kept in the person's folder for a sign-in again, else they go
    // with the sign-out, after anything the session still queued for the file.
    ImRuntimeSession* session = m_imRuntime ? m_imRuntime->current() : nullptr;
    // A shared copy, because the IM session can go during the sign-out while the store is still
    // needed at the end to clear the messages.
    std::shared_ptr<ImFailedSendStore> failedSends = session ? session->failedSends : nullptr;
    // Without a running IM session the store is opened directly for the known principal, so
    // messages left from earlier are still counted and, if asked, deleted.
    if (!failedSends && m_identity->principalNamespace())
        failedSends = std::make_shared<ImFailedSendStore>(*m_identity->principalNamespace());
    // Read at once: the question shows in the same turn as the press that asked for it.
    const int unsent = failedSends ? failedSends->countNow() : 0;
    QString question = logoutConfirmationText(m_identity->credSource());
    // With three unsent messages the sentence added names the number 3 and says whether they are
    // kept or deleted, following keepUnsent. With none, nothing is added.
    if (unsent > 0)
        question += keepUnsent ? u"未发出的 %1 条消息会保留，重新登录后可重发。"_s.arg(unsent)
                               : u"未发出的 %1 条消息将被删除。"_s.arg(unsent);
    auto ask = m_view.confirmLogout(question);
    const bool confirmed = co_await std::move(ask);
    if (!confirmed || !stillCurrent())
        co_return;
    // No automatic sign-in again in this launch.
    m_workPhoneLoginEnabled = false;
    // The reset can suspend, hence the second test before the page state is touched and the
    // identity is cleared.
    if (m_loginTab == LoginBusinessTab::Garment) {
        auto reset = m_garmentLogin->reset();
        co_await std::move(reset);
        if (!stillCurrent())
            co_return;
        m_garment->resetPageState();
    }
    auto clear = m_identity->clearIdentity(*lease, AssistantIdentityLossReason::ExplicitLogout);
    co_await std::move(clear);
    // Comes after the identity has been cleared, so the ending session can no longer add to a file
    // that was already emptied. Only the local store is used here, so the page may be gone by now.
    if (failedSends && !keepUnsent)
        co_await failedSends->clear();
}

// Shell callbacks.

void HomePage::observeShellCall(const QString& call) const
{
    if (m_parts.observeShellCall)
        m_parts.observeShellCall(call);
}

// Names the step about to run for an observer given in the page's inputs; without one it does
// nothing.
void HomePage::observeStep(const QString& step) const
{
    if (m_parts.observeStep)
        m_parts.observeStep(step);
}

void HomePage::refreshShell()
{
    observeShellCall(u"refresh"_s);
    // Done even when the page is not mounted, because pictures must not pass from one person to
    // the next whether or not a screen is shown.
    syncPictureOwner();
    if (!m_mounted)
        return;
    // The stale workbench client goes before the notification, so listeners that rebuild on it do
    // not meet it. The push transport is brought in line after them.
    if (m_features)
        m_features->workbench().dropStaleClient();
    notifyChanged();
    if (m_features)
        m_features->push().syncPushTransport();
}

void HomePage::invalidatePushIdentity(quint64 identityEpoch)
{
    observeShellCall(u"invalidatePush epoch="_s + QString::number(identityEpoch));
    syncPictureOwner();
    // The wiring takes the revoker of the session's client before the IM teardown that follows.
    if (m_features)
        m_features->push().invalidatePushIdentity(identityEpoch);
}

// Clears run strictly one after another, in the order of the calls. If a second call arrives while
// the first clear is still running, its task waits for the first to settle before it touches the
// window. Errors are logged inside the task, so a failed clear does not break the chain for the
// next one.
Task<> HomePage::queueLargeTextReaderClear()
{
    observeShellCall(u"readerClear"_s);
    // Each identity change clears the native reader window behind the clear before it.
    auto run = [](SharedFuture<> previous, std::shared_ptr<DesktopLargeTextReaderBridge> bridge) -> Task<> {
        co_await previous.settled();
        const QString tag = u"desktop_large_text_reader"_s;
        try {
            const bool cleared = co_await bridge->clear();
            if (!cleared)
                Log::w(tag, u"platform=windows action=clear result=false"_s);
        } catch (const std::exception& e) {
            Log::w(tag, u"platform=windows action=clear exception="_s + exceptionTypeName(e));
        } catch (...) {
            Log::w(tag, u"platform=windows action=clear exception="_s + currentExceptionTypeName());
        }
    };
    auto next = shareTask(run(m_largeTextReaderClearChain, largeTextReaderBridge()));
    // Set before this call starts to wait, so that a call arriving during the wait queues behind
    // this clear and not beside it.
    m_largeTextReaderClearChain = next;
    co_await next.settled();
}

void HomePage::retirePrincipalServices()
{
    observeShellCall(u"retirePrincipalServices"_s);
    // Signed out or another provider: no face of this person may show to the next.
    m_images->clear();
    // With no owner recorded, the next principal counts as taking over from nobody in
    // syncPictureOwner(), and pictures fetched on the sign-in page in between are kept.
    m_picturesOwner.reset();
    if (m_assistantWiring)
        m_assistantWiring->closeReportGateway();
    m_capabilities->retire();
}

void HomePage::disposeAiDataConsent()
{
    observeShellCall(u"disposeAiDataConsent"_s);
    m_aiDataConsentStore.reset();
}

void HomePage::teardownBeaconController()
{
    observeShellCall(u"teardownBeacon"_s);
    if (m_agentHub)
        m_agentHub->teardownBeaconController();
}

BeaconChatController* HomePage::beaconController() const
{
    return m_agentHub ? m_agentHub->beaconController() : nullptr;
}

Task<> HomePage::pendingRetirement()
{
    observeShellCall(u"pendingRetirement"_s);
    // The retirement begun by retire() is awaited here, so the caller can hold back the next
    // identity until the assistant capabilities of the last one have ended.
    auto retirement = m_capabilities->retirement();
    co_await retirement.settled();
}

void HomePage::popPrincipalRoutes()
{
    observeShellCall(u"popRoutes"_s);
    if (m_view.popPrincipalRoutes)
        m_view.popPrincipalRoutes();
}

void HomePage::clearModeSnapshot()
{
    observeShellCall(u"clearModeSnapshot"_s);
    m_hubSnapshotReady = false;
    m_selectedDeviceId.reset();
    m_hasCachedDevices = false;
}

void HomePage::syncModeSnapshot()
{
    observeShellCall(u"syncModeSnapshot"_s);
    // Also set to false on a sync: the cached devices, the selection and the list preferences are
    // copied at once, but a live hub snapshot has not been reported yet.
    m_hubSnapshotReady = false;
    if (!m_mode)
        return;
    m_hasCachedDevices = m_mode->hasCachedDevices();
    m_selectedDeviceId = m_mode->selectedDeviceId();
    m_agentListPreferences = m_mode->agentListPreferences();
}

// Ends the IM side of the page for the current principal. The page's own state is changed before
// the single wait at the end, and nothing of the page is read after it, so the page may be
// destroyed while the session is still closing. purgeCursors also decides whether the profile may
// stay bound.
Task<> HomePage::teardownIm(bool purgeCursors)
{
    observeShellCall(purgeCursors ? u"teardownIm purge=1"_s : u"teardownIm purge=0"_s);
    if (!m_imRuntime)
        co_return;
    // Epoch and namespace are read up front and passed on, so the close works on the person whose
    // session ends.
    const quint64 epoch = m_identity ? m_identity->identityEpoch() : 0;
    std::optional<PrincipalCacheNamespace> ns;
    if (m_identity)
        ns = m_identity->principalNamespace();
    // A room page the home page pushed itself goes with the session (the room factory's part);
    // the screens' pages over the principal's session go with it now.
    endSession();
    auto close = m_imRuntime->close(epoch, ns, purgeCursors);
    // At once, while the session shuts down behind it.
    clearDesktopUnreadCount();
    // The outcomes the room pages read: the next person must not reopen this one's groups.
    if (m_features)
        m_features->groups().clearAll();
    // dispose() disposes the fence before it calls this method; on an identity change the fence is
    // still live and has to be cleared.
    if (!m_fence->isDisposed()) {
        m_fence->setImActive(false);
        m_fence->setDisplayedRoom(std::nullopt);
    }
    // A purge unbinds the profile. Without one, resetImProfile() may bind it again for the present
    // identity, so purgeCursors false becomes keep true.
    resetImProfile(!purgeCursors);
    co_await std::move(close);
}

// Starts the IM runtime for the identity as it stands now. Called after initialise(), since the
// identity, the features and the mode controller are used without a test.
void HomePage::setupIm()
{
    observeShellCall(u"setupIm"_s);
    clearDesktopUnreadCount();
    const quint64 epoch = m_identity->identityEpoch();
    const auto& me = m_identity->me();
    const auto& ns = m_identity->principalNamespace();
    // Without a person or a namespace no runtime can start. The notification coordinator is told
    // so for this epoch, so it is not left expecting an IM session.
    if (!me || !ns) {
        m_features->push().notifications().markImUnavailable(epoch);
        return;
    }
    ImRuntimeStart start(*ns);
    start.epoch = epoch;
    start.me = *me;
    start.session = m_identity->appSession();
    start.tokens = m_identity->serviceTokens();
    start.config = m_imConfig;
    start.clientMetadata = m_clientMetadata;
    start.fileCache = m_mode->imFileCache();
    // Lets the start give up when the person changes under it. If epoch 4 was captured and the
    // identity has moved to 5, the answer is false even though the page is still there.
    start.isIdentityCurrent = [this, alive = m_alive, epoch] {
        return *alive && m_mounted && m_identity->identityEpoch() == epoch;
    };
    spawn(startIm(std::move(start)));
}

Task<> HomePage::startIm(ImRuntimeStart start)
{
    // The task is spawned and nobody awaits its result, so a failed start ends here. Only the type
    // of the exception is logged, not its text.
    try {
        auto run = m_imRuntime->start(std::move(start));
        co_await std::move(run);
    } catch (const std::exception& e) {
        Log::w(u"im"_s, u"runtime start failed error="_s + exceptionTypeName(e));
    }
}

Task<> HomePage::loadProfile(std::shared_ptr<ImClient> client, quint64 epoch, QString imPrincipal)
{
    const auto alive = m_alive;
    // The answer counts only for the same page, epoch, client and IM principal. Comparing the
    // client as well catches a runtime restarted within one epoch, where the epoch alone would
    // still match.
    auto isCurrent = [this, alive, client, epoch, imPrincipal] {
        if (!*alive || !m_mounted || m_identity->identityEpoch() != epoch)
            return false;
        ImRuntimeSession* session = m_imRuntime->current();
        return session && session->client == client && m_imRuntime->plan()
            && m_imRuntime->plan()->principal == imPrincipal;
    };
    auto onLoaded = [this, alive] {
        if (*alive && m_mounted)
            notifyChanged();
    };
    auto onError = [](std::exception_ptr error) {
        // Thrown again so that the type can be told apart: an IM error also carries a kind and
        // possibly a status, which are worth logging.
        try {
            std::rethrow_exception(error);
        } catch (const ImApiException& e) {
            Log::w(u"im"_s, u"profile.get failed err="_s + exceptionTypeName(e) + u" kind="_s + toString(e.kind())
                    + u" status="_s + (e.status() ? QString::number(*e.status()) : u"null"_s));
        } catch (const std::exception& e) {
            Log::w(u"im"_s, u"profile.get failed err="_s + exceptionTypeName(e));
        } catch (...) {
            Log::w(u"im"_s, u"profile.get failed err="_s + currentExceptionTypeName());
        }
    };
    // Catches what comes out of the refresh itself and not through onError. The profile is not
    // essential to the session, so a failure is only logged.
    try {
        auto refresh = m_profile->refresh(std::make_shared<ImProfileClient>(client), isCurrent, onLoaded, onError);
        co_await std::move(refresh);
    } catch (const std::exception& e) {
        Log::w(u"im"_s, u"profile.get failed err="_s + exceptionTypeName(e));
    }
}

Task<std::optional<QString>> HomePage::saveProfileSignature(QString text)
{
    // Saving without the profile edits throws, so the text is not lost silently. An avatar upload
    // in the same state returns an empty result instead.
    if (!m_profileEdits)
        throw StateError(u"profile signature write unavailable"_s);
    return m_profileEdits->saveSignature(std::move(text));
}

Task<std::optional<QString>> HomePage::uploadProfileAvatar(LocalFile file)
{
    if (!m_profileEdits)
        return []() -> Task<std::optional<QString>> { co_return std::nullopt; }();
    return m_profileEdits->uploadAvatar(std::move(file));
}

bool HomePage::avatarUploadInFlight() const
{
    return m_profileEdits && m_profileEdits->avatarUploadInFlight();
}

// Cancels the state of an avatar upload and binds the profile to the present identity or to
// nothing. It stays bound only if keep is set, the person has the IM capability, the plan resolves
// a principal and a namespace is known; one missing part unbinds it.
void HomePage::resetImProfile(bool keep)
{
    if (m_profileEdits)
        m_profileEdits->resetAvatarUpload();
    if (!m_identity) {
        m_profile->bind(std::nullopt);
        return;
    }
    const ImBootstrapPlan plan = ImBootstrapPlan::resolve(m_imConfig, m_identity->appSession());
    const auto& me = m_identity->me();
    const auto& ns = m_identity->principalNamespace();
    // The key has the same four parts as the one built in onImRuntimeStarted(), with the base
    // address normalised in both places, so the two can compare equal for the same identity.
    if (keep && me && me->capabilities.im && plan.principal && ns)
        m_profile->bind(ImProfileIdentityKey { ImClient::normalizeBase(m_imConfig.baseUrl),
            m_identity->identityEpoch(), ns->principal(), *plan.principal });
    else
        m_profile->bind(std::nullopt);
}

void HomePage::syncDesktopUnreadCount(const ImStore& store)
{
    // Counted afresh from the conversation rows each time and not adjusted by differences, so a
    // missed change cannot leave the badge wrong for good.
    spawn(desktopStatusBridge()->setUnreadCount(int(unreadMessageCount(imConversationRows(store)))));
}

void HomePage::clearDesktopUnreadCount()
{
    spawn(desktopStatusBridge()->setUnreadCount(0));
}

void HomePage::syncConversationGroupController()
{
    ImRuntimeSession* session = m_imRuntime ? m_imRuntime->current() : nullptr;
    if (!session) {
        teardownConversationGroupController();
        return;
    }
    // The client pointer says which session the controller was made for. This method runs on each
    // IM change and each hub snapshot, so without this return the groups would be loaded again
    // every time.
    if (session->client == m_conversationGroupsClient)
        return;
    teardownConversationGroupController();
    m_conversationGroups = std::make_unique<ConversationGroupController>(
        std::make_shared<ImConversationGroupClient>(session->client));
    m_conversationGroupsClient = session->client;
    spawn(m_conversationGroups->load());
}

void HomePage::teardownConversationGroupController()
{
    m_conversationGroupsClient.reset();
    // The member is emptied before dispose() runs, so a call that comes back into this method from
    // there finds nothing left to end.
    if (auto groups = std::exchange(m_conversationGroups, nullptr))
        groups->dispose();
}

std::shared_ptr<DesktopLargeTextReaderBridge> HomePage::largeTextReaderBridge()
{
    if (!m_largeTextReaderBridge)
        m_largeTextReaderBridge = std::make_shared<MethodChannelDesktopLargeTextReaderBridge>(m_parts.channels);
    return m_largeTextReaderBridge;
}

// The room shown in the desktop workspace comes before one pushed as a page. If the workspace
// shows no room, or its controller is of another type, the cast gives null and the pushed page is
// tried.
RoomChatController* HomePage::currentRoomController()
{
    observeShellCall(u"currentRoom"_s);
    if (m_imRuntime && m_imRuntime->current() && m_imRuntime->current()->workspace) {
        if (auto* workspace = m_imRuntime->current()->workspace->controller()) {
            if (auto* room = dynamic_cast<RoomChatController*>(workspace->roomController()))
                return room;
        }
    }
    return m_features ? m_features->rooms().pushedController() : nullptr;
}

HomeRoomOpener* HomePage::roomOpener() const
{
    return m_features ? &m_features->rooms() : nullptr;
}

PushRegistrar* HomePage::pushRegistrar() const
{
    return m_features ? &m_features->push().registrar() : nullptr;
}

NotificationCoordinator* HomePage::notificationCoordinator() const
{
    return m_features ? &m_features->push().notifications() : nullptr;
}

AgentNotificationCoordinator* HomePage::agentNotificationCoordinator() const
{
    return m_features ? &m_features->push().agent().coordinator() : nullptr;
}

// Unlike a plain read of the runtime's session, this also requires the runtime to call it current,
// so a session that has been overtaken is not handed out.
ImRuntimeSession* HomePage::currentImSession() const
{
    ImRuntimeSession* session = m_imRuntime ? m_imRuntime->current() : nullptr;
    return session && m_imRuntime->isCurrent(session) ? session : nullptr;
}

Session* HomePage::session() const
{
    ImRuntimeSession* im = currentImSession();
    // The page session is given out only if it was built over the IM session that is current now.
    // In the gap between a new runtime session and startSession() the older one is hidden.
    return m_session && im && &m_session->im() == im ? m_session.data() : nullptr;
}

void HomePage::startSession(ImRuntimeSession& im)
{
    // At most one session exists per page, so the one before ends first.
    endSession();
    SessionInputs parts { .home = m_access.get(), .im = &im, .features = m_features.get() };
    parts.assistantBinding = m_assistantBinding.get();
    parts.assistant = m_assistantWiring.get();
    parts.channels = m_parts.channels;
    parts.largeTextReader = largeTextReaderBridge();
    // Left null without a screen platform. The file actions object itself always exists by now, so
    // its presence would not tell the session that nothing can be picked or opened.
    parts.fileActions = m_view.fileActionsPlatform ? m_fileActions.get() : nullptr;
    parts.pickers = m_view.pickerPlatform;
    parts.screenCapturer = m_view.screenCapturer;
    parts.voiceRecorder = m_view.voiceRecorder;
    // Kept by the page and shared with each session, so the composer height carries over when a
    // new session replaces the last.
    if (!m_composerHeight)
        m_composerHeight = std::make_shared<ComposerHeightStore>();
    parts.composerHeight = m_composerHeight;
    parts.openWorkbenchLink = m_view.openWorkbenchLink;
    // A child of the page, although it is normally ended through endSession() before the page
    // goes.
    m_session = new Session(std::move(parts), this);
}

void HomePage::syncPictureOwner()
{
    const std::optional<PrincipalCacheNamespace> now
        = m_identity ? m_identity->principalNamespace() : std::nullopt;
    // Called from several shell callbacks, so an unchanged owner must cost nothing. From nobody to
    // A keeps the pictures, A to B clears them, and so does A to nobody.
    if (now == m_picturesOwner)
        return;
    // A principal taking over from nobody keeps what was fetched before its identity was
    // known (the sign-in page's pictures); any other change empties the cache.
    if (m_picturesOwner)
        m_images->clear();
    m_picturesOwner = now;
}

void HomePage::endSession()
{
    // Later, as a page of the session may be the one whose action led here.
    if (Session* session = std::exchange(m_session, nullptr)) {
        // Disposed at once so that it stops working, while the object stays until the event loop
        // deletes it. m_session is already null, so session() no longer finds it during this call.
        session->dispose();
        session->deleteLater();
    }
}

// Made on first use.

ProviderSelectionStore* HomePage::providerSelectionStore()
{
    if (!m_providerSelectionStore)
        m_providerSelectionStore = std::make_unique<ProviderSelectionStore>();
    return m_providerSelectionStore.get();
}

InternalWorkPhoneLogin* HomePage::workPhoneLogin()
{
    if (!m_workPhoneLogin)
        m_workPhoneLogin = InternalWorkPhoneLogin::forDesktop();
    return m_workPhoneLogin.get();
}

DesktopStatusBridge* HomePage::desktopStatusBridge()
{
    if (!m_desktopStatusBridge)
        m_desktopStatusBridge = std::make_unique<MethodChannelDesktopStatusBridge>(m_parts.channels);
    return m_desktopStatusBridge.get();
}

std::unique_ptr<DesktopImWorkspaceLifecycle> HomePage::makeWorkspaceLifecycle(
    std::shared_ptr<ImClient> client, ImStore* store)
{
    // Without a resolved IM principal there is no one to open rooms for, so the runtime gets no
    // workspace; readers of the session's workspace therefore test it for null.
    if (!m_imRuntime || !m_imRuntime->plan() || !m_imRuntime->plan()->principal || !m_features || !m_access)
        return nullptr;
    ImRoomControllerFactory factory = m_features->rooms().factoryFor(m_access->clientsOf(std::move(client)), store);
    return std::make_unique<DesktopImWorkspaceControllerLifecycle>(
        std::make_unique<DesktopImWorkspaceController>(std::move(factory), store, m_fence.get()));
}

void HomePage::toast(const QString& text)
{
    if (m_mounted && m_view.toast)
        m_view.toast(text);
}

void HomePage::persistentNotice(const QString& text, const QString& actionLabel, std::function<void()> action)
{
    if (!m_mounted)
        return;
    // A screen without persistent notices still shows the text as a toast, but the action label
    // and the action are then dropped.
    if (m_view.persistentNotice)
        m_view.persistentNotice(text, actionLabel, std::move(action));
    else
        toast(text);
}

void HomePage::hideNotice()
{
    if (m_mounted && m_view.hideNotice)
        m_view.hideNotice();
}

// Hooks of later wiring.

void HomePage::onImRuntimeStarted(ImRuntimeSession& session)
{
    // A new store counts its lists from its own start. A number left over from the last session
    // could be higher and would make the new lists look old.
    m_imListGenerationSeen = 0;
    startSession(session);
    if (m_profileEdits)
        m_profileEdits->resetAvatarUpload();
    // The profile is bound before the load is spawned, so the loaded values arrive for a key that
    // is already in place. A plan without a principal unbinds it and loads nothing.
    if (session.plan.principal)
        m_profile->bind(ImProfileIdentityKey { ImClient::normalizeBase(session.client->baseUrl()), session.epoch,
            session.ns.principal(), *session.plan.principal });
    else
        m_profile->bind(std::nullopt);
    if (session.plan.principal)
        spawn(loadProfile(session.client, session.epoch, *session.plan.principal));
    HomePushWiring& push = m_features->push();
    push.notifications().activateIdentity(session.epoch);
    push.activatePushForIm(session.client, session.epoch, session.ns);
}

void HomePage::onImChanged(ImStore* store, quint64 epoch)
{
    ImRuntimeSession* session = m_imRuntime->current();
    // A store can still report a change after its session was replaced or the person changed; such
    // a late report must not touch the badge or the open room of the next one.
    if (!session || session->store.get() != store || epoch != m_identity->identityEpoch())
        return;
    syncConversationGroupController();
    const qint64 generation = store->committedListGeneration();
    // True once for each newly committed list. With 1 seen and generation 2 it is true and 2 is
    // remembered; a further change within generation 2 gives false.
    const bool listIsNew = m_imListGenerationSeen < generation;
    if (listIsNew)
        m_imListGenerationSeen = generation;
    // A room page pushed by the home page learns its summary here.
    if (RoomChatController* pushed = m_features->rooms().pushedController()) {
        // A missing summary means the room is gone only if a new list has just been committed. On
        // another change, such as a message arriving before the first list, the room may merely be
        // unknown as yet and its page must stay.
        if (auto summary = store->summaryV2Of(pushed->roomId()))
            spawn(pushed->applyRoomSummary(std::move(*summary)));
        else if (listIsNew)
            pushed->applyAuthoritativeRoomDisappearance();
    }
    syncDesktopUnreadCount(*store);
    if (m_mounted)
        notifyChanged();
}

void HomePage::onImSessionInvalid(ImStore* store, quint64 epoch)
{
    // After the store's notification has finished.
    QMetaObject::invokeMethod(this, [this, store, epoch] {
        // Checked again, because the session or the person may have changed before the queued call
        // runs. The store is used only as an address to compare and is not dereferenced, since it
        // may have been deleted by now.
        ImRuntimeSession* session = m_imRuntime->current();
        if (!session || session->store.get() != store || m_identity->identityEpoch() != epoch)
            return;
        auto end = [](HomePage* self, std::shared_ptr<bool> alive, quint64 epoch) -> Task<> {
            auto teardown = self->teardownIm(false);
            co_await std::move(teardown);
            // After the wait the page may have ended, the person may have changed, or a new
            // session may already be running. In each of these cases the message about a lost
            // session would be wrong.
            if (!*alive || !self->m_mounted || self->m_identity->identityEpoch() != epoch
                || self->m_imRuntime->hasSession())
                co_return;
            self->notifyChanged();
            self->toast(u"消息服务会话已失效，Agent 连接不受影响"_s);
        };
        spawn(end(this, m_alive, epoch));
    }, Qt::QueuedConnection);
}

void HomePage::onSoftwareUpdateChanged()
{
    // Only inspected while mounted; nothing to do on this platform.
}

void HomePage::onGarmentLoginChanged()
{
    if (m_mounted)
        notifyChanged();
}

void HomePage::onViewingFenceChanged()
{
    // The push wiring publishes the presentation context; the open room is read here.
    advanceMobileReadIfViewing();
}

// Marks the pushed room as read up to its newest message, but only while the fence says that room
// is really being viewed. Called when the fence changes and when another room is pushed, so
// neither order of the two events is missed.
void HomePage::advanceMobileReadIfViewing()
{
    RoomChatController* room = m_features ? m_features->rooms().pushedController() : nullptr;
    ImRuntimeSession* session = currentImSession();
    if (!room || !session || !session->store || m_fence->isDisposed() || !m_fence->isViewingRoom(room->roomId()))
        return;
    // A sequence of 0 means there is no message to mark. With a highest sequence of 12 the room is
    // marked read up to 12.
    if (const qint64 seq = room->maxSeq(); seq > 0)
        spawn(session->store->markRead(room->roomId(), seq));
}

void HomePage::onStoreChanged()
{
    // The Beacon controller is brought in line with the new snapshot before the notification, so a
    // rebuilt screen reads the right one.
    if (m_agentHub)
        m_agentHub->syncBeaconController();
    syncConversationGroupController();
    if (m_mounted)
        notifyChanged();
}

void HomePage::onAgentNotificationChanged()
{
    if (m_mounted)
        notifyChanged();
}

std::shared_ptr<HubClient> HomePage::makeHubClient(HubConfig config, std::function<bool()> isCurrent)
{
    if (!m_agentHub)
        throw StateError(u"Hub client cannot start without a provider lease"_s);
    return m_agentHub->makeClient(std::move(config), std::move(isCurrent));
}

} // namespace pelican
