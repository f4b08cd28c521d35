/*
 * Translates the home page's identity, IM session and features into the inputs the desktop shell
 * reads. `fillShellImInputs` is run again as the page changes and sets its fields afresh, leaving
 * a callback empty where the present state cannot serve it. What the room pages of one session
 * share sits in a `ShellRoomKit`, found or replaced by the session's client. `ShellWorkbench` and
 * `ShellOrganization` lend the shell a holder page and keep it until the client or the identity
 * epoch changes. Callbacks can outlive what they use, so many check a `QPointer` or a life token
 * first.
 */
#include "home_shell_inputs.h"

#include "assembly/home_features.h"
#include "assembly/home_im_runtime.h"
#include "assembly/home_page.h"
#include "assembly/home_screen_choice.h"
#include "auth/identity/app_tab.h"
#include "auth/identity/provider_runtime_context.h"
#include "auth/signin/vantor_identity_api.h"
#include "core/errors.h"
#include "core/spawn.h"
#include "media/file_cache/im_file_actions.h"
#include "media/files/clipboard_access.h"
#include "net/im/im_agent_client.h"
#include "net/im/im_client.h"
#include "net/im/im_message_client.h"
#include "net/im/im_room_client.h"
#include "state/identity/identity_coordinator.h"
#include "state/im/conversation_rows.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/direct_group_creation.h"
#include "state/im/im_directory_store.h"
#include "media/file_cache/im_file_access.h"
#include "state/im/im_store.h"
#include "state/room/room_chat_controller.h"
#include "state/room/room_voice_messages.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/pickers/desktop_organization_page.h"
#include "ui/kit/desktop_sidebar_toggle_button.h"
#include "ui/kit/navigator.h"
#include "ui/kit/qt_im_file_actions_platform.h"
#include "ui/kit/theme.h"
#include "ui/pickers/person_picker_page.h"
#include "ui/room/room_composer_host.h"
#include "ui/room/room_info_panel_factory.h"
#include "ui/room/room_message_actions.h"
#include "ui/room/room_timeline_openers.h"
#include "ui/scribe/scribe_detail_entry.h"
#include "ui/workbench/sdui_page.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// The identity API's directory, as the department views call it.
PersonPickerDirectoryController::SearchDepartments departmentSearchOf(std::shared_ptr<VantorIdentityApi> api)
{
    // The callback shares ownership of the API, so the API lives as long as a view keeps the
    // callback.
    return [api](DirectoryDepartmentSearchRequest request) { return api->departmentSearch(std::move(request)); };
}

PersonPickerDirectoryController::ResolveSelection selectionResolveOf(std::shared_ptr<VantorIdentityApi> api)
{
    return [api](DirectorySelectionRequest request) { return api->selectionResolve(std::move(request)); };
}

/// A prepared agent chat as the room views take it: opening it runs on its own.
Task<RoomAgentDirectPrepared> roomAgentDirectOf(Task<PreparedAgentDirectChat> preparing)
{
    // The task is taken by value, so it lives in this coroutine's frame until the result is there.
    // The caller gets the room id at once with a plain callback; the chat is opened when that
    // callback is run, not here.
    PreparedAgentDirectChat prepared = co_await std::move(preparing);
    co_return RoomAgentDirectPrepared { prepared.roomId, [open = std::move(prepared.open)] { spawn(open()); } };
}

/// What the messages pane's room pages share for one IM session: the file actions, the
/// clipboard, the voice work of the shown room, the composer of the shown page and the timeline
/// services over them. A child of the home page, made again when the session's client changes;
/// the pages of the old session go with the shell's refresh before it is deleted.
class ShellRoomKit final : public QObject {
public:
    // Doubles as the object name by which `of` finds the kit among the page's children.
    static constexpr auto kName = "home-shell-room-kit";

    // Needs a page with features, which are dereferenced unchecked; `fillShellImInputs` returns
    // early when there are none.
    ShellRoomKit(HomePage& page, ImRuntimeSession& session)
        : QObject(&page)
        , core(session.client)
        , fileActions(std::make_shared<QtImFileActionsPlatform>(), page.channels())
        , clipboard(std::make_shared<QtImClipboard>())
    {
        setObjectName(QString::fromLatin1(kName));
        HomeFeatures& features = *page.features();
        const ImSessionClients clients = ImSessionClients::over(session.client);
        // May be null when the session has no workspace; the voice lookup below then reports no
        // shown room.
        workspace = session.workspace ? session.workspace->controller() : nullptr;

        RoomVoiceMessages::Inputs voiceOptions;
        // Asked at call time, so the voice work follows the room that is shown then instead of the
        // one shown when the kit was made.
        voiceOptions.shownRoomController = [this]() -> QObject* {
            return workspace ? dynamic_cast<QObject*>(workspace->roomController()) : nullptr;
        };
        RoomVoiceMessages::useVoiceApi(voiceOptions, clients.messages.get());
        voice = new RoomVoiceMessages(nullptr, std::move(voiceOptions), this);

        auto services = std::make_shared<RoomTimelineOpenerInputs>();
        services->loadBundleDetail = [rooms = clients.rooms](qint64 messageId) { return rooms->bundleDetail(messageId); };
        // A plain pointer into this kit, while `timeline` is shared with the room pages. The kit
        // therefore has to stay until those pages are gone.
        services->fileActions = &fileActions;
        services->loadAgents = [agents = clients.agents](QString query, std::optional<QString> cursor, int limit) {
            return agents->agentList(std::move(query), std::move(cursor), limit);
        };
        // The two chat callbacks below refer to the page's features by reference. They test this
        // token first, and `of` kills it as soon as the kit is replaced.
        const LifeToken life = m_life.token();
        // Decided once, when the kit is made: without the right to start human chats the callback
        // stays empty for the life of this kit.
        if (features.conversations().canStartHumanConversation()) {
            services->startDirectChat = [&features, life](const QString& principal) {
                if (life)
                    spawn(features.conversations().startDirectChatWithPrincipal(principal, true));
            };
        }
        // The captures are read before the `co_await`; after it the coroutine uses just its own
        // frame, so it does not matter whether the function object still exists. A replaced kit
        // makes the call fail with a `StateError` in the awaiting code.
        services->prepareAgentDirectChat = [&features, life](QString agentId) -> Task<RoomAgentDirectPrepared> {
            if (!life)
                throw StateError(u"agent direct is unavailable"_s);
            auto preparing = roomAgentDirectOf(features.conversations().prepareAgentDirectChat(std::move(agentId)));
            co_return co_await std::move(preparing);
        };
        services->voice = voice;
        // Published last and as const, so the room pages share one finished set of services that
        // they cannot change.
        timeline = std::move(services);
    }

    /// The kit of the page's running session, made when there is none for its client.
    static ShellRoomKit* of(HomePage& page, ImRuntimeSession& session)
    {
        // The class has no `Q_OBJECT`, so `findChild` cannot search for its type; the name finds
        // the object and the cast confirms the type. Just direct children are looked at, as the
        // kit's parent is the page.
        auto* kit = dynamic_cast<ShellRoomKit*>(
            page.findChild<QObject*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly));
        // Comparing through the weak pointer also tells a new client from a dead one that had the
        // same address.
        if (kit && kit->core.lock() == session.client)
            return kit;
        if (kit) {
            // The old kit stays a child of the page until its deferred deletion runs. Without its
            // name the next lookup cannot find it again, and killing its life token stops the chat
            // callbacks that pages may still hold. The delay gives the shell time to take the new
            // inputs and drop the old pages.
            kit->setObjectName(QString());
            kit->m_life.kill();
            kit->deleteLater();
        }
        return new ShellRoomKit(page, session);
    }

    // Weak, so this field does not keep the client of an ended session alive.
    std::weak_ptr<ImClient> core;
    QPointer<DesktopImWorkspaceController> workspace;
    ImFileActions fileActions;
    // Shared by the message actions and the composers, which may hold it longer than the kit
    // exists.
    std::shared_ptr<QtImClipboard> clipboard;
    RoomVoiceMessages* voice = nullptr;
    /// The composer of the room page the pane shows now.
    QPointer<RoomComposerHost> composer;
    // Handed to the room inputs on each fill, so the pages of one session use the same services.
    std::shared_ptr<const RoomTimelineOpenerInputs> timeline;

private:
    LifeGuard m_life;
};

/// The message actions of the pane's room pages; the composer entries reach the shown page's
/// composer.
RoomMessageActionInputs messageActionsOf(HomePage& page, ImRuntimeSession& session, ShellRoomKit* kit)
{
    RoomMessageActionInputs actions;
    actions.forwardApi = ImSessionClients::over(session.client).messages;
    // The store is held weakly and may have become null by the time targets are asked for; the
    // pointer is passed on as it is.
    actions.forwardTargets = [rooms = page.roomOpener(), store = QPointer<ImStore>(session.store.get())] {
        return rooms->forwardTargetsFromStore(store);
    };
    actions.largeTextReader = page.largeTextReaderBridge().get();
    actions.stickers = session.stickers.get();
    actions.clipboard = kit->clipboard;
    // The actions are copied into room pages, so they reach the composer through the kit at call
    // time. That way they act on the composer installed last. With no kit or composer, the
    // questions answer false or none and the commands do nothing.
    const QPointer<ShellRoomKit> held(kit);
    actions.startReply = [held](const RoomChatRow& row) {
        if (held && held->composer)
            held->composer->startReply(row);
    };
    actions.canReplyTo = [held](const RoomChatRow& row) {
        return held && held->composer && held->composer->canReplyTo(row);
    };
    actions.clearReplyDraft = [held] {
        if (held && held->composer)
            held->composer->cancelReply();
    };
    actions.hideMentionPanel = [held] {
        if (held && held->composer)
            held->composer->hideMentionPanel();
    };
    actions.senderQuickMentionOf = [held](const RoomChatRow& row) -> std::optional<ImMention> {
        if (!held || !held->composer)
            return std::nullopt;
        return held->composer->senderQuickMentionOf(row);
    };
    actions.quickMentionSender = [held](const RoomChatRow& row) {
        if (held && held->composer)
            held->composer->quickMentionSender(row);
    };
    if (kit->voice) {
        // These actions depend on the voice object alone, so they guard it directly instead of
        // going through the kit.
        QPointer<RoomVoiceMessages> voice(kit->voice);
        actions.voiceTranscriptApplies = [voice](const RoomChatRow& row) {
            return voice && voice->canShowTranscriptAction(row);
        };
        actions.voiceTranscriptShown = [voice](const RoomChatRow& row) { return voice && voice->isTranscriptShown(row); };
        actions.toggleVoiceTranscript = [voice](const RoomChatRow& row) {
            if (voice)
                voice->toggleTranscript(row);
        };
    }
    return actions;
}

/// The people, agent and chat services of the rooms' info panels; the room itself comes from
/// each page.
RoomInfoPageInputs roomInfoServicesOf(HomeFeatures& features, ImRuntimeSession& session, const MobileRoomPageSharedInputs& host)
{
    // Optional services stay empty when the host does not offer them, so the panel has to test a
    // callback before using it.
    const ImSessionClients clients = ImSessionClients::over(session.client);
    RoomInfoPageInputs in;
    in.store = session.store.get();
    in.browseRecentPeople = host.browseRecentPeople;
    // Without an identity API, searching people, searching departments and resolving a selection
    // are left out together.
    if (const std::shared_ptr<VantorIdentityApi> api = host.identityApi) {
        // The reference is bound to the people feature itself, not to the parameter, so it stays
        // good after this function returns, for as long as the features live.
        in.searchPeople = [&people = features.people(), api](QString query) {
            return people.searchImPeople(api, std::move(query));
        };
        in.searchDepartments = departmentSearchOf(api);
        in.resolveDirectorySelection = selectionResolveOf(api);
    }
    in.loadAgents = [agents = clients.agents](QString query, std::optional<QString> cursor, int limit) {
        return agents->agentList(std::move(query), std::move(cursor), limit);
    };
    if (host.startDirectChat) {
        // The panel calls this as a plain function and gets no result, so the task is spawned to
        // run on its own.
        in.startDirectChat = [start = host.startDirectChat](QString principal) { spawn(start(std::move(principal))); };
    }
    if (host.startGroupFromDirect) {
        in.startGroupFromDirect = [start = host.startGroupFromDirect](StaffDirectGroupSource source) {
            spawn(start(std::move(source)));
        };
    }
    if (host.prepareAgentDirectChat) {
        in.prepareAgentDirectChat = [prepare = host.prepareAgentDirectChat](QString agentId) {
            // Unlike its neighbours this hands the task back, as the panel needs the prepared room
            // before it can open it.
            return roomAgentDirectOf(prepare(std::move(agentId)));
        };
    }
    if (host.retryDirectGroupAgent) {
        in.retryDirectGroupAgent = [retry = host.retryDirectGroupAgent](DirectGroupCreationOutcome outcome) {
            spawn(retry(makeDirectGroupOutcome(std::move(outcome))));
        };
    }
    return in;
}

/// The room page inputs of the session; the pane adds each room's own.
RoomPageInputs roomInputsOf(HomePage& page, ImRuntimeSession& session, ShellRoomKit* kit)
{
    HomeFeatures& features = *page.features();
    // The room summary is left empty on purpose: the assembly is used here for the services that
    // hold for the whole session.
    const MobileRoomPageAssembly assembly(ImSessionClients::over(session.client), session.store.get(), ImRoomSummary {});
    const MobileRoomPageSharedInputs host = features.mobileRoomPageHost(assembly);
    RoomPageInputs params;
    params.nameOf = host.nameOf;
    // Assigned only when present, so the default in `RoomPageInputs` stays otherwise.
    if (host.loadStaffProfile)
        params.loadStaffProfile = host.loadStaffProfile;
    params.staffId = host.staffId;
    params.clearDirectGroupOutcome = host.clearDirectGroupOutcome;
    params.fileCache = session.fileAccess.get();
    params.timelineServices = kit->timeline;
    params.messageActions = messageActionsOf(page, session, kit);
    params.infoPanel = roomInfoPanelFactory(roomInfoServicesOf(features, session, host));
    return params;
}

} // namespace

// `context` is the view that speaks for the page when a request names no widget of its own. The
// two picker hooks give none once that view is gone, the same answer as for a picker closed
// without a result.
void fillFeatureViewHooks(HomePageViewHooks& hooks, QWidget* context)
{
    const QPointer<QWidget> self(context);
    hooks.pushNativeRoute = [self](QObject* from, HomeNativeRoute route) -> Task<> {
        // The route opens in the navigator around the widget that asked. When `from` is null or
        // not a widget, the cast gives null and the view takes its place.
        auto* widget = qobject_cast<QWidget*>(from);
        Navigator* navigator = Navigator::of(widget ? widget : self.data());
        if (!navigator)
            co_return;
        // Gives the path below the prefix: "/native/scribe/12" becomes "scribe/12", while
        // "scribe/12" passes unchanged. The pushed route still carries the full name.
        static const QString prefix = u"/native/"_s;
        const QString path = route.name.startsWith(prefix) ? route.name.mid(prefix.size()) : route.name;
        QWidget* page = scribeNativeRoutePage(
            path, ScribeRouteInputs { route.session, route.sessionCheck, route.browseRecentPeople, true });
        // A path that has no page here ends the task quietly, with nothing pushed.
        if (!page)
            co_return;
        const QColor ground = theme().colors.page;
        QWidget* frame = macosRouteFrame(page, targetPlatformOf(navigator), true, ground);
        RouteOptions options;
        options.name = route.name;
        auto shown = navigator->push(frame, std::move(options));
        // The hook's task ends when the pushed route's does, so the caller can await the return
        // from the page.
        co_await std::move(shown);
    };
    hooks.showPersonPicker = [self](PersonPickerPageModel::Inputs inputs) -> Task<std::optional<QString>> {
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
}

// For a kept shell, `in` starts as a copy of the inputs already in use. A field that no longer
// applies must therefore be set to null here and not skipped, or a callback of an ended session
// would stay in the shell.
void fillShellImInputs(DesktopAssistantShellInputs& in, HomePage& page)
{
    IdentityCoordinator* identity = page.identity();
    HomeFeatures* features = page.features();
    ImRuntimeSession* session = page.currentImSession();
    ImStore* store = session ? session->store.get() : nullptr;

    in.workspaceSelection = page.workspaceSelection();
    in.viewingFence = page.viewingFence();
    in.desktopTabStore = page.desktopTabStore();
    in.sidebarWidthPersistence = page.sidebarWidthStore();
    // The last argument is none while the person is still unknown, which is kept apart from a
    // known person without the IM capability.
    in.imUnavailableMessage = messagesUnavailableText(std::nullopt, identity && identity->appSession().has_value(),
        identity && identity->selectedProviderCode() == BusinessProviderCode::Crm,
        identity && identity->me() ? std::optional<bool>(identity->me()->capabilities.im) : std::nullopt);
    // The workspace is withheld until the session is ready. The conversation rows below need just
    // the store, so the list can be filled earlier.
    in.imWorkspace = session && session->workspace && session->readyCompleter.isCompleted()
        ? session->workspace->controller()
        : nullptr;
    in.conversationRows = store ? imConversationRows(*store) : QList<ConversationRow> {};
    // Neither an error nor a refresh so far means loading. Once an error is set, loading is false
    // and the error text appears; after a refresh without an error, both are off.
    in.imLoading = store && !store->error() && !store->lastRefreshAt();
    in.imLoadError = store && store->error() ? std::optional<QString>(u"消息加载失败，请重试"_s) : std::nullopt;
    in.onRetryIm = nullptr;
    // With a store the retry refreshes it. With a login but no store there is nothing to refresh,
    // so the whole session is tried again. Without either there is no retry to offer.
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

    const bool canStart = features && features->conversations().canStartHumanConversation();
    in.onComposeDirectChat = nullptr;
    in.onComposeGroupChat = nullptr;
    in.startDirectChat = nullptr;
    if (canStart) {
        in.onComposeDirectChat = [features] { spawn(features->conversations().composeDirectChat()); };
        in.onComposeGroupChat = [features] { spawn(features->conversations().composeGroupChat()); };
        in.startDirectChat = [features](QString principal) {
            return features->conversations().startDirectChatWithPrincipal(std::move(principal), true);
        };
    }
    in.setConversationPinned = nullptr;
    in.setConversationMuted = nullptr;
    in.hideConversation = nullptr;
    if (store && features) {
        const QPointer<ImStore> s(store);
        HomeRoomOpener* rooms = &features->rooms();
        // The third argument carries the muted setting and the fourth the pinned one; the action
        // passes none for the setting it is not about. The store may be gone by the click, so it
        // is passed as a weak pointer.
        in.setConversationPinned = [rooms, s](const ConversationRow& row, bool pinned) {
            spawn(rooms->applyRoomSetting(s, row.id, std::nullopt, pinned));
        };
        in.setConversationMuted = [rooms, s](const ConversationRow& row, bool muted) {
            spawn(rooms->applyRoomSetting(s, row.id, muted, std::nullopt));
        };
        in.hideConversation = [rooms, s](const ConversationRow& row) { spawn(rooms->applyRoomHidden(s, row.id)); };
    }
    in.searchImPeople = nullptr;
    if (features && identity) {
        if (const auto app = identity->appSession()) {
            // Made anew on each fill from the current session's credentials and address; the
            // search callback owns it from then on.
            auto api = std::make_shared<VantorIdentityApi>(app->appSession, app->identityApiUrl);
            in.searchImPeople = [features, api](QString query) {
                return features->people().searchImPeople(api, std::move(query));
            };
        }
    }

    in.installRoomComposer = nullptr;
    in.directGroupOutcomeOf = nullptr;
    // The empty inputs stand when the checks below fail. Past them, the helpers may dereference
    // the session, its store and the features freely.
    in.roomInputs = RoomPageInputs {};
    if (!session || !store || !features)
        return;
    // Comes before the inputs that use it, because this call may retire the kit of an earlier
    // session.
    ShellRoomKit* kit = ShellRoomKit::of(page, *session);
    in.roomInputs = roomInputsOf(page, *session, kit);
    const QPointer<ShellRoomKit> held(kit);
    // Run by the pane for the room page it shows. Recording the returned composer in the kit is
    // what points the reply and mention actions at that page.
    in.installRoomComposer = [held, stickers = QPointer<StickerLibrary>(session->stickers.get())](RoomPage* room) {
        if (!held)
            return;
        RoomComposerInputs services;
        services.clipboard = held->clipboard;
        services.stickerLibrary = stickers;
        held->composer = installRoomComposer(room, std::move(services));
    };
    // Reads the registry when asked, so an outcome recorded after this fill is found too.
    in.directGroupOutcomeOf = [features](const QString& roomId) {
        return features->groups().registry().outcomeForRoom(roomId);
    };
}

// An unknown provider compares unequal to `Crm` and gives false. The provider and client are
// tested first, so the tabs are worked out just when both fit.
bool shellOffersWorkbench(std::optional<BusinessProviderCode> provider, const std::optional<Me>& me, bool hasClient)
{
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

    // Null until the holder has been shown for the first time.
    QWidget* content() const { return m_content; }

protected:
    // Show events come again whenever the shell returns to the page; the content is made on the
    // first one and reused. Should the content have been deleted meanwhile, the pointer reads null
    // and the next show makes it again.
    void showEvent(QShowEvent* event) override
    {
        if (!m_content) {
            m_content = m_make(this);
            layout()->addWidget(m_content);
            // Children made while the holder shows are not shown with it.
            m_content->show();
        }
        QWidget::showEvent(event);
    }

private:
    // Kept after use, since the content may have to be made a second time.
    std::function<QWidget*(QWidget* parent)> m_make;
    QPointer<QWidget> m_content;
};

/// Lets a lent holder go; later, as the page may be the one whose callback led here.
static void releaseLazyPage(QPointer<ShellLazyPage>& holder)
{
    // The pointer is cleared right away although the widget goes later, so a `fill` that follows
    // sees no holder and can make a new one.
    if (holder) {
        holder->hide();
        holder->deleteLater();
    }
    holder = nullptr;
}

// A shell that took the holder in as a child may have deleted it already. The pointer is then null
// and the delete does nothing.
ShellWorkbench::~ShellWorkbench() { delete m_holder.data(); }

QWidget* ShellWorkbench::holder() const { return m_holder.data(); }

// Null without a holder and also before the holder's first show.
SduiPage* ShellWorkbench::page() const { return m_holder ? qobject_cast<SduiPage*>(m_holder->content()) : nullptr; }

void ShellWorkbench::clear()
{
    releaseLazyPage(m_holder);
    // Reset with the holder, so the two change together and a kept client always belongs to a kept
    // page.
    m_client = nullptr;
}

// Lends the shell one holder per client. The holder returned for an unchanged client is the same
// widget, which keeps the loaded page and its state across the frequent refills.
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
    // Asked for under `Crm` alone, so other providers do not cause a client to be made.
    if (features && provider == BusinessProviderCode::Crm)
        client = features->workbench().ensureSduiClient();
    // Set ahead of the early returns, so the count is refreshed even when the page is kept or
    // withdrawn.
    in.workbenchPendingCount = features ? features->workbench().pendingTodoCount() : 0;
    if (!shellOffersWorkbench(provider, me, client != nullptr)) {
        clear();
        in.workbenchPage = nullptr;
        return;
    }
    if (m_holder && m_client == client.get()) {
        in.workbenchPage = m_holder.data();
        return;
    }
    clear();
    // Safe to form after the check above: a client exists only where there are features.
    HomeWorkbench* workbench = &features->workbench();
    SduiPage::Config config;
    config.client = client;
    config.pageId = QString::fromLatin1(SduiPageController::kHomePageId);
    config.staffPicker = workbench->staffPickerSource();
    config.embeddedHome = true;
    config.desktopLayout = true;
    config.bottomPadding = 24;
    // The workbench belongs to the page's features, so the callbacks test the page before they
    // touch the plain `workbench` pointer.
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
        // Returns false, without opening anything, when the page is gone or the view is no longer
        // mounted.
        if (!home || !view.isMounted())
            return false;
        QObject* context = view.element() ? view.element() : fallback->data();
        return workbench->openWorkbenchNative(context, route, std::move(onReturn));
    };
    auto* holder = new ShellLazyPage(u"desktop-workbench-page"_s,
        [config = std::move(config)](QWidget* parent) { return new SduiPage(config, parent); });
    *fallback = holder;
    m_holder = holder;
    m_client = client.get();
    // The holder has no parent yet. This object keeps a weak pointer to it and deletes it in the
    // end if nobody else has.
    in.workbenchPage = holder;
}

} // namespace pelican

namespace pelican {

// As with the workbench, a holder already deleted by its parent leaves a null pointer here.
ShellOrganization::~ShellOrganization() { delete m_holder.data(); }

QWidget* ShellOrganization::holder() const { return m_holder.data(); }

DesktopOrganizationPage* ShellOrganization::page() const
{
    return m_holder ? qobject_cast<DesktopOrganizationPage*>(m_holder->content()) : nullptr;
}

void ShellOrganization::clear()
{
    releaseLazyPage(m_holder);
    // An empty epoch equals no number, so the next `fill` cannot take a released page for a
    // current one.
    m_epoch.reset();
}

// The directory is offered just to a signed-in person who may start human chats; losing either
// withdraws the page. The holder is then kept per identity epoch.
void ShellOrganization::fill(DesktopAssistantShellInputs& in, HomePage& page)
{
    IdentityCoordinator* identity = page.identity();
    HomeFeatures* features = page.features();
    const std::optional<StoredAppSession> app = identity ? identity->appSession() : std::nullopt;
    if (!app || !features || !features->conversations().canStartHumanConversation()) {
        clear();
        in.organizationPage = nullptr;
        return;
    }
    // A new identity starts from a fresh page.
    const quint64 epoch = identity->identityEpoch();
    // With a holder made at epoch 4, a fill at epoch 4 returns it unchanged. At epoch 5 it is
    // released and replaced by one named "desktop-directory-5".
    if (m_holder && m_epoch == epoch) {
        in.organizationPage = m_holder.data();
        return;
    }
    clear();
    auto api = std::make_shared<VantorIdentityApi>(app->appSession, app->identityApiUrl);
    ConversationStarter* conversations = &features->conversations();
    const QPointer<HomePage> home(&page);
    // Serves both the department view and the person list. The person is taken by value and so
    // stays in the coroutine's frame while the chat starts; the page is checked before its
    // features are used.
    auto openPerson = [home, conversations](ImPersonOption person) -> Task<> {
        if (home)
            co_await conversations->startDirectChatWithPrincipal(person.principal, true);
    };
    DesktopOrganizationPage::Inputs org;
    org.searchDepartments = departmentSearchOf(api);
    org.resolveDepartmentSelection = selectionResolveOf(api);
    org.onOpenPerson = openPerson;
    QString own;
    if (const std::optional<Me>& me = identity->me())
        own = me->principal.sub;
    // While the own principal is unknown nobody is excluded, rather than putting an empty entry in
    // the list.
    if (!own.isEmpty())
        org.excludedPrincipals = { own };
    ImRuntimeSession* session = page.currentImSession();
    PersonPickerPageModel::BrowseRecent recent;
    ImSessionClients clients;
    // Without a session the recent-people source and the clients stay empty, and the picker inputs
    // are built from those.
    if (session) {
        clients = ImSessionClients::over(session->client);
        recent = features->people().makeBrowseRecentPeople(clients, session->store.get());
    }
    PersonPickerPageModel::Inputs list = humanConversationPickerInputs(std::move(recent), clients, true, api,
        PersonPickerMode::Direct, own, [people = &features->people(), api](QString query) {
            return people->searchImPeople(api, std::move(query));
        });
    list.openOrganizationPerson = openPerson;
    // The builder owns its inputs and passes them on unchanged, so it can make the list view more
    // than once.
    org.listViewBuilder = [list = std::move(list)](QWidget* parent) -> QWidget* {
        return new PersonPickerPage(list, parent);
    };
    // The inputs move into the factory here, and the directory page itself is built on the
    // holder's first show.
    auto* holder = new ShellLazyPage(u"desktop-directory-"_s + QString::number(epoch),
        [org = std::move(org)](QWidget* parent) { return new DesktopOrganizationPage(org, parent); });
    m_holder = holder;
    m_epoch = epoch;
    in.organizationPage = holder;
}

} // namespace pelican
