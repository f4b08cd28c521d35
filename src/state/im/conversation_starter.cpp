/*
 * Starts direct chats with staff, chats with agents, and direct or group chats composed in a
 * person picker. Each start first gets a room id through one of the session's clients and then
 * hands it to `openEnsuredImRoom`. The identity epoch, the session and a life token are taken
 * before the first wait and are compared again or passed on after it, because the user may have
 * changed identity or the starter may be gone by then. Groups go through one coordinator per
 * picker, which remembers the request id and the created room between attempts.
 */
#include "state/im/conversation_starter.h"

#include "auth/signin/vantor_identity_api.h"
#include "core/errors.h"
#include "core/text.h"
#include "net/im/im_agent_client.h"
#include "net/im/im_client.h"
#include "net/im/im_room_client.h"
#include "protocol/im/staff_direct_group_source.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/im_store.h"

#include <QRandomGenerator>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// "staff:" and a decimal number without a leading zero; ASCII digits only, any length.
bool isDirectChatStaffPrincipal(const QString& principal)
{
    static const QString prefix = u"staff:"_s;
    // The size test stands before `at`, which must not read past the end. "staff:" and "staff:07"
    // end here, while "staff:42" goes on to the digit loop.
    if (!principal.startsWith(prefix) || principal.size() == prefix.size() || principal.at(prefix.size()) == u'0')
        return false;
    for (qsizetype i = prefix.size(); i < principal.size(); ++i) {
        if (principal.at(i) < u'0' || principal.at(i) > u'9')
            return false;
    }
    return true;
}

// The client is taken by value, so the coroutine frame keeps it alive until the answer arrives. An
// empty id becomes an exception, so callers can open whatever is returned without testing it.
Task<QString> ensureDirectRoom(std::shared_ptr<ImRoomClient> rooms, QString principal)
{
    auto ensuring = rooms->directEnsure(std::move(principal));
    const ImDirectRoom room = co_await std::move(ensuring);
    const QString roomId = room.roomId;
    if (roomId.isEmpty())
        throw StateError(u"direct.ensure returned no room id"_s);
    co_return roomId;
}

Task<QString> ensureAgentRoom(std::shared_ptr<ImAgentClient> agents, QString agentId)
{
    auto ensuring = agents->agentDirectEnsure(std::move(agentId));
    const ImAgentDirectResult answer = co_await std::move(ensuring);
    const QString roomId = unicodeTrim(answer.room.roomId);
    if (roomId.isEmpty())
        throw StateError(u"agent.direct.ensure returned no room id"_s);
    co_return roomId;
}

} // namespace

QString mintGroupRequestId()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    // Four 32-bit words are 16 bytes, and each byte gives two digits. The order of the bytes
    // within a word does not matter, since the value is only an identifier.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

HumanGroupCreateCoordinator::HumanGroupCreateCoordinator(CreateGroup createGroup, std::function<QString()> mintRequestId)
    : m_createGroup(std::move(createGroup))
    , m_mint(std::move(mintRequestId))
{
}

Task<QString> HumanGroupCreateCoordinator::create(QStringList members, QString title)
{
    title = unicodeTrim(title);
    QStringList principals;
    for (const QString& member : members)
        principals.append(unicodeTrim(member));
    // Order and repeats do not make another payload: [b, a, b] becomes [a, b] and matches the list
    // kept from an earlier attempt. Sorting has to come first, because `std::unique` removes only
    // neighbouring repeats.
    std::sort(principals.begin(), principals.end());
    principals.erase(std::unique(principals.begin(), principals.end()), principals.end());

    const qsizetype runes = codePointCount(title);
    if (runes < 1 || runes > kMaxTitleRunes)
        throw ArgumentError(u"title"_s, u"must contain 1..80 runes"_s);
    const bool canonical = std::all_of(principals.begin(), principals.end(), isCanonicalStaffPrincipal);
    // Counted after repeats are removed, so 51 entries with one repeat pass. The empty list needs
    // its own test, because `all_of` is true for it.
    if (principals.isEmpty() || principals.size() > kMaxMembers || !canonical)
        throw ArgumentError(u"members"_s, u"must contain 1..50 canonical staff principals"_s);

    if (m_createdRoomId) {
        if (title == m_lastTitle && principals == m_lastMembers) {
            // A copy: co_return moves from what it names, which would empty the kept one.
            QString kept = *m_createdRoomId;
            co_return kept;
        }
        throw StateError(u"group already created for another payload"_s);
    }
    // A failed attempt leaves the title, members and id in place, so calling again with the same
    // payload skips this block and sends the same id. Changing either one before the retry mints a
    // new id.
    if (title != m_lastTitle || principals != m_lastMembers || !m_requestId) {
        m_lastTitle = title;
        m_lastMembers = principals;
        m_requestId = m_mint();
    }
    const QString requestId = *m_requestId;
    auto creating = m_createGroup(title, principals, requestId);
    const ImCreatedRoom created = co_await std::move(creating);
    const QString roomId = unicodeTrim(created.roomId);
    if (roomId.isEmpty())
        throw StateError(u"group.create returned no room id"_s);
    // Set only once a usable answer is there. After an exception or an empty id it stays unset,
    // and the next call sends a request again instead of answering from memory.
    m_createdRoomId = roomId;
    co_return roomId;
}

// Both callbacks are parameters by value and so live in this coroutine's frame. What they capture
// stays valid while the task they started is awaited.
Task<QString> startResolvedHumanConversation(std::function<Task<QString>(QString title, QStringList principals)> createGroup,
    std::function<Task<QString>(QString principal)> ensureDirect, QList<ImPersonOption> people, QString title)
{
    if (people.isEmpty() || people.size() > HumanGroupCreateCoordinator::kMaxMembers)
        throw ArgumentError(u"members"_s, u"must contain 1..50 people"_s);
    QStringList principals;
    for (const auto& person : people)
        principals.append(person.principal);
    // A direct chat has no title, so the title is dropped here unchecked. Only the group path
    // passes it on, and its rules are those of `createGroup`.
    if (principals.size() == 1)
        co_return co_await ensureDirect(principals.front());
    co_return co_await createGroup(std::move(title), std::move(principals));
}

PersonPickerPageModel::Inputs humanConversationPickerInputs(PersonPickerPageModel::BrowseRecent browseRecentPeople,
    ImSessionClients client, bool desktop, std::shared_ptr<VantorIdentityApi> identityApi, PersonPickerMode mode,
    QString ownPrincipal, PersonPickerPageModel::SearchPeople searchPeople)
{
    // One coordinator serves all attempts of this picker: the hook below shares it, so a second
    // press after a failure finds the kept request id. Another picker gets a coordinator of its
    // own and starts without one.
    auto coordinator = std::make_shared<HumanGroupCreateCoordinator>(
        [rooms = client.rooms](QString title, QStringList members, QString requestId) {
            return rooms->roomCreateHumanGroup(std::move(title), std::move(members), std::move(requestId));
        });
    PersonPickerPageModel::Inputs in;
    in.mode = mode;
    in.desktop = desktop;
    in.browseRecentPeople = std::move(browseRecentPeople);
    in.hiddenPrincipals = { ownPrincipal };
    in.searchPeople = std::move(searchPeople);
    in.loadSharedAgents = [agents = client.agents](QString query, std::optional<QString> cursor, int limit) {
        return agents->agentList(std::move(query), std::move(cursor), limit);
    };
    in.openAgentChat = [agents = client.agents](ImAgent agent) { return ensureAgentRoom(agents, agent.agentId); };
    in.openDirectChat = [rooms = client.rooms](ImPersonOption person) {
        return ensureDirectRoom(rooms, person.principal);
    };
    in.createConversation = [coordinator, rooms = client.rooms](QString title, QList<ImPersonOption> people) {
        // The first callback holds the coordinator and is itself held by the started coroutine.
        // The group request can therefore finish even if the picker drops its hooks meanwhile.
        return startResolvedHumanConversation(
            [coordinator](QString t, QStringList principals) { return coordinator->create(std::move(principals), std::move(t)); },
            [rooms](QString principal) { return ensureDirectRoom(rooms, std::move(principal)); }, std::move(people),
            std::move(title));
    };
    // Both department hooks are set together or not at all. Without an identity API they keep
    // their defaults.
    if (identityApi) {
        in.searchDepartments = [identityApi](DirectoryDepartmentSearchRequest request) {
            return identityApi->departmentSearch(std::move(request));
        };
        in.resolveDepartmentSelection = [identityApi](DirectorySelectionRequest request) {
            return identityApi->selectionResolve(std::move(request));
        };
    }
    return in;
}

ConversationStarter::ConversationStarter(
    ImSessionAccess& home, ImRoomOpening& rooms, ImPeopleLookup& people, ConversationStarterInputs host)
    : m_home(home)
    , m_rooms(rooms)
    , m_people(people)
    , m_host(std::move(host))
{
}

ConversationStarter::~ConversationStarter() = default;

bool ConversationStarter::canStartHumanConversation() const
{
    // Tests neither the store nor the picker hook, which `composeHumanConversation` requires as
    // well.
    const auto session = m_home.imSession();
    return m_home.appSession() && session && session->planPrincipal;
}

Task<> ConversationStarter::startDirectChatWithPrincipal(QString principal, bool showDesktopMessages)
{
    if (m_directInFlight)
        co_return;
    principal = unicodeTrim(principal);
    const auto session = m_home.imSession();
    if (!session || !session->store || !session->planPrincipal)
        co_return;
    // The principal is trimmed above, so surrounding spaces cannot hide that it is the user's own.
    if (principal == *session->planPrincipal || !isDirectChatStaffPrincipal(principal))
        co_return;
    const quint64 epoch = m_home.identityEpoch();
    const QPointer<DesktopImWorkspaceController> workspace = session->workspace;
    const LifeToken life = m_life.token();
    // Nothing suspends between the test at the top and this line, so on the UI thread a second
    // call cannot slip in between them.
    m_directInFlight = true;
    try {
        const QString roomId = co_await ensureDirectRoom(session->clients.rooms, principal);
        bool opened = false;
        // The starter may have been destroyed during the wait. Locals live in the coroutine frame,
        // but members may be touched only after `life` has been asked.
        if (life) {
            auto opening = m_rooms.openEnsuredImRoom(session->clients.core, workspace, epoch, roomId, session->store);
            opened = co_await std::move(opening);
        }
        // Opening suspends too, so everything is checked once more: the shell switches only if the
        // same identity and the same workspace are still in place.
        if (life && opened && showDesktopMessages && workspace && m_home.mounted() && m_home.identityEpoch() == epoch) {
            const auto now = m_home.imSession();
            if (now && now->workspace == workspace && m_host.showDesktopMessages)
                m_host.showDesktopMessages();
        }
    } catch (const std::exception&) {
        // The notice is meant for the user who started the chat. Once the identity or the core
        // client has changed, the failure stays silent.
        if (life && m_home.mounted() && m_home.identityEpoch() == epoch) {
            const auto now = m_home.imSession();
            if (now && now->clients.core == session->clients.core)
                m_home.showNotice(u"打开单聊失败，请重试"_s, ImSessionAccess::kNoticeMs);
        }
    }
    if (life)
        m_directInFlight = false;
}

// Works in two stages: the room is ensured now, and the caller opens it later through
// `prepared.open`. Both stages ask `isCurrent`, since any time may pass between them.
Task<PreparedAgentDirectChat> ConversationStarter::prepareAgentDirectChat(QString agentId)
{
    agentId = unicodeTrim(agentId);
    const auto session = m_home.imSession();
    if (agentId.isEmpty() || !session || !session->store)
        throw StateError(u"agent direct is unavailable"_s);
    const quint64 epoch = m_home.identityEpoch();
    const LifeToken life = m_life.token();
    const ImSession captured = *session;
    // The workspace must be the very one captured, both none included.
    auto isCurrent = [this, life, epoch, captured, workspace = captured.workspace.data()] {
        // `life` comes first because everything after it goes through `this`.
        if (!life || !m_home.isCurrentAt(epoch, captured))
            return false;
        // The captured workspace is only an address to compare and is not dereferenced.
        return m_home.imSession()->workspace.data() == workspace;
    };
    const QString roomId = co_await ensureAgentRoom(captured.clients.agents, agentId);
    if (!isCurrent())
        throw StateError(u"identity changed while preparing agent direct"_s);
    PreparedAgentDirectChat prepared;
    prepared.roomId = roomId;
    // This lambda is itself a coroutine, and its captures live in the lambda object, not in the
    // coroutine frame. The `PreparedAgentDirectChat` must be kept while the task from `open` runs.
    prepared.open = [this, isCurrent, captured, epoch, roomId]() -> Task<bool> {
        if (!isCurrent())
            co_return false;
        co_return co_await m_rooms.openEnsuredImRoom(captured.clients.core, captured.workspace, epoch, roomId, captured.store);
    };
    co_return prepared;
}

Task<> ConversationStarter::composeHumanConversation(PersonPickerMode mode)
{
    const auto appSession = m_home.appSession();
    const auto session = m_home.imSession();
    if (!appSession || !session || !session->store || !session->planPrincipal || !m_host.showPersonPicker)
        co_return;
    const quint64 epoch = m_home.identityEpoch();
    const LifeToken life = m_life.token();
    const ImSession captured = *session;
    auto identityApi = std::make_shared<VantorIdentityApi>(appSession->appSession, appSession->identityApiUrl);
    auto inputs = humanConversationPickerInputs(m_people.makeBrowseRecentPeople(captured.clients, captured.store),
        captured.clients, !captured.workspace.isNull(), identityApi, mode, *captured.planPrincipal,
        [this, life, identityApi](QString query) -> Task<QList<ImPersonOption>> {
            // The picker holds this hook and may still search after the starter is gone; it then
            // finds nobody.
            if (!life)
                co_return {};
            co_return co_await m_people.searchImPeople(identityApi, std::move(query));
        });
    const std::optional<QString> roomId = co_await m_host.showPersonPicker(std::move(inputs));
    // A dismissed picker and a changed identity end the same way, without a notice. In the second
    // case the room id is known but is not opened.
    if (!roomId || !life || !m_home.isCurrentAt(epoch, captured))
        co_return;
    co_await m_rooms.openEnsuredImRoom(captured.clients.core, captured.workspace, epoch, *roomId, captured.store);
}

} // namespace pelican
