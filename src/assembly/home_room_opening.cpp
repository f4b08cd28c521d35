/*
 * Builds the controllers and page inputs for IM rooms and runs their life from opening to close on
 * the home page. `roomChatSetup` binds a controller to the session's clients and store, and
 * `openRoom` then points the viewing fence at the room and hands the route its build and pop
 * callbacks. `closePushed` undoes those steps when the route is popped. Work that suspends
 * rechecks the life token, the identity epoch or the session before it touches the page again,
 * because any of them can change during a wait. List changes and un-hiding turn a failure into a
 * notice instead of passing the exception on.
 */
#include "assembly/home_room_opening.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "log/log.h"
#include "net/im/im_agent_client.h"
#include "net/im/im_announcement_client.h"
#include "net/im/im_client.h"
#include "net/im/im_external_person_client.h"
#include "net/im/im_governance_client.h"
#include "net/im/im_live_room_channel.h"
#include "net/im/im_message_client.h"
#include "net/im/im_reaction_client.h"
#include "net/im/im_room_client.h"
#include "net/im/im_room_membership_client.h"
#include "protocol/im/im_message.h"
#include "state/im/conversation_rows.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/im_directory_store.h"
#include "state/im/im_room_read_coordinator.h"
#include "state/im/im_store.h"
#include "state/im/json_local_message_deletion_store.h"
#include "state/im/viewing_fence.h"
#include "state/room/room_chat_controller.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kActionFailed = u"操作失败，请重试"_s;

} // namespace

MobileRoomPageAssembly::MobileRoomPageAssembly(ImSessionClients client, QPointer<ImStore> store, ImRoomSummary summary)
    : m_client(std::move(client))
    , m_store(std::move(store))
    , m_summary(std::move(summary))
{
}

// The assembly stays unchanged, so a route may build its page more than once from it. The
// callbacks capture the store pointer and client handles by value, not `this`, and so can outlive
// the assembly.
MobileRoomPageInputs MobileRoomPageAssembly::build(RoomChatController* controller, MobileRoomPageSharedInputs host) const
{
    // The base part of the aggregate comes first, then the required `controller`; the remaining
    // fields start from their defaults and are filled below.
    MobileRoomPageInputs in { std::move(host), controller };
    in.title = m_summary.title;
    // Any kind other than Direct counts as a group. A group room with scene "chat" sets both
    // flags; a direct room clears both, whatever its scene says.
    in.isGroup = m_summary.roomTypeKind() != RoomTypeKind::Direct;
    in.isGroupChatScene = in.isGroup && m_summary.scene == u"chat";
    in.summary = m_summary;
    in.store = m_store;
    in.client = m_client;
    in.hideRoom = [store = m_store, roomId = m_summary.roomId] {
        if (store)
            store->hideRoomLocally(roomId);
    };
    in.loadAgents = [agents = m_client.agents](std::optional<QString> cursor, int limit, QString query) {
        return agents->agentList(std::move(query), std::move(cursor), limit);
    };
    in.markVoiceListened = [messages = m_client.messages](qint64 messageId) -> Task<> {
        if (!co_await messages->markVoiceListened(messageId))
            throw StateError(u"voice listen was not confirmed"_s);
    };
    in.loadVoiceTranscript = [messages = m_client.messages](qint64 messageId) {
        return messages->voiceTranscript(messageId);
    };
    in.refreshStore = [store = m_store]() -> Task<> {
        if (store)
            co_await store->refresh();
    };
    return in;
}

// `ops` is taken by value so that the callbacks and their captures live in this coroutine's frame
// across each suspension. Currency is asked again after every wait, since the identity may have
// moved while the task slept.
Task<bool> openEnsuredConversation(EnsuredConversationOps ops, QString roomId)
{
    if (!ops.isCurrent())
        co_return false;
    // Un-hiding comes before the refresh, so the list read below is fetched with the room already
    // restored. With `openEnsuredImRoom`'s callbacks a failed restore only shows a notice, and the
    // flow goes on to the refresh.
    if (ops.isRoomHidden(roomId)) {
        co_await ops.restoreVisibility(roomId);
        if (!ops.isCurrent())
            co_return false;
    }
    co_await ops.refresh();
    if (!ops.isCurrent())
        co_return false;
    for (const ImRoomSummary& summary : ops.rooms()) {
        if (summary.roomId != roomId)
            continue;
        // Promotion runs before the open and calls out of this function, hence the further
        // currency check before a page or workspace is touched.
        ops.promoteInRecent(roomId);
        if (!ops.isCurrent())
            co_return false;
        co_return co_await ops.open(summary);
    }
    // Reached only when the refreshed list holds no row with this id. Nothing suspends between the
    // last currency check and this call, so the callback may use the page directly.
    ops.notVisible();
    co_return false;
}

HomeRoomOpener::HomeRoomOpener(ImSessionAccess& home, HomeRoomInputs host)
    : m_home(home)
    , m_host(std::move(host))
{
}

HomeRoomOpener::~HomeRoomOpener()
{
    // The tokens go dead before anything else, so a route callback or a resumed task that checks
    // its token stops instead of using the destroyed opener. Disconnecting ahead of `dispose`
    // keeps the home page's listener from hearing of the teardown.
    m_life.kill();
    if (m_pushed) {
        QObject::disconnect(m_pushed.get(), nullptr, nullptr, nullptr);
        m_pushed->dispose();
    }
}

ImRoomControllerFactory HomeRoomOpener::factoryFor(ImSessionClients client, QPointer<ImStore> store)
{
    // The returned factory may be kept longer than the opener or the store. It checks both on each
    // call and throws `StateError` rather than build a controller on a dead session.
    return [this, life = m_life.token(), client = std::move(client), store](const ImRoomSummary& room)
               -> std::shared_ptr<ImRoomControllerPort> {
        if (!life || !store)
            throw StateError(u"the IM session ended"_s);
        return createRoomController(client, *store, room);
    };
}

// Defined here because the conversion to the port base class needs the complete
// `RoomChatController` type, which the header only forward-declares.
ImRoomControllerPort* HomeRoomOpener::pushedRoomController() const
{
    return m_pushed.get();
}

std::shared_ptr<RoomChatController> HomeRoomOpener::createRoomController(
    const ImSessionClients& client, ImStore& store, const ImRoomSummary& summary)
{
    return std::make_shared<RoomChatController>(roomChatSetup(client, store, summary));
}


RoomChatSetup HomeRoomOpener::roomChatSetup(const ImSessionClients& client, ImStore& store, const ImRoomSummary& summary)
{
    const std::optional<ImSession> session = m_home.imSession();
    const bool v2 = store.listMode() == ImRoomListMode::V2;
    const bool groupChat = summary.roomType == u"group" && summary.scene == u"chat";
    const QString roomId = summary.roomId;
    const QPointer<ImStore> storePtr(&store);

    // The guarded callbacks stop once the session that made the controller ended or its store
    // was replaced.
    const auto isCurrent = [&home = m_home, life = m_life.token(), session, storePtr] {
        return life && session && storePtr && session->store == storePtr && home.isCurrentSession(*session);
    };

    RoomChatSetup s;
    s.roomId = roomId;
    s.title = summary.title;
    s.titleSeq = summary.lastSeq;
    s.initialLastSeq = summary.lastSeq;
    if (v2)
        s.summary = store.summaryV2Of(roomId);
    // Without a session the controller gets no own principal, no local deletions and no failed
    // sends. Deletions also need a cache namespace, because their store is keyed by namespace,
    // room and server address.
    if (session) {
        s.myPrincipal = session->planPrincipal;
        if (session->cacheNamespace)
            s.localDeletions = std::make_shared<JsonLocalMessageDeletionStore>(
                *session->cacheNamespace, roomId, client.core->baseUrl());
        s.failedSends = session->failedSends;
    }
    s.api = client.rooms;
    s.agentApi = client.agents;
    s.agentProfileApi = client.agents;
    s.announcementApi = client.announcements;
    s.reactionApi = client.reactions;
    s.recallApi = client.messages;
    s.externalPersonApi = client.externalPeople;
    s.enterpriseApi = client.externalPeople;
    if (v2)
        s.roomStateApi = client.membership;
    // Governance needs both the V2 list and a group room whose scene is "chat"; a V2 direct room
    // gets the membership API but not this one.
    if (v2 && groupChat)
        s.governanceClient = client.governance;
    s.openRoom = [core = client.core](QString room, qint64 resume, std::function<void(const ImMessage&)> onMessage,
                     std::function<void(ImErrorKind)> onFatal) {
        return ImLiveRoomChannel::open(core, std::move(room), resume, std::move(onMessage), std::move(onFatal));
    };
    s.applyRoomTitle = [storePtr](QString room, QString title, qint64 seq) {
        if (storePtr)
            storePtr->applyAuthoritativeRoomTitle(room, title, seq);
    };
    if (v2) {
        s.hideRoomLocally = [storePtr](QString room) {
            if (storePtr)
                storePtr->hideRoomLocally(room);
        };
    }
    // A message from the user's own principal also moves the read cursor to it: an own message
    // with sequence 42 marks the room read up to 42. A sequence of 0 is applied to the store but
    // marks nothing.
    s.onLiveMessage = [isCurrent, storePtr, roomId, principal = session ? session->planPrincipal : std::nullopt](
                          const ImMessage& message) {
        if (!isCurrent())
            return;
        storePtr->applyLiveMessage(roomId, message);
        if (principal && message.senderPrincipal == *principal && message.roomSeq > 0)
            spawn(storePtr->markRead(roomId, message.roomSeq));
    };
    // The pair is read cursor first, unread count second; a destroyed store gives 0 for both.
    s.readSnapshot = [storePtr, roomId]() -> std::pair<qint64, qint64> {
        if (!storePtr)
            return { 0, 0 };
        return { storePtr->readCursorOf(roomId), storePtr->unreadOf(roomId) };
    };
    s.markRead = [storePtr, roomId](qint64 seq) {
        if (storePtr)
            spawn(storePtr->markRead(roomId, seq));
    };
    if (v2) {
        s.enqueueVisibleRead = [isCurrent, &home = m_home](QString room, qint64 seq) {
            if (!isCurrent())
                return;
            // The session is fetched again at call time, so the read goes to the coordinator the
            // session holds now; without one the mark is dropped.
            if (const auto now = home.imSession(); now && now->reads)
                spawn(now->reads->enqueueVisible(std::move(room), seq));
        };
        s.flushReadMarks = [isCurrent, &home = m_home] {
            if (!isCurrent())
                return;
            if (const auto now = home.imSession(); now && now->reads)
                spawn(now->reads->flush());
        };
    }
    s.restoreRoomVisibility = [this, life = m_life.token(), storePtr, roomId] {
        if (life)
            spawn(restoreRoomVisibilityWithFeedback(storePtr, roomId));
    };
    // An ended or left room empties its roster: the names it carried must outlive it, or its
    // history names the senders by staff number.
    s.onRoster = [isCurrent, &home = m_home](const std::vector<ImMember>& members) {
        const std::optional<ImSession> now = home.imSession();
        if (!isCurrent() || !now || !now->names)
            return;
        ImDirectoryStore::Entries entries;
        for (const ImMember& m : members) {
            // Agents and blank names are left out, so a nameless snapshot does not overwrite a
            // name remembered earlier. If nothing remains, no write is started.
            if (m.roleKind() != RoleKind::Agent && !m.displayNameSnapshot.trimmed().isEmpty())
                entries.append({ m.principal, m.displayNameSnapshot });
        }
        if (!entries.isEmpty())
            spawn(now->names->remember(std::move(entries)));
    };
    return s;
}

Task<> HomeRoomOpener::restoreRoomVisibilityWithFeedback(QPointer<ImStore> store, QString roomId)
{
    if (!store)
        co_return;
    // Taken before the wait because the opener may be destroyed during it. In the handler the
    // token is checked ahead of `m_home`, which is reached through `this`.
    const LifeToken life = m_life.token();
    try {
        co_await store->restoreRoomVisibility(roomId);
    } catch (const std::exception&) {
        if (life && m_home.mounted())
            m_home.showNotice(kActionFailed, ImSessionAccess::kNoticeMs);
    }
}

void HomeRoomOpener::openRoom(ImStore* store, const ImRoomSummary& summary)
{
    const std::optional<ImSession> session = m_home.imSession();
    if (!session || !store)
        return;
    // Without a screen for pushed room pages the open is refused: a controller nobody shows
    // would point the viewing fence at the room and mark what nobody saw as read.
    if (!m_host.pushRoomPage) {
        Log::w(u"im.room"_s, u"room page open refused: no room page host"_s);
        return;
    }
    // At most one pushed controller is held. The earlier one is cut off from its listeners before
    // it is disposed, so the home page is not notified by a controller on its way out.
    if (m_pushed) {
        QObject::disconnect(m_pushed.get(), nullptr, nullptr, nullptr);
        m_pushed->dispose();
        m_pushed.reset();
    }
    auto controller = createRoomController(session->clients, *store, summary);
    m_pushed = controller;
    if (m_host.onPushedRoomChanged)
        QObject::connect(controller.get(), &ChangeNotifier::changed, controller.get(), m_host.onPushedRoomChanged);
    if (m_host.fence) {
        m_host.fence->setImActive(true);
        m_host.fence->setDisplayedRoom(summary.roomId);
    }
    if (m_host.setHomeContentVisibility)
        m_host.setHomeContentVisibility(0.0);
    m_routeShown = true;
    // Shared because the build callback can be copied and called later, when the route builds,
    // long after this function has returned.
    auto assembly = std::make_shared<MobileRoomPageAssembly>(session->clients, QPointer<ImStore>(store), summary);
    // `build` carries only a raw controller pointer. Ownership lies with `m_pushed` and with
    // `popped`, so the route must not build after both have let go. If the opener has died, the
    // page gets bare shared inputs.
    auto build = [this, life = m_life.token(), assembly, raw = controller.get()] {
        MobileRoomPageSharedInputs host;
        if (life && m_host.roomPageHost)
            host = m_host.roomPageHost(*assembly);
        return assembly->build(raw, std::move(host));
    };
    // The flag sits on the heap because `std::function` copies its target: every copy sees the
    // same `done`, and a second pop report does nothing.
    auto popped = [this, life = m_life.token(), controller, done = std::make_shared<bool>(false)] {
        if (*done || !life)
            return;
        *done = true;
        closePushed(controller);
    };
    if (m_host.pushRoomPage)
        m_host.pushRoomPage(std::move(build), std::move(popped));
}

void HomeRoomOpener::closePushed(std::shared_ptr<RoomChatController> controller)
{
    // Both values are sampled before the fence is cleared below, since afterwards it no longer
    // displays this room and the closing read mark would be lost.
    const bool viewing = m_host.fence && m_host.fence->isViewingRoom(controller->roomId());
    const qint64 maxSeq = controller->maxSeq();
    QObject::disconnect(controller.get(), &ChangeNotifier::changed, nullptr, nullptr);
    // The fence and route flag are reset only if this controller is still the pushed one; a late
    // pop of a replaced page must not clear the state of its successor.
    if (m_pushed == controller) {
        m_pushed.reset();
        m_routeShown = false;
        if (m_host.fence) {
            m_host.fence->setDisplayedRoom(std::nullopt);
            m_host.fence->setImActive(false);
        }
    }
    // The closing mark covers what was on view: with a highest sequence of 57 the room is read up
    // to 57, while 0 means there is nothing to mark. It has to precede `dispose`, as it goes
    // through the controller.
    if (viewing && maxSeq > 0)
        controller->markRead(maxSeq);
    if (m_host.setHomeContentVisibility)
        m_host.setHomeContentVisibility(1.0);
    controller->dispose();
}

Task<bool> HomeRoomOpener::openEnsuredImRoom(std::shared_ptr<ImClient> core,
    QPointer<DesktopImWorkspaceController> workspace, quint64 epoch, QString roomId, QPointer<ImStore> store)
{
    // Remembered up front because a null `QPointer` later could mean either that no workspace was
    // passed or that the one passed was destroyed. The first opens a pushed page, the second ends
    // the flow with false.
    const bool withWorkspace = !workspace.isNull();
    const LifeToken life = m_life.token();
    // Current means the same epoch, IM client and store as at the call, plus the same workspace
    // when one was given. Signing in again as the same user with a new client therefore also ends
    // the flow.
    auto isCurrent = [this, life, core, workspace, withWorkspace, epoch, store] {
        if (!life || !m_home.mounted() || m_home.identityEpoch() != epoch || !store)
            return false;
        const auto now = m_home.imSession();
        if (!now || now->clients.core != core || now->store != store)
            return false;
        return !withWorkspace || (workspace && now->workspace == workspace);
    };
    EnsuredConversationOps ops;
    ops.isCurrent = isCurrent;
    ops.isRoomHidden = [store](const QString& id) { return store && store->isRoomEffectivelyHidden(id); };
    ops.restoreVisibility = [this, store](QString id) { return restoreRoomVisibilityWithFeedback(store, std::move(id)); };
    ops.refresh = [store]() -> Task<> {
        if (store)
            co_await store->refresh();
    };
    ops.rooms = [store] { return store ? store->rooms() : QList<ImRoomSummary> {}; };
    ops.promoteInRecent = [store](const QString& id) {
        if (store)
            store->promoteRoomInRecent(id);
    };
    ops.open = [this, life, workspace, withWorkspace, store](ImRoomSummary summary) -> Task<bool> {
        if (withWorkspace) {
            if (!workspace)
                co_return false;
            co_await workspace->selectRoom(std::move(summary));
            co_return true;
        }
        // The shown route is popped and awaited first, so its close steps do not run against the
        // new room's page. The conditions are checked again after that wait, since `openRoom`
        // itself reports no refusal.
        co_await popRoomRoute();
        if (!life || !m_home.mounted() || !store || !m_host.pushRoomPage)
            co_return false;
        openRoom(store, summary);
        co_return true;
    };
    ops.notVisible = [this] { m_home.showNotice(u"会话已创建，列表刷新后即可进入"_s, ImSessionAccess::kNoticeMs); };
    co_return co_await openEnsuredConversation(std::move(ops), std::move(roomId));
}

Task<> HomeRoomOpener::popRoomRoute()
{
    if (m_routeShown && m_host.popRoomRoute)
        co_await m_host.popRoomRoute();
}

QList<RoomForwardTarget> HomeRoomOpener::forwardTargetsFromStore(const ImStore* store) const
{
    const auto session = m_home.imSession();
    if (!store || !session || session->store != store)
        return {};
    QList<RoomForwardTarget> targets;
    // Each row finds its room by id in the store's index: a walk over every room per row took
    // seconds with thousands of rooms.
    const QList<ConversationRow> rows = imConversationRows(*store);
    for (const ConversationRow& row : rows) {
        // Row ids carry an "im:" prefix: "im:r7" looks up room "r7". Rows with another prefix, or
        // whose room has left the store, are skipped.
        const ImRoomSummary* room = row->id.startsWith(u"im:"_s) ? store->rowOf(row->id.mid(3)) : nullptr;
        if (!room)
            continue;
        targets.append(RoomForwardTarget { room->roomId, row->title, row->preview, row->isGroup,
            row->memberAvatarNames, row->directPeerAvatarUrl, row->avatarTiles });
    }
    return targets;
}

Task<> HomeRoomOpener::applyRowChange(
    QPointer<ImStore> store, QString rowId, std::function<Task<>(ImStore& store, QString roomId)> change)
{
    if (!store)
        co_return;
    // The row is resolved to a room before the change starts; an unknown row ends quietly, with no
    // notice.
    const auto summary = resolveImRow(*store, rowId);
    if (!summary)
        co_return;
    const LifeToken life = m_life.token();
    try {
        // The call itself is inside the `try`, so a change that throws before returning its task
        // is reported like one that fails while awaited.
        auto changing = change(*store, summary->roomId);
        co_await std::move(changing);
    } catch (const std::exception&) {
        // The store has rolled its optimistic change back already.
        if (life && m_home.mounted())
            m_home.showNotice(kActionFailed, ImSessionAccess::kNoticeMs);
    }
}

Task<> HomeRoomOpener::applyRoomHidden(QPointer<ImStore> store, QString rowId)
{
    return applyRowChange(std::move(store), std::move(rowId),
        [](ImStore& s, QString roomId) { return s.setRoomHidden(std::move(roomId), true); });
}

// Both optionals reach the store exactly as given, so one call can carry a mute change, a pin
// change or both.
Task<> HomeRoomOpener::applyRoomSetting(
    QPointer<ImStore> store, QString rowId, std::optional<bool> muted, std::optional<bool> pinned)
{
    return applyRowChange(std::move(store), std::move(rowId),
        [muted, pinned](ImStore& s, QString roomId) { return s.setRoomSetting(std::move(roomId), muted, pinned); });
}

} // namespace pelican
