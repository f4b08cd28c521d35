#pragma once

#include "assembly/home_screen_choice.h"
#include "assembly/home_sign_in.h"
#include "assembly/home_workbench.h"
#include "auth/identity/assistant_principal_identity.h"
#include "auth/identity/business_login_outcome.h"
#include "auth/identity/cred_source.h"
#include "auth/identity/principal_cache_namespace.h"
#include "auth/identity/provider_build_config.h"
#include "auth/identity/provider_runtime_context.h"
#include "core/change_notifier.h"
#include "core/completer.h"
#include "core/task.h"
#include "media/files/local_file.h"
#include "media/upload/doc_upload_client.h"
#include "net/im/im_config.h"
#include "net/im/room_client_metadata.h"
#include "protocol/assistant/assistant_exception.h"
#include "protocol/assistant/assistant_records.h"
#include "state/agents/agent_list_preferences_store.h"
#include "state/identity/app_resume_refresh_gate.h"
#include "state/identity/identity_shell_bindings.h"
#include "state/identity/login_page_model.h"
#include "state/identity/provider_bootstrap_coordinator.h"
#include "state/identity/provider_runtime_lease.h"
#include "state/room/room_agent_provisioning.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QWidget;

namespace pelican {

class AgentNotificationCoordinator;
class ConversationGroupController;
class DesktopLargeTextReaderBridge;
class AiDataConsentStore;
class AppShellSelectionController;
class AssistantCapabilityAssembly;
class AssistantController;
class AssistantService;
class AuthApi;
class BeaconHubCredentialStore;
class BusinessProviderRegistry;
class ChannelHost;
class CustomerUserCenterClient;
class DesktopImWorkspaceLifecycle;
class DesktopSidebarWidthStore;
class DesktopStatusBridge;
class DesktopTabStore;
class DesktopWorkspaceSelectionController;
class GarmentLoginCoordinator;
class GarmentProviderSessionAdapter;
class BeaconChatController;
class HomeAgentHub;
class HomeAssistantWiring;
class GarmentSignInController;
class HomeProfileEdits;
class HomeImRuntime;
class HomeFeatures;
class HomePageAccess;
class HomeRoomOpener;
class HomeLifecycle;
class AgentModeController;
class HttpClient;
class HubClient;
class IdentityApiAccess;
class IdentityCoordinator;
class ImClient;
class ImFileActions;
class ImFileActionsPlatform;
class ImPickerPlatform;
class SduiClient;
class ImScreenCapturer;
class ComposerHeightStore;
class VoiceMessageRecorder;
class ImProfileState;
class ImStore;
class InternalWorkPhoneLogin;
class NetworkImageCache;
class NotificationCoordinator;
class ProviderAssistantBindingCoordinator;
class ProviderAssistantServiceFactory;
class ProviderSelectionStore;
class ReportWorkspaceGateway;
class PushRegistrar;
class SecureStore;
class Session;
class TruthStore;
class UpdateController;
class ViewingFence;
struct DeviceState;
struct ImRuntimeSession;
struct ImRuntimeStart;
struct SessionDetailInputs;
struct SessionSnapshot;
struct HomeFeatureInputs;

/// What the home page is made with beyond the client metadata; the defaults are the
/// production parts (every secure value in the system keychain), tests put fakes in.
struct HomePageInputs {
    /// None (no runner): every platform call fails as a missing plugin.
    ChannelHost* channels = nullptr;
    /// The app-wide update controller of the start-up wiring, if any.
    UpdateController* updates = nullptr;
    /// None: the system keychain.
    std::shared_ptr<SecureStore> secureStore;
    std::optional<std::variant<PelicanProviderBuildConfig, PelicanProviderConfigError>> buildConfig;
    std::optional<ImConfig> imConfig;
    /// None: an own client.
    std::shared_ptr<HttpClient> http;
    /// None: the identity API over `http`.
    std::shared_ptr<IdentityApiAccess> identityApi;
    /// The agent hub's WebSocket address, from which the sign-in API's base is derived.
    std::optional<QString> agentHubUrl;
    std::optional<QString> userCenterUrl;
    std::optional<QString> sableGatewayUrl;
    /// The Sable AI service (prompt templates, remote history); none for the build's own.
    std::optional<QString> sableAiUrl;
    /// The document service upload of the own avatar; empty for the build's service.
    std::function<Task<DocUploadResult>(ImUploadRequest)> uploadDocument;
    /// The Sable and Birch assistant back ends; empty for the production ones.
    std::function<std::shared_ptr<AssistantService>(const SableBusinessSession&)> sableAssistant;
    std::function<std::shared_ptr<AssistantService>(const BirchBusinessSession&)> birchAssistant;
    /// The workbench server; by default the resolved workbench configuration.
    std::optional<QString> workbenchBaseUrl;
    /// Tests only: told each identity shell callback (with its argument) before the page answers.
    std::function<void(const QString& call)> observeShellCall;
    /// Tests only: told each step of the initialisation and of the dispose as it begins.
    std::function<void(const QString& step)> observeStep;
};

/// What only the screen can do for the home page. The screen hands them in after
/// `initialise()`, so every hook may be missing and the page checks each at every use.
struct HomePageViewHooks {
    /// The "选择黑貂账套" dialog: the chosen account set's business unit id, none for "取消".
    /// Without it a Sable sign-in with several account sets goes on without a choice.
    std::function<Task<std::optional<qint64>>(QList<SableAccessibleTenant> tenants)>
        chooseSableTenant {};
    /// Filled by no screen: the home page makes no consent store, so the entry is never offered.
    std::function<void(std::shared_ptr<AiDataConsentStore>)> openAiDataConsentPage {};
    /// A short notice; without it such notices are dropped.
    std::function<void(QString text)> toast {};
    /// A notice that stays until closed or its action is pressed (then it closes); without it
    /// such notices are dropped.
    std::function<void(QString text, QString actionLabel, std::function<void()> action)>
        persistentNotice {};
    /// Closes the notice shown now; without it the notice stays.
    std::function<void()> hideNotice {};
    /// Pops the signed-in principal's screens; without it they stay on the navigator.
    std::function<void()> popPrincipalRoutes {};
    /// The sign-out question: true for "退出", false for "取消" or a dismissal. Without it
    /// signing out does nothing.
    std::function<Task<bool>(QString message)> confirmLogout {};
    /// A workbench native screen on the navigator of `context`; completes when it closes.
    /// Without it native screens do not open.
    std::function<Task<>(QObject* context, HomeNativeRoute route)> pushNativeRoute {};
    /// The person picker of a new conversation: the room id, none when left. Without it a new
    /// conversation ends as if the picker were left.
    std::function<Task<std::optional<QString>>(PersonPickerPageModel::Inputs inputs)>
        showPersonPicker {};
    /// The picker that turns the direct chat with `peer` into a group: the new room id. Without
    /// it no group is made.
    std::function<Task<std::optional<QString>>(QString selfPrincipal, ImPersonOption peer,
        PersonPickerPageModel::Inputs inputs)>
        showFromDirectPicker {};
    /// The system save dialog and launcher of the sessions' file actions; without it nothing is
    /// saved, and opening and revealing answer false.
    std::shared_ptr<ImFileActionsPlatform> fileActionsPlatform {};
    /// The system file dialog of the room composers; without it no attach tool and no stickers
    /// from files.
    std::shared_ptr<ImPickerPlatform> pickerPlatform {};
    /// The desktop "截图" tool; without it no screenshot tool.
    std::shared_ptr<ImScreenCapturer> screenCapturer {};
    /// Makes the microphone recorder of voice messages, once per session; without it no voice
    /// messages.
    std::function<std::unique_ptr<VoiceMessageRecorder>()> voiceRecorder {};
    /// Opens a workbench deep link ("pelican://page/…") from a message over `context`, with the
    /// session's workbench client (none: the user is told to sign in to the staff account).
    /// Without it such links do nothing.
    std::function<void(QWidget* context, QString link, std::shared_ptr<SduiClient> client)>
        openWorkbenchLink {};
    /// Pushes the agent session page made of `inputs` on the home navigator; false when it
    /// could not be shown. Without it the session page never opens.
    std::function<bool(const SessionDetailInputs& inputs)> pushSessionPage {};
    /// The add-agent road of a group made from a direct chat, with the chosen agent as transport;
    /// `add` runs when the choices cannot be fetched but the room is known to be free. Without it
    /// the agent is only added.
    std::function<Task<>(RoomChatController* controller, std::function<Task<>()> add,
        AgentPageLoader listAgents, std::shared_ptr<const RoomAgentChoiceGateway> gateway,
        ImAgent agent)>
        provisionRoomAgent {};
};

/// The sign-out question's text for where the credentials came from.
QString logoutConfirmationText(std::optional<CredSource> source);

/// The composition root of the signed-in client, without widgets: it makes every long-lived
/// service of the session in a fixed order, hands each its collaborators and callbacks, starts
/// the provider bootstrap after the first frame, answers the identity coordinator's shell
/// callbacks, and tears everything down in a fixed order. The screen (`HomePageView`) rebuilds
/// on `changed()` and shows `screen()`. UI thread.
class HomePage : public ChangeNotifier, public IdentityShellBindings {
    Q_OBJECT
public:
    using StillCurrent = std::function<bool()>;

    HomePage(RoomClientMetadata clientMetadata, HomePageInputs parts, QObject* parent = nullptr);
    ~HomePage() override;

    /// Builds and wires everything, in order; once.
    void initialise();
    /// The first frame is on screen: starts the provider bootstrap while still mounted.
    void onFirstFrame();
    /// Tears everything down, in order; idempotent.
    void dispose() override;
    void setViewHooks(HomePageViewHooks hooks) { m_view = std::move(hooks); }
    /// The screen's hooks; a session takes its platform services from them when it starts.
    HomePageViewHooks& viewHooks() { return m_view; }

    // What the screen shows.
    HomeScreenState screenState() const;
    HomeScreen screen() const { return chooseHomeScreen(screenState()); }
    /// The sign-in page's inputs for the current lease (the page is made anew for each lease);
    /// none without a chosen provider, a current lease or a registry, as off the sign-in screen.
    std::optional<LoginPageInputs> loginInputs();
    /// The counter of the current provider runtime lease; the sign-in page's key.
    std::optional<quint64> loginPageKey() const;

    // Sign-in hooks.
    Task<> onLoginSuccess(
        BusinessLoginOutcome outcome, ProviderRuntimeLease lease, StillCurrent additionalStillCurrent = {});
    Task<BusinessLoginOutcome> selectSableTenantIfNeeded(BusinessLoginOutcome outcome, ProviderRuntimeLease lease);
    void onProviderSelected(BusinessProviderCode code);
    void onLoginBusinessTabChanged(LoginBusinessTab tab);
    void onProviderBootstrapStateChanged(ProviderBootstrapState state);
    void ensureSableServerPrompts(const SableBusinessSession& session);
    /// The Sable prompt templates of the current session (empty until fetched).
    QList<AssistantPrompt> sablePrompts() const { return m_sablePrompts.value_or(QList<AssistantPrompt> {}); }
    void openAiDataConsentPage();
    bool isAiDataConsentAvailable() const { return m_aiDataConsentStore != nullptr; }

    // The assistant.
    /// The assistant binding's controller maker: `StateError` without a provider lease.
    std::shared_ptr<AssistantController> makeAssistantController(
        const AssistantPrincipalIdentity& identity, const PrincipalCacheNamespace& ns);
    /// The quick prompts of the signed-in provider (Sable: its templates, fetched on first ask).
    QList<AssistantPrompt> assistantPromptsFor(const ProviderRuntimeContext& context);
    Task<> onAssistantSessionExpired(ProviderRuntimeLease lease, AssistantErrorKind kind);
    /// The bound principal's controller, none while nothing is bound.
    std::shared_ptr<AssistantController> assistantController() const;
    /// The report gateway of the bound principal; none before the first binding.
    std::shared_ptr<ReportWorkspaceGateway> reportGateway() const;

    // Sign-out.
    /// The shell's account menu offers sign-out, except to a CRM identity of unknown origin.
    bool canLogout() const;
    /// Asks, then resets an unfinished garment sign-in and clears the identity.
    /// `keepUnsent`: the person signs in again (the IM session was refused) and keeps the
    /// messages not yet sent; otherwise they go with the sign-out, and its question says so.
    Task<> logout(bool keepUnsent = false);
    bool workPhoneLoginAllowed() const { return m_workPhoneLoginEnabled; }

    // Own profile.
    /// The stored signature, none when cleared; fails without an IM session or when stale.
    Task<std::optional<QString>> saveProfileSignature(QString text);
    /// The new avatar URL, none when nothing was set; one upload at a time.
    Task<std::optional<QString>> uploadProfileAvatar(LocalFile file);
    bool avatarUploadInFlight() const;

    ConversationGroupController* conversationGroups() const { return m_conversationGroups.get(); }
    /// The agent session page of an opened agent notification: false when the page is not
    /// mounted, compass mode is not active or the principal's caches are not at hand.
    bool openSessionPage(const DeviceState& device, const SessionSnapshot& session);
    /// The Beacon assistant chat of the truth store's Beacon host, while a hub client runs.
    BeaconChatController* beaconController() const;

    // IdentityShellBindings.
    bool isShellMounted() const override { return m_mounted; }
    void refreshShell() override;
    void invalidatePushIdentity(quint64 identityEpoch) override;
    Task<> queueLargeTextReaderClear() override;
    void retirePrincipalServices() override;
    void disposeAiDataConsent() override;
    void teardownBeaconController() override;
    Task<> pendingRetirement() override;
    void popPrincipalRoutes() override;
    void clearModeSnapshot() override;
    void syncModeSnapshot() override;
    Task<> teardownIm(bool purgeCursors) override;
    void setupIm() override;
    RoomChatController* currentRoomController() override;

    // Collaborators the screens and tests read.
    const RoomClientMetadata& clientMetadata() const { return m_clientMetadata; }
    const ImProfileState& profile() const { return *m_profile; }
    IdentityCoordinator* identity() const { return m_identity.get(); }
    HomeImRuntime* imRuntime() const { return m_imRuntime.get(); }
    /// The home page's features (rooms, conversations, groups, people, workbench, push); none
    /// before `initialise`.
    HomeFeatures* features() const { return m_features.get(); }
    /// Where rooms open and room controllers are made; none before `initialise`.
    HomeRoomOpener* roomOpener() const;
    AgentModeController* mode() const { return m_mode.get(); }
    TruthStore* truthStore() const { return m_truth.get(); }
    ViewingFence* viewingFence() const { return m_fence.get(); }
    HomeLifecycle* lifecycle() const { return m_lifecycle.get(); }
    PushRegistrar* pushRegistrar() const;
    NotificationCoordinator* notificationCoordinator() const;
    AgentNotificationCoordinator* agentNotificationCoordinator() const;
    DesktopWorkspaceSelectionController* workspaceSelection() const { return m_workspaceSelection.get(); }
    /// The running IM session, when its identity is current.
    ImRuntimeSession* currentImSession() const;
    /// The signed-in principal's session over the running IM session, when its identity is
    /// current; made when the IM session starts and disposed when it is torn down.
    Session* session() const;
    ChannelHost* channels() const { return m_parts.channels; }
    /// The process's remote pictures, decoded once and shared by every screen from the first
    /// identity on, with or without an IM session; emptied when the principal signs out or
    /// another one takes over, so nothing of a person's pictures shows to the next.
    NetworkImageCache* imageCache() const { return m_images.get(); }
    std::shared_ptr<DesktopLargeTextReaderBridge> largeTextReaderBridge();
    /// The desktop shell's remembered tab and sidebar width, one of each per home page.
    DesktopTabStore* desktopTabStore() const { return m_desktopTabStore.get(); }
    DesktopSidebarWidthStore* sidebarWidthStore() const { return m_sidebarWidthStore.get(); }
    GarmentLoginCoordinator* garmentLogin() const { return m_garmentLogin.get(); }
    /// The enterprise, account-set and shop steps of the garment sign-in.
    GarmentSignInController* garmentSignIn() const { return m_garment.get(); }
    BusinessProviderRegistry* providerRegistry() const { return m_registry.get(); }
    ProviderAssistantBindingCoordinator* assistantBinding() const { return m_assistantBinding.get(); }
    ProviderBootstrapCoordinator* providerBootstrap() const { return m_providerBootstrap.get(); }
    UpdateController* updates() const { return m_parts.updates; }
    const std::variant<PelicanProviderBuildConfig, PelicanProviderConfigError>& buildConfig() const
    {
        return m_buildConfig;
    }
    LoginBusinessTab loginBusinessTab() const { return m_loginTab; }
    /// The home page's copies of the mode controller's snapshot.
    bool hubSnapshotReady() const { return m_hubSnapshotReady; }
    bool hasCachedDevices() const { return m_hasCachedDevices; }
    const std::optional<QString>& selectedDeviceId() const { return m_selectedDeviceId; }
    bool bootstrapStarted() const { return m_bootstrapStarted; }
    bool isDisposed() const { return m_disposed; }

private:
    void makeImRuntime();
    /// A rebuild of the screen while the page is mounted, for the units' hosts.
    std::function<void()> rebuildWhenMounted();
    /// The mounted check and the rebuild a unit's host asks of the page.
    template <typename Host>
    void bindScreen(Host& host);
    void startSession(ImRuntimeSession& im);
    void endSession();
    /// Empties the pictures when the principal they were fetched for is no longer the one.
    void syncPictureOwner();
    void observeShellCall(const QString& call) const;
    void observeStep(const QString& step) const;
    ProviderSelectionStore* providerSelectionStore();
    InternalWorkPhoneLogin* workPhoneLogin();
    DesktopStatusBridge* desktopStatusBridge();
    std::unique_ptr<DesktopImWorkspaceLifecycle> makeWorkspaceLifecycle(std::shared_ptr<ImClient> client, ImStore* store);
    void toast(const QString& text);
    void persistentNotice(const QString& text, const QString& actionLabel, std::function<void()> action);
    void hideNotice();
    Task<> startIm(ImRuntimeStart start);
    Task<> loadProfile(std::shared_ptr<ImClient> client, quint64 epoch, QString imPrincipal);
    void resetImProfile(bool keep);
    void syncDesktopUnreadCount(const ImStore& store);
    void clearDesktopUnreadCount();
    void syncConversationGroupController();
    void teardownConversationGroupController();

    // Hooks whose bodies come with the identity wiring, the agent hub, push and the room
    // factory; each is the one place to plug that work in.
    void onImRuntimeStarted(ImRuntimeSession& session);
    void onImChanged(ImStore* store, quint64 epoch);
    void onImSessionInvalid(ImStore* store, quint64 epoch);
    void onSoftwareUpdateChanged();
    void onGarmentLoginChanged();
    void onViewingFenceChanged();
    void onStoreChanged();
    void advanceMobileReadIfViewing();
    void onAgentNotificationChanged();
    HomeFeatureInputs featureHosts();
    std::shared_ptr<HubClient> makeHubClient(HubConfig config, std::function<bool()> isCurrent);

    RoomClientMetadata m_clientMetadata;
    HomePageInputs m_parts;
    HomePageViewHooks m_view;
    std::shared_ptr<ComposerHeightStore> m_composerHeight;
    bool m_initialised = false;
    bool m_mounted = true;
    bool m_disposed = false;
    bool m_bootstrapStarted = false;

    // Made by the constructor.
    std::unique_ptr<TruthStore> m_truth;
    std::unique_ptr<AssistantCapabilityAssembly> m_capabilities;
    SharedFuture<> m_largeTextReaderClearChain;
    std::unique_ptr<ImProfileState> m_profile;
    std::unique_ptr<NetworkImageCache> m_images;
    std::optional<PrincipalCacheNamespace> m_picturesOwner;
    std::unique_ptr<ViewingFence> m_fence;
    std::unique_ptr<AppShellSelectionController> m_shellSelection;
    std::unique_ptr<DesktopWorkspaceSelectionController> m_workspaceSelection;
    std::unique_ptr<DesktopTabStore> m_desktopTabStore;
    std::unique_ptr<DesktopSidebarWidthStore> m_sidebarWidthStore;
    std::unique_ptr<AppResumeRefreshGate> m_resumeGate;
    double m_homeContentVisibility = 1.0;
    LoginBusinessTab m_loginTab = LoginBusinessTab::Garment;
    int m_pendingWorkbenchTodoCount = 0;
    AgentListPreferences m_agentListPreferences;
    bool m_hubSnapshotReady = false;
    bool m_hasCachedDevices = false;
    std::optional<QString> m_selectedDeviceId;
    bool m_workPhoneLoginEnabled = true;

    // Set once by `initialise`. The file actions go after the IM runtime, whose sessions' file
    // access acts through them.
    std::unique_ptr<ImFileActions> m_fileActions;
    std::unique_ptr<HomeImRuntime> m_imRuntime;
    std::shared_ptr<CustomerUserCenterClient> m_garmentUserCenterClient;
    std::unique_ptr<GarmentLoginCoordinator> m_garmentLogin;
    std::unique_ptr<GarmentProviderSessionAdapter> m_garmentProviderSessionAdapter;
    std::unique_ptr<BeaconHubCredentialStore> m_beaconHubCredentialStore;
    std::variant<PelicanProviderBuildConfig, PelicanProviderConfigError> m_buildConfig;
    std::shared_ptr<AuthApi> m_authApi;
    std::shared_ptr<BusinessProviderRegistry> m_registry;
    std::unique_ptr<ProviderAssistantServiceFactory> m_serviceFactory;
    std::unique_ptr<AgentModeController> m_mode;
    std::unique_ptr<ProviderAssistantBindingCoordinator> m_assistantBinding;
    std::unique_ptr<IdentityCoordinator> m_identity;
    /// Goes before the identity coordinator it reads.
    std::unique_ptr<HomeAssistantWiring> m_assistantWiring;
    std::unique_ptr<HomeAgentHub> m_agentHub;
    std::unique_ptr<HomeProfileEdits> m_profileEdits;
    std::unique_ptr<GarmentSignInController> m_garment;
    /// What the home page's features read of it, and where its rooms open.
    std::unique_ptr<HomePageAccess> m_access;
    std::unique_ptr<HomeFeatures> m_features;
    std::unique_ptr<ProviderBootstrapCoordinator> m_providerBootstrap;
    std::unique_ptr<HomeLifecycle> m_lifecycle;
    QList<QMetaObject::Connection> m_listeners;
    QMetaObject::Connection m_updateListener;
    QMetaObject::Connection m_garmentListener;
    QMetaObject::Connection m_fenceListener;
    QMetaObject::Connection m_truthListener;
    QMetaObject::Connection m_agentNotificationListener;

    // Made on first use.
    std::unique_ptr<DesktopStatusBridge> m_desktopStatusBridge;
    std::unique_ptr<ProviderSelectionStore> m_providerSelectionStore;
    std::unique_ptr<InternalWorkPhoneLogin> m_workPhoneLogin;
    std::shared_ptr<DesktopLargeTextReaderBridge> m_largeTextReaderBridge;

    // The IM session of the identity.
    ImConfig m_imConfig;
    qint64 m_imListGenerationSeen = 0;
    std::unique_ptr<ConversationGroupController> m_conversationGroups;
    std::shared_ptr<ImClient> m_conversationGroupsClient;
    /// A child of the page; deleted later, after its dispose.
    QPointer<Session> m_session;

    // Sign-in hooks.
    std::optional<QList<AssistantPrompt>> m_sablePrompts;
    std::optional<std::pair<QString, qint64>> m_sablePromptsKey;
    std::shared_ptr<AiDataConsentStore> m_aiDataConsentStore;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pelican
