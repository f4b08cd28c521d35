/*
 * Constructs the home page features over one session access and assembles the set of hooks a
 * pushed room page receives. Features are made so that each finds the ones it refers to already
 * built, and are destroyed in reverse. The hooks combine values read when the page is assembled
 * with callbacks into the features. Those that reach a feature test a shared life token first,
 * because a room page may call them after the features are gone.
 */
#include "assembly/home_features.h"

#include "auth/signin/vantor_identity_api.h"
#include "core/errors.h"
#include "state/im/im_directory_store.h"
#include "state/im/im_store.h"

namespace pelican {

HomeFeatures::HomeFeatures(ImSessionAccess& home, HomeFeatureInputs hosts)
    : m_home(home)
{
    m_people = std::make_unique<PeopleSources>(home);
    // Filled in before the room inputs are moved into the opener, and only if the caller supplied
    // no host of its own. After teardown it returns empty inputs.
    if (!hosts.rooms.roomPageHost) {
        hosts.rooms.roomPageHost = [this, life = m_life.token()](const MobileRoomPageAssembly& assembly) {
            return life ? mobileRoomPageHost(assembly) : MobileRoomPageSharedInputs {};
        };
    }
    m_rooms = std::make_unique<HomeRoomOpener>(home, std::move(hosts.rooms));
    m_conversations = std::make_unique<ConversationStarter>(home, *m_rooms, *m_people, std::move(hosts.conversations));
    m_groups = std::make_unique<GroupFromDirectCoordinator>(home, *m_rooms, *m_people, std::move(hosts.groups));
    m_workbench = std::make_unique<HomeWorkbench>(home, *m_people, std::move(hosts.workbench));
    m_push = std::make_unique<HomePushWiring>(home, std::move(hosts.push));
}

HomeFeatures::~HomeFeatures()
{
    // Ending the token first turns the callbacks into no-ops before any feature they point to is
    // destroyed. The resets then run from the last feature made to the first, since later ones
    // hold references to earlier ones.
    m_life.kill();
    m_push.reset();
    m_workbench.reset();
    m_groups.reset();
    m_conversations.reset();
    m_rooms.reset();
    m_people.reset();
}

MobileRoomPageSharedInputs HomeFeatures::mobileRoomPageHost(const MobileRoomPageAssembly& assembly)
{
    MobileRoomPageSharedInputs host;
    const auto me = m_home.me();
    host.staffId = me ? me->principal.staffId : std::nullopt;
    if (const auto session = m_home.appSession()) {
        auto api = std::make_shared<VantorIdentityApi>(session->appSession, session->identityApiUrl);
        host.identityApi = api;
        // The shared API object is kept alive by the closure, while the people pointer is raw and
        // valid only while the token lives.
        host.loadStaffProfile = [people = m_people.get(), life = m_life.token(), api](QString principal)
            -> Task<std::vector<ImPersonOption>> {
            if (!life)
                co_return {};
            const QList<ImPersonOption> found = co_await people->searchImPeople(api, std::move(principal));
            co_return std::vector<ImPersonOption>(found.begin(), found.end());
        };
    }
    if (ImDirectoryStore* names = m_home.imNames()) {
        // The captured store is used only while it is still the home page's current one; after a
        // switch the name is simply unknown, and the old pointer is not followed.
        host.nameOf = [&home = m_home, names](const QString& principal) -> std::optional<QString> {
            return home.imNames() == names ? names->nameOf(principal) : std::nullopt;
        };
    }
    host.browseRecentPeople = m_people->makeBrowseRecentPeople(assembly.client(), assembly.store());
    const LifeToken life = m_life.token();
    // Decided once, when the page is assembled: without the ability to start human conversations
    // both hooks stay empty.
    if (m_conversations->canStartHumanConversation()) {
        host.startGroupFromDirect = [this, life](StaffDirectGroupSource source) -> Task<> {
            if (life)
                co_await m_groups->startGroupFromDirect(std::move(source));
        };
        host.startDirectChat = [this, life](QString principal) -> Task<> {
            if (life)
                co_await m_conversations->startDirectChatWithPrincipal(std::move(principal));
        };
    }
    host.directGroupOutcome = m_groups->registry().outcomeForRoom(assembly.summary().roomId);
    host.agentChoiceGateway = m_groups->currentRoomAgentChoiceSource();
    const auto session = m_home.imSession();
    // Agent chats are prepared through the current IM session, so the hook is offered only if the
    // page was built on that same core client and store.
    if (session && session->clients.core == assembly.client().core && session->store == assembly.store()) {
        host.prepareAgentDirectChat = [this, life](QString agentId) -> Task<PreparedAgentDirectChat> {
            // The other hooks can quietly do nothing or return an empty value; this one must
            // deliver a prepared chat, so it throws once the features are gone.
            if (!life)
                throw StateError(QStringLiteral("agent direct is unavailable"));
            co_return co_await m_conversations->prepareAgentDirectChat(std::move(agentId));
        };
    }
    // Captures the page's own store, so targets come from the session the page was opened with.
    host.forwardTargets = [this, life, store = assembly.store()] {
        return life ? m_rooms->forwardTargetsFromStore(store) : QList<RoomForwardTarget> {};
    };
    host.retryDirectGroupAgent = [this, life](DirectGroupOutcomePtr outcome) -> Task<> {
        if (life)
            co_await m_groups->retryDirectGroupAgent(std::move(outcome));
    };
    host.clearDirectGroupOutcome = [this, life](const QString& roomId) {
        if (life)
            m_groups->clearDirectGroupOutcome(roomId);
    };
    return host;
}

} // namespace pelican
