/*
 * Connects one Session to the desktop room pages by building the bundles of services and callbacks
 * they run on, and forwards conversation commands to the session. The constructor makes the
 * timeline services once and roomPageInputs shares them with each page, while the other inputs are
 * built afresh on each call. installRoomComposer then equips a page with its composer and
 * remembers it in m_composer. Message actions look that member up when they run, so they reach the
 * composer installed last. Many callbacks can outlive what they act on and so check a life token
 * or a QPointer first.
 */
#include "ui/desktop/desktop_session_adapter.h"

#include "assembly/home_features.h"
#include "assembly/session.h"
#include "auth/signin/vantor_identity_api.h"
#include "core/errors.h"
#include "core/spawn.h"
#include "net/im/im_agent_client.h"
#include "net/im/im_message_client.h"
#include "net/im/im_room_client.h"
#include "platform/desktop_clipboard_paste_bridge.h"
#include "state/room/room_voice_messages.h"
#include "state/sticker/builtin_sticker.h"
#include "state/voice/composer_voice.h"
#include "ui/desktop/room_paste_binding.h"
#include "ui/kit/navigation/post_frame.h"
#include "ui/room/info/room_member_profile_card.h"
#include "ui/room/message/room_report_card.h"
#include "ui/room/page/room_composer_host.h"
#include "ui/room/page/room_info_panel_factory.h"
#include "ui/room/page/room_message_actions.h"
#include "ui/room/page/room_page.h"
#include "ui/room/page/room_timeline_openers.h"

using namespace Qt::StringLiterals;

namespace pelican {

// The closure holds its own shared_ptr, which keeps the API object alive for as long as a picker
// keeps the closure.
PersonPickerDirectoryController::SearchDepartments departmentSearchOf(std::shared_ptr<VantorIdentityApi> api)
{
    return [api](DirectoryDepartmentSearchRequest request) { return api->departmentSearch(std::move(request)); };
}

PersonPickerDirectoryController::ResolveSelection selectionResolveOf(std::shared_ptr<VantorIdentityApi> api)
{
    return [api](DirectorySelectionRequest request) { return api->selectionResolve(std::move(request)); };
}

namespace {

/// The direct peer's card; it offers nothing to act on from its own chat.
Task<> showPeerProfile(QWidget* context, RoomMemberProfileInputs card)
{
    auto shown = showRoomMemberProfile(context, std::move(card));
    // Waits until the card's task ends and drops any value it yields.
    co_await std::move(shown);
}

} // namespace

// Repacks the session's prepared chat in the room's own type. The room id is carried over, and the
// open callback, which returns a task, becomes one that starts the task and returns at once, so
// its caller cannot wait for the opening to finish.
Task<RoomAgentDirectPrepared> roomAgentDirectOf(Task<PreparedAgentDirectChat> preparing)
{
    PreparedAgentDirectChat prepared = co_await std::move(preparing);
    co_return RoomAgentDirectPrepared { prepared.roomId, [open = std::move(prepared.open)] { spawn(open()); } };
}

// Repeated calls for one session give the same adapter. The search covers direct children only,
// which relies on the base class making the session the parent; the caller gets a reference and
// must not delete it.
DesktopSessionAdapter& DesktopSessionAdapter::of(Session& session)
{
    if (auto* made = session.findChild<DesktopSessionAdapter*>(QString(), Qt::FindDirectChildrenOnly))
        return *made;
    return *new DesktopSessionAdapter(session);
}

DesktopSessionAdapter::DesktopSessionAdapter(Session& session)
    : DesktopImSession(&session)
    , m_session(session)
{
    setObjectName(u"desktop-session-adapter"_s);
    const ImSessionClients& clients = session.clients();
    // Guards the lambdas below that capture the session by plain reference: they test the token
    // before touching it, since the shared bundle may outlive the session.
    const LifeToken life = session.token();
    auto services = std::make_shared<RoomTimelineOpenerInputs>();
    services->loadBundleDetail = [rooms = clients.rooms](qint64 messageId) { return rooms->bundleDetail(messageId); };
    services->fileActions = session.fileActions();
    services->loadAgents = [agents = clients.agents](QString query, std::optional<QString> cursor, int limit) {
        return agents->agentList(std::move(query), std::move(cursor), limit);
    };
    // Decided once, at construction. Without the permission the callback stays empty, which is how
    // the timeline can tell that direct chats are not offered.
    if (session.canStartConversations()) {
        services->startDirectChat = [&session, life](const QString& principal) {
            if (life)
                spawn(session.openDirectChat(principal));
        };
    }
    // A lambda coroutine's captures live in the closure, not in the coroutine frame. Both are read
    // before the co_await, and only the local task is used after it; keep that order when adding
    // steps.
    services->prepareAgentDirectChat = [&session, life](QString agentId) -> Task<RoomAgentDirectPrepared> {
        if (!life)
            throw StateError(u"agent direct is unavailable"_s);
        auto preparing = roomAgentDirectOf(session.prepareAgentDirectChat(std::move(agentId)));
        co_return co_await std::move(preparing);
    };
    services->voice = session.voice();
    m_timeline = std::move(services);
}

DesktopSessionAdapter::~DesktopSessionAdapter() = default;

RoomComposerHost* DesktopSessionAdapter::composer() const { return m_composer.data(); }

// From here to directGroupOutcomeOf the methods pass straight through to the session, so the rules
// and checks for these commands belong there.
bool DesktopSessionAdapter::canStartConversations() const { return m_session.canStartConversations(); }

void DesktopSessionAdapter::composeDirectChat() { m_session.composeDirectChat(); }

void DesktopSessionAdapter::composeGroupChat() { m_session.composeGroupChat(); }

Task<> DesktopSessionAdapter::openDirectChat(QString principal) { return m_session.openDirectChat(std::move(principal)); }

bool DesktopSessionAdapter::canSearchPeople() const { return m_session.canSearchPeople(); }

Task<QList<ImPersonOption>> DesktopSessionAdapter::searchPeople(QString query)
{
    return m_session.searchPeople(std::move(query));
}

void DesktopSessionAdapter::setConversationPinned(const ConversationRow& row, bool pinned)
{
    m_session.setConversationPinned(row, pinned);
}

void DesktopSessionAdapter::setConversationMuted(const ConversationRow& row, bool muted)
{
    m_session.setConversationMuted(row, muted);
}

void DesktopSessionAdapter::hideConversation(const ConversationRow& row) { m_session.hideConversation(row); }

DirectGroupOutcomePtr DesktopSessionAdapter::directGroupOutcomeOf(const QString& roomId) const
{
    return m_session.directGroupOutcomeOf(roomId);
}

// Gathers the session's services, installs the composer, then attaches what needs it: paste
// handling, the voice file queue and the initial focus. The page must already exist, as its
// recorder is read here.
void DesktopSessionAdapter::installRoomComposer(RoomPage* page)
{
    RoomComposerInputs services;
    services.clipboard = m_session.clipboard();
    services.stickerLibrary = m_session.stickers();
    services.pickers = m_session.pickers();
    services.screenCapturer = m_session.screenCapturer();
    services.heightStore = m_session.composerHeight();
    // The composer records over the page's own recorder and sends into the page.
    if (VoiceMessageController* recorder = page->voiceController()) {
        services.voiceMessages = new VoiceMessageControllerVoice(recorder, recorder);
        // The page may close before a recording is delivered. The recording then goes to
        // discardRecording instead of a page that no longer exists.
        services.onVoiceMessageRecorded = [held = QPointer<RoomPage>(page)](const VoiceMessageRecording& recording) {
            if (held)
                held->queueVoiceRecording(recording);
            else
                RoomVoiceMessages::discardRecording(recording);
        };
    }
    services.loadAsset = loadBuiltinStickerAsset;
    RoomComposerHost* composer = pelican::installRoomComposer(page, std::move(services));
    // Replaces the composer of an earlier page, so from here on the message actions built by this
    // adapter act on this one.
    m_composer = composer;
    // A bridge set on the adapter takes precedence over the shared one made for the session's
    // channels.
    new RoomPasteBinding(page, composer,
        m_pasteBridge ? m_pasteBridge : &MethodChannelDesktopClipboardPasteBridge::shared(m_session.channels()));
    const QPointer<RoomComposerHost> held(composer);
    // The session is given this callback and may call it after the room has closed; the weak
    // pointer then makes it do nothing.
    m_session.setVoiceFileQueue([held](LocalFile file) {
        if (held)
            held->queueFileWithFeedback(std::move(file));
    });
    // A room just opened takes what the user types next.
    addPostFrameCallback(page, [held] {
        // Tested when the callback runs, not when it is queued: by then the composer may be
        // deleted or hidden, and a hidden one must not take the focus.
        if (held && held->isVisible())
            held->focusInput();
    });
}

// These inputs are made before the page's composer is installed, so the callbacks capture the
// adapter weakly and find the composer at each call. Without one, commands do nothing and queries
// answer "no".
RoomMessageActionInputs DesktopSessionAdapter::messageActions()
{
    RoomMessageActionInputs actions;
    actions.forwardApi = m_session.clients().messages;
    actions.forwardTargets = [session = QPointer<Session>(&m_session)] {
        // With the session gone there is simply nothing to forward to.
        return session ? session->forwardTargets() : QList<RoomForwardTarget> {};
    };
    actions.largeTextReader = m_session.largeTextReader();
    actions.stickers = m_session.stickers();
    actions.clipboard = m_session.clipboard();
    const QPointer<DesktopSessionAdapter> held(this);
    actions.startReply = [held](const RoomChatRow& row) {
        if (held && held->m_composer)
            held->m_composer->startReply(row);
    };
    actions.canReplyTo = [held](const RoomChatRow& row) {
        return held && held->m_composer && held->m_composer->canReplyTo(row);
    };
    actions.clearReplyDraft = [held] {
        if (held && held->m_composer)
            held->m_composer->cancelReply();
    };
    actions.hideMentionPanel = [held] {
        if (held && held->m_composer)
            held->m_composer->hideMentionPanel();
    };
    actions.senderQuickMentionOf = [held](const RoomChatRow& row) -> std::optional<ImMention> {
        if (!held || !held->m_composer)
            return std::nullopt;
        return held->m_composer->senderQuickMentionOf(row);
    };
    actions.quickMentionSender = [held](const RoomChatRow& row) {
        if (held && held->m_composer)
            held->m_composer->quickMentionSender(row);
    };
    // Without a voice service the three transcript callbacks stay empty. With one, the QPointer
    // covers the service being destroyed later, when both queries answer false.
    if (m_session.voice()) {
        QPointer<RoomVoiceMessages> voice(m_session.voice());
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

// Translates the session's page inputs into those of the info panel. A callback the host lacks is
// left empty here too, rather than wrapped, because a wrapper would look available and then call
// an empty function.
RoomInfoPageInputs DesktopSessionAdapter::roomInfoServices(const MobileRoomPageSharedInputs& host) const
{
    RoomInfoPageInputs in;
    in.store = m_session.store();
    in.browseRecentPeople = host.browseRecentPeople;
    // Searching people, searching departments and resolving a selection all need the identity API,
    // so they are set together or not at all.
    if (const std::shared_ptr<VantorIdentityApi> api = host.identityApi) {
        in.searchPeople = [&people = m_session.people(), api](QString query) {
            return people.searchImPeople(api, std::move(query));
        };
        in.searchDepartments = departmentSearchOf(api);
        in.resolveDirectorySelection = selectionResolveOf(api);
    }
    in.loadAgents = [agents = m_session.clients().agents](QString query, std::optional<QString> cursor, int limit) {
        return agents->agentList(std::move(query), std::move(cursor), limit);
    };
    in.agentChoiceGateway = host.agentChoiceGateway;
    if (host.startDirectChat) {
        // The host's callback returns a task while the panel's returns nothing, so spawn runs it
        // detached. The group callbacks below do the same.
        in.startDirectChat = [start = host.startDirectChat](QString principal) { spawn(start(std::move(principal))); };
    }
    if (host.startGroupFromDirect) {
        in.startGroupFromDirect = [start = host.startGroupFromDirect](StaffDirectGroupSource source) {
            spawn(start(std::move(source)));
        };
    }
    if (host.prepareAgentDirectChat) {
        in.prepareAgentDirectChat = [prepare = host.prepareAgentDirectChat](QString agentId) {
            return roomAgentDirectOf(prepare(std::move(agentId)));
        };
    }
    if (host.retryDirectGroupAgent) {
        in.retryDirectGroupAgent = [retry = host.retryDirectGroupAgent](DirectGroupCreationOutcome outcome) {
            // The panel hands over a plain outcome; makeDirectGroupOutcome turns it into the form
            // the host's callback takes.
            spawn(retry(makeDirectGroupOutcome(std::move(outcome))));
        };
    }
    return in;
}

RoomPageInputs DesktopSessionAdapter::roomPageInputs()
{
    // Read once, so the page and its info panel are built from the same set of host inputs.
    const MobileRoomPageSharedInputs host = m_session.roomPageHost();
    RoomPageInputs params;
    params.nameOf = host.nameOf;
    // Assigned only when present, so that a missing loader leaves the default of RoomPageInputs in
    // place.
    if (host.loadStaffProfile)
        params.loadStaffProfile = host.loadStaffProfile;
    params.staffId = host.staffId;
    params.clearDirectGroupOutcome = host.clearDirectGroupOutcome;
    params.fileCache = m_session.fileCache();
    params.timelineServices = m_timeline;
    params.messageActions = messageActions();
    params.voiceRecorder = m_session.voiceRecorder();
    params.infoPanel = roomInfoPanelFactory(roomInfoServices(host));
    // The reports workspace lives in the assistant column: the shell puts its own card over this.
    params.reportCardBuilder = roomReportDegradedCardBuilder;
    // Checked for each page built: when the session cannot open such links, the page gets no
    // callback.
    if (m_session.canOpenWorkbenchLinks()) {
        params.openWorkbenchLink = [session = QPointer<Session>(&m_session)](QWidget* context, const QString& link) {
            if (session)
                session->openWorkbenchLink(context, link);
        };
    }
    // The card is filled from the request alone, so it can be shown even after the session is
    // gone; only the people search is then left out.
    params.showMemberProfile = [session = QPointer<Session>(&m_session)](QWidget* context, RoomPeerProfileRequest request) {
        RoomMemberProfileInputs card;
        card.principal = request.principal;
        card.displayName = request.displayName;
        card.avatarUrl = request.avatarUrl;
        card.signature = request.signature;
        card.roleLabel = request.roleLabel;
        card.isDesktop = true;
        // A preview needs a picture, so it is offered only when the request carried an avatar
        // address.
        card.canPreviewAvatar = card.avatarUrl.has_value();
        if (session && session->canSearchPeople()) {
            card.searchPeople = [session](QString query) {
                // Checked again because the search runs later, while the card is open. noPeople is
                // static and so can answer without a live session.
                return session ? session->searchPeople(std::move(query)) : Session::noPeople();
            };
        }
        return showPeerProfile(context, std::move(card));
    };
    return params;
}

} // namespace pelican
