/*
 * Exercises how an agent is added to, bound to or restored in a chat room. The first group feeds
 * plain rules with hand-built members, agents and choices and compares the results with expected
 * values. The second runs the selection and restore flows over a room controller whose HTTP
 * replies come from fake servers, some of them held back so that the test can act in the middle of
 * a request. The last test changes the inputs of the choice prefetch while its first fetch is
 * still unanswered.
 */
#include "core/completer.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/im_group_management_view.h"
#include "state/room/room_agent_choice_prefetch.h"
#include "state/room/room_agent_provisioning.h"
#include "state/room/room_chat_fixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// The principal is the id behind an agent: prefix, and the status travels as a shared JSON value.
// In these tests status 0 stands for an agent in the room and status 1 for one that was removed,
// which also needs a leave seq to count as the last removed.
ImMember provisionMember(const char* id, int status, std::optional<qint64> leaveSeq, qint64 epoch = 3)
{
    ImMember m;
    m.principal = u"agent:"_s + QString::fromLatin1(id);
    m.role = u"agent"_s;
    m.status = std::make_shared<const Json>(status);
    m.membershipEpoch = epoch;
    m.leaveSeq = leaveSeq;
    m.displayNameSnapshot = u"小鹈"_s;
    return m;
}

ImAgent provisionAgent(QString id, bool shared = true)
{
    ImAgent a;
    a.agentId = std::move(id);
    a.displayName = u"传输"_s;
    a.shared = shared;
    return a;
}

RoomAgentChoice provisionChoice(QString id, QString type, qint64 bound = 0, QString name = {}, std::optional<QString> node = {})
{
    RoomAgentChoice c;
    // The id is copied, not moved, because it is still needed as the display name when no name is
    // given. The name is moved only after that choice has read it.
    c.agentId = id;
    c.agentType = std::move(type);
    c.displayName = name.isEmpty() ? id : name;
    c.agentName = std::move(name);
    c.boundRoomCount = bound;
    c.hostNodeId = std::move(node);
    return c;
}

TEST(RoomAgentProvisioningRules, LastRemovedAgentNeedsOneHighestLeaveSeq)
{
    struct Case {
        const char* what;
        std::vector<ImMember> members;
        std::optional<QString> expected;
    };
    // Only a status 1 member with a leave seq is a candidate, and its seq must be the single
    // highest: 39 against 40 picks b, while 40 against 40 picks nobody. One active agent rules out
    // a result even if another has left.
    const std::vector<Case> cases = {
        { "an active agent blocks", { provisionMember("a", 0, std::nullopt), provisionMember("b", 1, 40) }, std::nullopt },
        { "equal leave seqs", { provisionMember("a", 1, 40), provisionMember("b", 1, 40) }, std::nullopt },
        { "the higher wins", { provisionMember("a", 1, 39), provisionMember("b", 1, 40) }, u"agent:b"_s },
        { "no leave seq is no candidate", { provisionMember("a", 1, std::nullopt) }, std::nullopt },
        { "status 2 is no candidate", { provisionMember("a", 2, 40) }, std::nullopt },
    };
    for (const auto& c : cases) {
        const auto got = lastRemovedRoomAgent(c.members);
        EXPECT_EQ(got ? std::optional<QString>(got->principal) : std::nullopt, c.expected) << c.what;
    }
}

TEST(RoomAgentProvisioningRules, CommandsChoicesAndOffers)
{
    // A template is created by its agent name, while the other type is bound by its agent id.
    EXPECT_EQ(roomAgentSlashCommand(provisionChoice(u"t"_s, u"template"_s, 0, u"sales"_s)), u"/create --tpl:sales"_s);
    EXPECT_EQ(roomAgentSlashCommand(provisionChoice(u"a-1"_s, u"claude"_s)), u"/bind a-1"_s);
    // Both the ASCII and the full-width at sign make a command unfit to send, and so does a text
    // that does not start with a slash.
    EXPECT_FALSE(roomAgentCommandTextLooksSafe(u"/create --tpl:a@b"_s));
    EXPECT_FALSE(roomAgentCommandTextLooksSafe(u"/create --tpl:a＠b"_s));
    EXPECT_FALSE(roomAgentCommandTextLooksSafe(u"bind x"_s));

    // b and a tie at 5 bound rooms and stand in the wrong order here, so the expected a, b, c
    // needs a rule for ties as well as the count, most rooms first.
    const QList<RoomAgentChoice> bindable
        = { provisionChoice(u"c"_s, u"x"_s, 3, u"c"_s), provisionChoice(u"b"_s, u"x"_s, 5, u"b"_s), provisionChoice(u"a"_s, u"x"_s, 5, u"a"_s, u"node-7"_s) };
    QStringList order;
    for (const auto& c : orderRoomAgentBindable(bindable))
        order.append(c.agentId);
    EXPECT_EQ(order, (QStringList { u"a"_s, u"b"_s, u"c"_s }));
    // The query is trimmed and matched without regard to case, here against the host node id. A
    // blank query filters nothing.
    ASSERT_EQ(filterRoomAgentChoices(bindable, u"  Node-7 "_s).size(), 1);
    EXPECT_EQ(filterRoomAgentChoices(bindable, u" "_s).size(), 3);
    EXPECT_EQ(roomAgentChoiceMetaText(provisionChoice(u"a"_s, u"x"_s, 2, {}, u"n1"_s)), u"已关联 2 个群 · 节点 n1"_s);
    EXPECT_EQ(roomAgentChoiceMetaText(provisionChoice(u"a"_s, u"x"_s, 0)), u"尚未关联群"_s);
    EXPECT_EQ(roomAgentChoiceMetaText(provisionChoice(u"t"_s, u"template"_s)), u"新建一个专属本群的 Agent"_s);

    // restoreAvailable has three states: true, false, and unset as from a hub that does not report
    // it. The variants are copied from occupied before their own flag is set, so they differ in
    // that field alone.
    RoomAgentChoices free;
    free.bindable = bindable;
    RoomAgentChoices occupied;
    occupied.occupied = true;
    RoomAgentChoices restorable = occupied;
    restorable.restoreAvailable = true;
    RoomAgentChoices disabled = occupied;
    disabled.restoreAvailable = false;
    struct Offer {
        const char* what;
        bool gateway, enabled, hasAgent;
        std::optional<RoomAgentChoices> choices;
        bool canAdd, canResume;
        std::optional<QString> error;
    };
    // Without a gateway or fetched choices, adding stays allowed. An occupied room with no agent
    // in it can be added to only when the restore is available; otherwise an error text says why.
    // A free room offers a resume when an agent is present, and a free room with nothing bindable
    // offers neither.
    const std::vector<Offer> offers = {
        { "no gateway", false, true, false, free, true, false, std::nullopt },
        { "not fetched", true, true, false, std::nullopt, true, false, std::nullopt },
        { "restorable", true, true, false, restorable, true, false, std::nullopt },
        { "disabled binding", true, true, false, disabled, false, false, u"原 Agent 绑定已停用或不可用，请联系管理员"_s },
        { "old hub", true, true, false, occupied, false, false, u"当前服务尚不支持重新添加原 Agent，请更新服务后重试"_s },
        { "old hub, agent in room", true, true, true, occupied, false, false, std::nullopt },
        { "free with an agent: resume", true, true, true, free, false, true, std::nullopt },
        { "free without choices", true, true, false, RoomAgentChoices {}, false, false, std::nullopt },
    };
    for (const auto& o : offers) {
        const auto s = roomAgentChoiceViewState(o.gateway, o.enabled, o.hasAgent, o.choices);
        EXPECT_EQ(s.canAdd, o.canAdd) << o.what;
        EXPECT_EQ(s.canResume, o.canResume) << o.what;
        EXPECT_EQ(s.errorText, o.error) << o.what;
    }
}

TEST(RoomAgentProvisioningRules, LookupsListOnlySharedAgentsAndStopOnARepeatedCursor)
{
    int calls = 0;
    std::vector<QString> queries;
    // Each call returns the same page and the same cursor, so a search that simply followed the
    // cursor would never end. Neither near match counts: the first a1 has a leading space and the
    // second is not shared.
    AgentPageLoader loop = [&](QString query, std::optional<QString>, int limit) -> Task<ImAgentPage> {
        ++calls;
        queries.push_back(query);
        EXPECT_EQ(limit, 50);
        ImAgentPage page;
        page.agents = { provisionAgent(u"x"_s), provisionAgent(u" a1"_s), provisionAgent(u"a1"_s, false) };
        page.nextCursor = u" c1 "_s;
        co_return page;
    };
    EXPECT_FALSE(test::await(findDiscoverableSharedAgentById(loop, u"a1"_s)));
    EXPECT_EQ(calls, 2) << "the second page repeats the cursor";
    EXPECT_EQ(queries.front(), u"a1"_s);
    calls = 0;
    // A blank id ends the lookup before the loader is called.
    EXPECT_FALSE(test::await(findDiscoverableSharedAgentById(loop, u"  "_s)));
    EXPECT_EQ(calls, 0);

    // The first entry is passed over although it is shared, and the second has a blank id, so b is
    // the first agent that qualifies.
    AgentPageLoader first = [](QString, std::optional<QString>, int) -> Task<ImAgentPage> {
        ImAgentPage page;
        page.agents = { provisionAgent(u"hub-mini-e2e-v1"_s), provisionAgent(u"  "_s), provisionAgent(u"b"_s) };
        co_return page;
    };
    const auto found = test::await(firstDiscoverableSharedAgent(first));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->agentId, u"b"_s);

    const auto textOf = [](ImErrorKind kind) {
        return sharedAgentAddErrorText(std::make_exception_ptr(ImApiException(kind)));
    };
    EXPECT_EQ(textOf(ImErrorKind::Conflict), u"该 Agent 已在群聊中"_s);
    EXPECT_EQ(textOf(ImErrorKind::RateLimited), u"服务暂时不可用，请稍后重试"_s);
    EXPECT_EQ(textOf(ImErrorKind::StaleState), u"操作失败，请重试"_s);
    EXPECT_EQ(sharedAgentAddErrorText(std::make_exception_ptr(std::runtime_error("x"))), u"操作失败，请重试"_s);
}

/// Provisioning over the real room controller and its live channel.
class RoomAgentProvisioningTest : public test::RoomChatFixture {
protected:
    // Call it before open(), which waits for the member list this route answers.
    void serveMembers(std::vector<ImMember> members)
    {
        Json list = Json::array();
        for (const auto& m : members)
            list.push_back(m.toJson());
        http.route("GET", u"/im/member.list"_s, FakeHttpReply::json(200, QByteArray::fromStdString(list.dump())));
    }
    RoomChatController& open(bool live = true)
    {
        auto& c = makeAttached(setup(), live);
        EXPECT_TRUE(test::runUntil([&] { return c.membersLoaded() && !c.rosterLoading(); }));
        return c;
    }
};

TEST_F(RoomAgentProvisioningTest, TheCommandLeavesWithItsMentionOnlyWhenTheAgentIsMentionable)
{
    serveMembers({ provisionMember("a1", 0, std::nullopt) });
    auto& c = open();
    const auto bind = provisionChoice(u"h-9"_s, u"claude"_s);
    // With the add skipped, the flow does not need the agent loader, so an empty one is enough.
    EXPECT_EQ(test::await(selectRoomAgentTransport(bind, &c, {}, true, std::nullopt)),
        RoomAgentProvisionOutcome::AddedAndSent);
    const auto rows = c.rows();
    ASSERT_FALSE(rows->empty());
    EXPECT_EQ(rows->back()->text, u"/bind h-9"_s);
    ASSERT_EQ(rows->back()->mentions.size(), 1u);
    EXPECT_EQ(rows->back()->mentions.front().id, u"a1"_s);

    // The at sign in the name gives /create --tpl:s@les, which the command rule refuses, so the
    // command is dropped even though the agent can be mentioned.
    const auto unsafe = provisionChoice(u"t"_s, u"template"_s, 0, u"s@les"_s);
    const auto before = c.rows()->size();
    EXPECT_EQ(test::await(selectRoomAgentTransport(unsafe, &c, {}, true, std::nullopt)),
        RoomAgentProvisionOutcome::SendDropped);
    EXPECT_EQ(c.rows()->size(), before) << "nothing is sent";

    EXPECT_EQ(test::await(provisionSelectedRoomAgent(bind, &c, true, provisionAgent(u"other"_s))),
        RoomAgentProvisionOutcome::MentionStripped)
        << "an agent that is no member yet";
}

TEST_F(RoomAgentProvisioningTest, WithoutALiveChannelTheCommandIsDropped)
{
    serveMembers({ provisionMember("a1", 0, std::nullopt) });
    // The members load over HTTP without the live channel, so the missing channel and not a
    // missing agent decides the outcome.
    auto& c = open(false);
    EXPECT_EQ(test::await(selectRoomAgentTransport(provisionChoice(u"h"_s, u"claude"_s), &c, {}, true, std::nullopt)),
        RoomAgentProvisionOutcome::SendDropped);
}

TEST_F(RoomAgentProvisioningTest, SkipAddWithoutAMentionableAgentAsksNothing)
{
    serveMembers({ provisionMember("a1", 1, 40) });
    auto& c = open();
    // Counted after open(), so the requests made by opening the room are not put down to the flow.
    const int before = int(http.requests().size());
    EXPECT_EQ(test::await(selectRoomAgentTransport(provisionChoice(u"h"_s, u"claude"_s), &c, {}, true, std::nullopt)),
        RoomAgentProvisionOutcome::MentionStripped);
    EXPECT_EQ(int(http.requests().size()), before);
    // With the add allowed, the loader is asked but lists nobody, which is reported as an add
    // without a result.
    EXPECT_EQ(test::await(selectRoomAgentTransport(provisionChoice(u"h"_s, u"claude"_s), &c,
                  [](QString, std::optional<QString>, int) -> Task<ImAgentPage> { co_return ImAgentPage {}; }, false,
                  std::nullopt)),
        RoomAgentProvisionOutcome::AddReturnedNull)
        << "no listed transport agent";
}

TEST_F(RoomAgentProvisioningTest, ASessionEndingDuringAnyRestoreWaitStopsTheRestoreUntouched)
{
    // The restore waits four times: members, choices, the agent listing, the add. The session
    // ends (its room controller destroyed) while each one is held; the flow then ends quietly,
    // reads nothing of the room and asks nothing more.
    enum class Held { Members, Choices, Listing, Add, Nothing };
    const auto members = [](std::vector<ImMember> list) {
        Json out = Json::array();
        for (const auto& m : list)
            out.push_back(m.toJson());
        return FakeHttpReply::json(200, QByteArray::fromStdString(out.dump()));
    };
    for (const Held held :
        { Held::Members, Held::Choices, Held::Listing, Held::Add, Held::Nothing }) {
        SCOPED_TRACE(int(held));
        // The HTTP server outlives the pass, so a reply held in the pass before must be replaced
        // with one that answers at once.
        http.route("GET", u"/im/member.list"_s, members({ provisionMember("a1", 1, 40) }));
        ImGroupManagementView view;
        view.schemaVersion = 1;
        view.roomId = u"r1"_s;
        view.caller.principal = u"staff:1"_s;
        view.caller.membershipEpoch = 3;
        view.capabilities.canAddMembers = true;
        http.route("GET", u"/im/group.management.get"_s,
            FakeHttpReply::json(200, QByteArray::fromStdString(view.toJson().dump())));
        // The reply continues the membership counters: epoch 4 follows 3, and join seq 41 follows
        // the leave at 40.
        http.route("POST", u"/im/agent.room.add"_s,
            FakeHttpReply::json(200, R"({"agent_membership_epoch":4,"join_seq":41})"));
        auto s = setup();
        s.governanceClient = governance;
        make(s);
        attachConnected();
        ASSERT_TRUE(test::runUntil(
            [&] { return controller->governanceLoaded() && !controller->rosterLoading(); }));

        test::FakeHttpServer hub;
        hub.route("GET", u"/control/v1/room-agent-choices"_s,
            FakeHttpReply::json(200, R"({"occupied":true,"restore_available":true})"));
        auto gateway = std::make_shared<RoomAgentChoiceGateway>(
            [port = hub.port()]() -> Task<std::optional<QString>> {
                co_return u"ws://127.0.0.1:%1"_s.arg(port);
            },
            [](bool) -> Task<std::optional<BeaconHubTicket>> {
                co_return BeaconHubTicket { u"t"_s, 0 };
            },
            [] { return std::make_shared<HttpClient>(); });
        auto listing = std::make_shared<Completer<>>();
        bool listed = false;
        // The listing is not an HTTP request here, so it is held by a completer and reported
        // through listed.
        AgentPageLoader loadPage
            = [listing, &listed, held](QString, std::optional<QString>, int) -> Task<ImAgentPage> {
            listed = true;
            if (held == Held::Listing)
                co_await listing->future();
            ImAgentPage page;
            page.agents = { provisionAgent(u"a1"_s) };
            co_return page;
        };
        // The held replies are installed only now, because attaching reads the member list itself
        // and would otherwise hang before the restore began.
        if (held == Held::Members)
            http.route(
                "GET", u"/im/member.list"_s, members({ provisionMember("a1", 1, 40) }).held());
        if (held == Held::Choices)
            hub.route("GET", u"/control/v1/room-agent-choices"_s,
                FakeHttpReply::json(200, R"({"occupied":true,"restore_available":true})").held());
        if (held == Held::Add)
            http.route("POST", u"/im/agent.room.add"_s, FakeHttpReply::json(200, "{}").held());

        // Started but not awaited, since the test must act while the flow is waiting. It gets a
        // plain pointer to the controller, which is destroyed below.
        auto restoring = restoreBoundRoomAgent(controller.get(), u"a1"_s, loadPage, gateway);
        // The flow alone keeps the gateway from here on.
        gateway.reset();
        const auto reached = [&] {
            switch (held) {
            case Held::Members:
            case Held::Add:
                return http.waiting() == 1;
            case Held::Choices:
                return hub.waiting() == 1;
            case Held::Listing:
                return listed;
            case Held::Nothing:
                return true;
            }
            return false;
        };
        ASSERT_TRUE(test::runUntil(reached));
        // Taken while the wait is still held: in the Add pass the request already sent is part of
        // the number, so only a further one raises it.
        const int adds = int(requestsOf(u"/im/agent.room.add"_s).size());
        // Without an end the same flow restores the agent.
        if (held != Held::Nothing) {
            controller->dispose();
            controller.reset();
        }
        // The wait is released only after the controller is gone, so the flow wakes up for a room
        // that no longer exists.
        if (held == Held::Listing)
            listing->complete();
        else if (held == Held::Choices)
            hub.release();
        else if (held != Held::Nothing)
            http.release();
        try {
            EXPECT_EQ(test::await(std::move(restoring)),
                held == Held::Nothing ? RoomAgentProvisionOutcome::Restored
                                      : RoomAgentProvisionOutcome::AddReturnedNull);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the restore failed: " << e.what();
        }
        // Work queued behind the result gets its chance to send a late add before the count is
        // compared.
        test::drainEvents();
        if (held != Held::Nothing) {
            EXPECT_EQ(int(requestsOf(u"/im/agent.room.add"_s).size()), adds)
                << "nothing is added for a room that ended";
        }
    }
}

TEST_F(RoomAgentProvisioningTest, ThePrefetchKeepsOnlyTheAnswerOfItsCurrentInputs)
{
    test::FakeHttpServer hub;
    hub.route("GET", u"/control/v1/room-agent-choices"_s,
        FakeHttpReply::json(200, R"({"occupied":false,"bindable":[{"agent_id":"a","agent_type":"x"}]})").held());
    auto gateway = std::make_shared<RoomAgentChoiceGateway>(
        [&]() -> Task<std::optional<QString>> { co_return u"ws://127.0.0.1:%1"_s.arg(hub.port()); },
        [](bool) -> Task<std::optional<BeaconHubTicket>> { co_return BeaconHubTicket { u"t"_s, 0 }; },
        [] { return std::make_shared<HttpClient>(); });
    RoomAgentChoicePrefetch prefetch;
    prefetch.configure(gateway, u"r1"_s, true, false);
    ASSERT_TRUE(test::runUntil([&] { return hub.waiting() == 1; }));
    EXPECT_TRUE(prefetch.loading());
    // Only the last input changes, telling the prefetch that an agent is now in the room. That
    // starts a second request while the first is still held.
    prefetch.configure(gateway, u"r1"_s, true, true);
    ASSERT_TRUE(test::runUntil([&] { return hub.waiting() == 2; }));
    hub.release();
    test::drainEvents();
    hub.release();
    ASSERT_TRUE(test::runUntil([&] { return prefetch.viewState().choices.has_value(); }));
    // A free room with a bindable choice allows a resume only when an agent is present, so this
    // shows that the second inputs were used.
    EXPECT_TRUE(prefetch.viewState().canResume);
    EXPECT_EQ(hub.requests().size(), 2);
    prefetch.configure(gateway, u"r1"_s, true, true);
    EXPECT_TRUE(prefetch.viewState().choices) << "equal inputs change nothing";
    // Switching it off also discards the choices already held.
    prefetch.configure(gateway, u"r1"_s, false, true);
    EXPECT_FALSE(prefetch.viewState().choices);
    EXPECT_EQ(hub.requests().size(), 2) << "disabled: no fetch";
}

} // namespace
} // namespace pelican
