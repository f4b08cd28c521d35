/*
 * Turns a staff direct chat into a group chat, opens the new room and, if an agent was picked, has
 * it added. The picker's create callback records an outcome in the registry; startGroupFromDirect
 * then passes it to openCreatedDirectGroup and provisionDirectGroupAgent, and
 * retryDirectGroupAgent repeats a failed or unconfirmed agent add. Since the room exists on the
 * server before the other steps are done, the outcome lets a later start from the same chat
 * continue with it. Work that spans awaits takes the session, identity epoch and life token at the
 * start and checks them again before going on.
 */
#include "state/room/group_from_direct_coordinator.h"

#include "auth/credentials/beacon_hub_credential_store.h"
#include "auth/signin/vantor_identity_api.h"
#include "auth/tokens/hub_ticket.h"
#include "auth/tokens/service_token_cache.h"
#include "core/http_client.h"
#include "core/spawn.h"
#include "net/beacon/room_agent_choice_gateway.h"
#include "net/im/im_agent_client.h"
#include "net/im/im_client.h"
#include "net/im/im_room_client.h"
#include "protocol/im/im_member.h"
#include "state/im/conversation_starter.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/im_directory_store.h"
#include "state/im/im_store.h"
#include "state/room/room_chat_controller.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kSourceChanged = u"当前会话已变化，请返回会话列表"_s;
const QString kNotListed = u"群聊已创建，列表暂未显示"_s;

// Returns a copy, so the summary stays valid when a later store refresh changes the list.
std::optional<ImRoomSummary> listedRoom(const ImStore& store, const QString& roomId)
{
    for (const auto& room : store.rooms()) {
        if (room.roomId == roomId)
            return room;
    }
    return std::nullopt;
}

bool isRetryable(DirectGroupAgentAddState state)
{
    return state == DirectGroupAgentAddState::Failed || state == DirectGroupAgentAddState::Unknown;
}

} // namespace

Task<DirectGroupOutcomePtr> continueHumanGroupCreateWhenCurrent(std::function<DirectGroupOutcomePtr(QString roomId)> onCreated,
    HumanGroupCreateCoordinator& coordinator, std::function<bool()> isCurrent, QStringList members, QString title)
{
    // The coordinator is held by reference, so the caller must keep it alive until this task ends.
    const QString roomId = co_await coordinator.create(std::move(members), std::move(title));
    // The room already exists here. When the session has moved on, onCreated is skipped, so no
    // outcome is recorded for the wrong session, and the special exception tells the caller that
    // creation itself succeeded.
    if (!isCurrent())
        throw HumanGroupPostCreateFenceException();
    co_return onCreated(roomId);
}

GroupFromDirectCoordinator::GroupFromDirectCoordinator(ImSessionAccess& home, ImRoomOpening& rooms, ImPeopleLookup& people, GroupFromDirectInputs host)
    : m_home(home)
    , m_rooms(rooms)
    , m_people(people)
    , m_host(std::move(host))
{
}

GroupFromDirectCoordinator::~GroupFromDirectCoordinator() = default;

RoomChatController* GroupFromDirectCoordinator::controllerShowing(const QString& roomId) const
{
    // The desktop workspace is asked first and decides alone when its selected room matches, even
    // if its controller is of another type and the cast gives null. Otherwise the pushed room page
    // is tried.
    if (const auto session = m_home.imSession(); session && session->workspace) {
        const auto& selected = session->workspace->selectedRoom();
        if (selected && selected->roomId == roomId)
            return dynamic_cast<RoomChatController*>(session->workspace->roomController());
    }
    auto* pushed = dynamic_cast<RoomChatController*>(m_rooms.pushedRoomController());
    return pushed && pushed->roomId() == roomId ? pushed : nullptr;
}

std::optional<StaffDirectGroupSource> GroupFromDirectCoordinator::currentStaffDirectSource(
    const StaffDirectGroupSource& source, const ImStore* store) const
{
    if (!store)
        return std::nullopt;
    const auto summary = listedRoom(*store, source.roomId);
    if (!summary)
        return std::nullopt;
    RoomChatController* controller = controllerShowing(source.roomId);
    if (!controller)
        return std::nullopt;
    ImDirectoryStore* names = m_home.imNames();
    const auto nameOf = [names](const QString& principal, const QString& fallback) {
        // The directory name wins; the fallback is used when there is no directory or it does not
        // know the principal.
        const auto name = names ? names->nameOf(principal) : std::nullopt;
        return name.value_or(fallback);
    };
    auto fresh = activeStaffDirectGroupSource(
        controller->activeMembers(), controller->myPrincipal().value_or(QString()), nameOf, *summary);
    // The source is rebuilt from the live member list and compared with the given one, so a chat
    // whose members or user changed since the action was offered yields none. On a match the fresh
    // data is returned, not the argument.
    if (fresh && fresh->sameAuthorityAs(source))
        return fresh;
    return std::nullopt;
}

void GroupFromDirectCoordinator::changed(const std::function<void()>& change)
{
    // The change comes before the rebuild, so the host redraws from the new registry state.
    change();
    if (m_host.rebuild)
        m_host.rebuild();
}

void GroupFromDirectCoordinator::rememberDirectGroupOutcome(DirectGroupOutcomePtr outcome)
{
    if (m_home.mounted())
        changed([&] { m_registry.remember(std::move(outcome)); });
}

bool GroupFromDirectCoordinator::replaceDirectGroupOutcome(const DirectGroupOutcomePtr& old, DirectGroupOutcomePtr next)
{
    if (!m_home.mounted())
        return false;
    bool replaced = false;
    // The lambda runs before changed() returns, so the captured local is set by the time it is
    // read.
    changed([&] { replaced = m_registry.replaceIfCurrent(old, std::move(next)); });
    return replaced;
}

bool GroupFromDirectCoordinator::clearDirectGroupOutcomeIfCurrent(const DirectGroupOutcomePtr& outcome)
{
    if (!m_home.mounted() || !outcome)
        return false;
    bool removed = false;
    changed([&] {
        // Compares the pointers, not the contents: if another outcome object has taken the room's
        // place meanwhile, it stays and the result is false.
        if (m_registry.outcomeForRoom(outcome->roomId) == outcome)
            removed = m_registry.removeRoom(outcome->roomId);
    });
    return removed;
}

void GroupFromDirectCoordinator::clearDirectGroupOutcome(const QString& roomId)
{
    // The lookup spares the host a rebuild when there is nothing to remove.
    if (m_home.mounted() && m_registry.containsRoom(roomId))
        changed([&] { m_registry.removeRoom(roomId); });
}

void GroupFromDirectCoordinator::clearAll()
{
    // Works without a mounted home and triggers no rebuild, unlike the other registry changes
    // here.
    m_registry.clear();
}

Task<> GroupFromDirectCoordinator::startGroupFromDirect(StaffDirectGroupSource source)
{
    const auto appSession = m_home.appSession();
    const auto im = m_home.imSession();
    if (!appSession || !im || !im->store || !im->planPrincipal || !currentStaffDirectSource(source, im->store)) {
        m_home.showNotice(kSourceChanged, ImSessionAccess::kNoticeMs);
        co_return;
    }
    // A copy, because the home may switch to another session during the awaits below; isCurrentAt
    // compares against this one.
    const ImSession session = *im;
    const quint64 epoch = m_home.identityEpoch();
    const LifeToken life = m_life.token();
    const bool withWorkspace = !session.workspace.isNull();
    // The life token is tested first: once it has ended, m_home must not be reached through this.
    auto sessionCurrent = [this, life, epoch, session] { return life && m_home.isCurrentAt(epoch, session); };
    auto operationCurrent = [this, sessionCurrent, session, source] {
        return sessionCurrent() && currentStaffDirectSource(source, session.store).has_value();
    };

    // A group made earlier from this chat is opened instead of offering the picker again, which
    // would create a second group.
    if (DirectGroupOutcomePtr pending = m_registry.pendingForSource(source.roomId)) {
        if (!withWorkspace && m_rooms.roomRouteShown()) {
            // The pushed direct chat gives way to the group; its controller goes with it.
            co_await m_rooms.popRoomRoute();
            // Checks the session only. With the direct chat's page popped, its controller is no
            // longer found, so operationCurrent would be false here.
            if (!sessionCurrent())
                co_return;
        }
        co_await openCreatedDirectGroup(session, epoch, pending);
        co_return;
    }
    if (!m_host.showFromDirectPicker)
        co_return;

    struct Operation {
        std::optional<QString> agentRequestId;
        std::optional<ImAgent> agent;
        DirectGroupOutcomePtr outcome;
    };
    // Shared between the create callback and the code after the picker, which reads the outcome
    // and the agent from it.
    auto op = std::make_shared<Operation>();
    auto identityApi = std::make_shared<VantorIdentityApi>(appSession->appSession, appSession->identityApiUrl);
    // One coordinator serves all create attempts of this picker. It captures the rooms client by
    // value, so it does not depend on this object.
    auto coordinator = std::make_shared<HumanGroupCreateCoordinator>(
        [rooms = session.clients.rooms](QString title, QStringList members, QString requestId) {
            return rooms->roomCreateHumanGroup(std::move(title), std::move(members), std::move(requestId));
        });

    PersonPickerPageModel::Inputs in;
    in.mode = PersonPickerMode::FromDirect;
    in.desktop = withWorkspace;
    in.browseRecentPeople = m_people.makeBrowseRecentPeople(session.clients, session.store);
    in.searchPeople = [this, life, identityApi](QString query) -> Task<QList<ImPersonOption>> {
        if (!life)
            co_return {};
        co_return co_await m_people.searchImPeople(identityApi, std::move(query));
    };
    in.loadSharedAgents = [agents = session.clients.agents](QString query, std::optional<QString> cursor, int limit) {
        return agents->agentList(std::move(query), std::move(cursor), limit);
    };
    in.searchDepartments = [identityApi](DirectoryDepartmentSearchRequest request) {
        return identityApi->departmentSearch(std::move(request));
    };
    in.resolveDepartmentSelection = [identityApi](DirectorySelectionRequest request) {
        return identityApi->selectionResolve(std::move(request));
    };
    // The captures of a coroutine lambda live in the closure, not in the coroutine frame, so the
    // picker must keep these inputs until a running create has ended.
    in.createFromDirectGroup = [this, life, op, coordinator, operationCurrent, source](
                                   QString title, QList<ImPersonOption> people, std::optional<ImAgent> agent) -> Task<QString> {
        // Checked before anything is sent, so a chat that changed while the picker was open
        // creates no group.
        if (!operationCurrent())
            throw FromDirectSourceChangedException(kSourceChanged);
        // The chat partner is put in first, then the picked people: a partner and two picks give
        // three members. The user is not added here.
        QStringList members { source.peerPrincipal };
        for (const auto& person : people)
            members.append(person.principal);
        auto onCreated = [this, op, source, agent](QString roomId) {
            op->agent = agent;
            DirectGroupCreationOutcome outcome;
            outcome.sourceRoomId = source.roomId;
            outcome.roomId = roomId;
            if (agent) {
                // The id is minted once per picker run, so a second pass through this callback
                // keeps it. It is stored in the outcome too, which lets a later retry repeat the
                // same add request.
                if (!op->agentRequestId)
                    op->agentRequestId = mintGroupRequestId();
                outcome.agentId = agent->agentId;
                outcome.agentName = agent->displayName;
                outcome.requestId = op->agentRequestId;
            }
            op->outcome = makeDirectGroupOutcome(std::move(outcome));
            rememberDirectGroupOutcome(op->outcome);
            return op->outcome;
        };
        std::function<DirectGroupOutcomePtr(QString)> created = onCreated;
        std::function<bool()> current = operationCurrent;
        try {
            auto creating = continueHumanGroupCreateWhenCurrent(created, *coordinator, current, members, title);
            const DirectGroupOutcomePtr outcome = co_await std::move(creating);
            co_return outcome->roomId;
        } catch (const HumanGroupPostCreateFenceException&) {
            // The text differs from the one for a changed source because the room does exist by
            // now, while the picker still has just one exception type to handle.
            throw FromDirectSourceChangedException(u"群聊已创建，当前会话或登录状态已变化，请返回会话列表"_s);
        }
    };
    const ImPersonOption peer { source.peerPrincipal, source.peerName, QString(), source.peerAvatarUrl };
    const auto roomId = co_await m_host.showFromDirectPicker(*session.planPrincipal, peer, std::move(in));
    // Without a room id or an outcome the picker ended with no group, so there is nothing to open.
    if (!roomId || !op->outcome || !sessionCurrent())
        co_return;
    co_await openCreatedDirectGroup(session, epoch, op->outcome);
    // Tested again because opening the room awaits, and the session may have changed during that
    // time.
    if (op->agent && sessionCurrent()) {
        std::function<bool()> current = sessionCurrent;
        auto provisioning = provisionDirectGroupAgent(session, current, op->agentRequestId, op->outcome->roomId, *op->agent);
        co_await std::move(provisioning);
    }
}

Task<> GroupFromDirectCoordinator::openCreatedDirectGroup(ImSession session, quint64 epoch, DirectGroupOutcomePtr outcome)
{
    const LifeToken life = m_life.token();
    auto current = [this, life, epoch, session] { return life && m_home.isCurrentAt(epoch, session); };
    if (!current())
        co_return;
    std::optional<ImRoomSummary> summary;
    // A new room can be missing from the list at first. The first look uses the list as it is and
    // only later looks refresh it, so n looks cost at most n - 1 refreshes.
    for (int look = 0; look < kListLooks && !summary; ++look) {
        if (look > 0) {
            co_await session.store->refresh();
            if (!current())
                co_return;
        }
        summary = listedRoom(*session.store, outcome->roomId);
    }
    if (!summary) {
        // The "not listed" text goes in only when no agent is pending; otherwise the outcome is
        // copied without it. The copy is what the retry button opens later.
        auto copy = makeDirectGroupOutcome(
            outcome->hasPendingAgent() ? outcome->copyWith() : outcome->copyWith(std::nullopt, kNotListed));
        rememberDirectGroupOutcome(copy);
        m_home.showPersistentNotice(kNotListed, u"重试"_s, [this, life, session, epoch, copy] {
            // The button may be pressed long after this task has ended, so the life token guards
            // the call, and the new run checks session and epoch itself.
            if (life)
                spawn(openCreatedDirectGroup(session, epoch, copy));
        });
        co_return;
    }
    auto visible = makeDirectGroupOutcome(outcome->afterRoomBecomesVisible());
    bool replaced = false;
    // The registry's version is preferred for the same agent operation, since its state may have
    // moved on from the one passed in. If the registry holds nothing matching, replaced stays
    // false and no agent notice appears below.
    if (const auto held = m_registry.outcomeForRoom(outcome->roomId); held && held->sameAgentOperationAs(*outcome)) {
        visible = makeDirectGroupOutcome(held->afterRoomBecomesVisible());
        replaced = replaceDirectGroupOutcome(held, visible);
    }
    const auto now = m_home.imSession();
    // The room is selected in place only if the workspace from the start is still the one in use;
    // otherwise it opens as a page, after a page already shown is popped.
    if (session.workspace && now && now->workspace == session.workspace) {
        co_await session.workspace->selectRoom(*summary);
    } else {
        if (m_rooms.roomRouteShown())
            co_await m_rooms.popRoomRoute();
        if (!life || !m_home.mounted())
            co_return;
        m_rooms.openRoom(session.store, *summary);
    }
    if (!life)
        co_return;
    // Marked only after the room was opened; a run that stops earlier, for example because the
    // room is not listed, does not get here.
    changed([&] { m_registry.markSourceOpened(*visible); });
    if (!m_home.mounted() || !replaced || !visible->hasPendingAgent())
        co_return;
    // A failed add shows the outcome's own text, or the general one if it has none. Any other
    // pending state is reported as still being confirmed.
    if (visible->agentState == DirectGroupAgentAddState::Failed)
        m_home.showNotice(visible->notice.value_or(u"群聊已创建，Agent 添加失败"_s), ImSessionAccess::kNoticeMs);
    else
        m_home.showNotice(u"群聊已创建，正在确认 Agent 是否已加入"_s, ImSessionAccess::kNoticeMs);
}

Task<> GroupFromDirectCoordinator::provisionDirectGroupAgent(ImSession session, std::function<bool()> isCurrent,
    std::optional<QString> requestId, QString roomId, ImAgent agent)
{
    if (!isCurrent())
        co_return;
    const LifeToken life = m_life.token();
    // A QPointer, because the controller can be destroyed during the awaits below; it then turns
    // null and the check after the member load ends the task.
    QPointer<RoomChatController> controller = controllerShowing(roomId);
    auto gateway = currentRoomAgentChoiceSource();
    auto agents = session.clients.agents;
    // Without the gateway, the room's controller or the host's hook, the agent is added directly
    // and no progress is shown. A failure is swallowed and the registry is left untouched, so the
    // recorded outcome keeps its state.
    if (!gateway || !controller || !m_host.provisionAgent) {
        if (requestId) {
            try {
                co_await agents->agentRoomAdd(roomId, agent.agentId, *requestId);
            } catch (const std::exception&) {
            }
        }
        co_return;
    }
    // A failed member load does not stop the add; provisioning goes on with whatever the
    // controller holds.
    if (!controller->membersLoaded()) {
        try {
            co_await controller->refreshMembers();
        } catch (const std::exception&) {
        }
    }
    if (!life || !isCurrent() || !m_home.mounted() || !controller)
        co_return;
    std::function<Task<>()> add = [agents, isCurrent, requestId, roomId, agentId = agent.agentId]() -> Task<> {
        // The session is checked when the host calls this, not when it is built. Without a request
        // id nothing is sent.
        if (requestId && isCurrent())
            co_await agents->agentRoomAdd(roomId, agentId, *requestId);
    };
    AgentPageLoader list = [agents](QString query, std::optional<QString> cursor, int limit) {
        return agents->agentList(std::move(query), std::move(cursor), limit);
    };
    // The raw pointer is taken right after the check, with no await in between, so it still names
    // a living controller when it is handed over.
    RoomChatController* const shown = controller.data();
    auto provisioning
        = m_host.provisionAgent(shown, std::move(add), std::move(list), gateway, std::move(agent));
    co_await std::move(provisioning);
}

Task<> GroupFromDirectCoordinator::retryDirectGroupAgent(DirectGroupOutcomePtr outcome)
{
    const auto im = m_home.imSession();
    // Both ids are required because the retry repeats the original add request. An outcome without
    // an agent, or in a state other than Failed or Unknown, is ignored.
    if (!outcome || !im || !im->store || !outcome->agentId || !outcome->requestId || !isRetryable(outcome->agentState))
        co_return;
    const ImSession session = *im;
    const quint64 epoch = m_home.identityEpoch();
    const LifeToken life = m_life.token();
    QPointer<RoomChatController> controller = controllerShowing(outcome->roomId);
    const auto held = m_registry.outcomeForRoom(outcome->roomId);
    // The given outcome may come from an older screen, so the registry's entry must also be
    // retryable and belong to the same operation. If the entry has already left the Failed and
    // Unknown states, nothing is sent.
    if (!controller || !held || !isRetryable(held->agentState) || !held->sameAgentOperationAs(*outcome))
        co_return;
    // Members are matched by principal, which for an agent is the prefix plus its id: "42" gives
    // "agent:42".
    const QString agentPrincipal = u"agent:"_s + *outcome->agentId;
    auto retryCurrent = [this, life, epoch, session, controller, roomId = outcome->roomId] {
        // The same controller must still show the room; a new one opened for it also ends the
        // retry.
        return life && controller && m_home.isCurrentAt(epoch, session) && controllerShowing(roomId) == controller.data();
    };
    DirectGroupAgentRetryOps ops;
    ops.addAgent = [agents = session.clients.agents, roomId = outcome->roomId, agentId = *outcome->agentId,
                       requestId = *outcome->requestId]() -> Task<> {
        co_await agents->agentRoomAdd(roomId, agentId, requestId);
    };
    ops.agentIsActiveMember = [controller, agentPrincipal] {
        // The controller may be gone by the time the retry asks, and then the agent counts as not
        // found.
        if (!controller)
            return false;
        const auto members = controller->activeMembers();
        return std::any_of(members.begin(), members.end(), [&](const ImMember& m) { return m.principal == agentPrincipal; });
    };
    ops.membersLoaded = [controller] { return controller && controller->membersLoaded(); };
    ops.refreshRoster = [controller]() -> Task<> {
        if (controller)
            co_await controller->refreshMembers();
    };
    ops.replaceIfCurrent = [this](const DirectGroupOutcomePtr& old, DirectGroupOutcomePtr next) {
        return replaceDirectGroupOutcome(old, std::move(next));
    };
    ops.clearIfCurrent = [this](const DirectGroupOutcomePtr& o) { return clearDirectGroupOutcomeIfCurrent(o); };
    // The ids are compared with the outcome given at the start, but the object with the registry's
    // present one. The retry can thus follow the replacements it makes itself, while an outcome
    // put there by something else ends it.
    ops.isCurrent = [this, retryCurrent, given = outcome](const DirectGroupOutcomePtr& o) {
        return retryCurrent() && o && o->sourceRoomId == given->sourceRoomId && o->roomId == given->roomId
            && o->agentId == given->agentId && o->requestId == given->requestId && m_registry.outcomeForRoom(o->roomId) == o;
    };
    // Starts from the registry's object, not the argument, since the pointer comparison above
    // would fail for an equal copy.
    const auto result = co_await retryPendingDirectGroupAgent(held, std::move(ops));
    if (result == DirectGroupAgentRetryResult::Added && retryCurrent())
        m_home.showNotice(u"Agent 已加入群聊"_s, ImSessionAccess::kNoticeMs);
}

std::shared_ptr<RoomAgentChoiceGateway> GroupFromDirectCoordinator::currentRoomAgentChoiceSource()
{
    const auto tokens = m_home.serviceTokens();
    const auto me = m_home.me();
    const std::optional<qint64> staffId = me ? me->principal.staffId : std::nullopt;
    // Without tokens or a staff id the cached gateway is dropped too, so it cannot outlive the
    // identity it was made for.
    if (!tokens || !staffId) {
        m_gateway.reset();
        m_gatewayEpoch.reset();
        return nullptr;
    }
    const quint64 epoch = m_home.identityEpoch();
    // Reused as long as the identity epoch stays the same; a new epoch builds a new gateway.
    if (m_gateway && m_gatewayEpoch == epoch)
        return m_gateway;
    const QString staff = QString::number(*staffId);
    // Tries the stored credentials first, then bootstrapped ones, and uses the build's default
    // address when both give nothing or there is no store.
    auto hubUrl = [credentials = m_host.beaconCredentials, staff]() -> Task<std::optional<QString>> {
        if (credentials) {
            if (auto stored = co_await credentials->load(staff))
                co_return stored->hubUrl;
            if (auto made = co_await credentials->loadOrBootstrap(staff))
                co_return made->hubUrl;
        }
        co_return BeaconHubCredentialStore::defaultHubUrlOfBuild();
    };
    // Guards the tickets: the epoch and the staff id must both still match, so a gateway held
    // across a sign-in change is recognised as outdated.
    auto stillSame = [this, life = m_life.token(), epoch, staffId] {
        if (!life || m_home.identityEpoch() != epoch)
            return false;
        const auto now = m_home.me();
        return now && now->principal.staffId == staffId;
    };
    // The identity may hand over a fresh token cache within one epoch: each ticket comes from
    // the cache of the moment, never from one held since the gateway was made.
    auto tickets = [this, life = m_life.token(), stillSame](bool forceRefresh) -> Task<std::optional<BeaconHubTicket>> {
        auto cache = life ? m_home.serviceTokens() : nullptr;
        return beaconHubTicketProvider(stillSame, std::move(cache))(forceRefresh);
    };
    // Set together with the gateway, as the reuse test above relies on the two belonging together.
    m_gatewayEpoch = epoch;
    m_gateway = std::make_shared<RoomAgentChoiceGateway>(std::move(hubUrl), std::move(tickets),
        [] { return std::make_shared<HttpClient>(); }, RoomAgentChoiceGateway::kDefaultTimeoutMs);
    return m_gateway;
}

} // namespace pelican
