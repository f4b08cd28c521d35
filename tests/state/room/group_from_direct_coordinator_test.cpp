/*
 * Checks how a group is created out of a direct chat and then opened, using a signed-in session on
 * a fake server. A test shows the chat, starts the coordinator with a source describing it, and a
 * scripted picker either cancels or calls the creation function it was handed. The created group
 * is kept as an outcome in a registry, and the room list is refreshed until the group can be
 * selected. Other tests enter later in that path, with a remembered outcome, a failed agent or a
 * login state that changes during the request.
 */
#include "state/room/group_from_direct_coordinator.h"

#include "state/im/im_session_fixture.h"
#include "state/room/room_chat_controller.h"
#include "state/workbench/people_sources.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::imRoomJson;

/// The signed-in "staff:1" has a direct chat "d1" with "staff:2" open in the desktop pane.
class GroupFromDirectCoordinatorTest : public test::ImSessionFixture {
protected:
    // The coordinator is built on the people sources, so those are created first. Members and
    // group creation have replies set before the session starts, and the first room list holds
    // "d1" alone, which leaves a created "g1" unlisted until a test changes the route.
    GroupFromDirectCoordinatorTest()
    {
        people = std::make_unique<PeopleSources>(home);
        GroupFromDirectInputs host;
        host.rebuild = [this] { ++rebuilds; };
        // Stands in for the picker page: it records what it was given, then returns no value, as
        // for a cancelled picker, or the result of submit. As submit is read at the time of the
        // call, a test has to set it before starting the coordinator.
        host.showFromDirectPicker = [this](QString self, ImPersonOption peer,
                                        PersonPickerPageModel::Inputs inputs) -> Task<std::optional<QString>> {
            pickerSelf = self;
            pickerPeer = peer;
            picker = inputs;
            if (!submit)
                co_return std::nullopt;
            co_return co_await submit(inputs);
        };
        groups = std::make_unique<GroupFromDirectCoordinator>(home, rooms, *people, std::move(host));
        Json members = Json::array();
        for (const char* p : { "staff:1", "staff:2" })
            members.push_back({ { "principal", p }, { "role", "member" }, { "status", 0 }, { "display_name_snapshot", "王芳" } });
        server.route("GET", u"/im/member.list"_s, test::imJsonReply(members));
        server.route("POST", u"/im/group.create"_s,
            test::imJsonReply({ { "room_id", "g1" }, { "phase", "active" }, { "created_at", "t" } }));
        startSession();
        listRooms({ direct() });
    }
    // The workspace is shut down while the coordinator still exists, and the coordinator goes
    // before the people sources it was built on.
    ~GroupFromDirectCoordinatorTest() override
    {
        if (workspace)
            test::await(workspace->shutdown());
        groups.reset();
    }

    static Json direct() { return imRoomJson(u"d1"_s, "direct", "chat", { { "direct_peer_principal", "staff:2" } }); }

    /// Shows "d1" in the desktop pane with its members loaded.
    void showDirect()
    {
        // The room is taken from the loaded list without a check, so "d1" must be listed by now,
        // as the constructor ensures. A failed ASSERT leaves only this helper.
        test::await(workspace->setActive(true));
        test::await(workspace->selectRoom(*row(u"d1"_s)));
        auto* controller = dynamic_cast<RoomChatController*>(workspace->roomController());
        ASSERT_TRUE(controller);
        test::await(controller->refreshMembers());
    }
    // Describes the chat exactly as the shown room does; a test changes a single field to get a
    // source that no longer fits.
    StaffDirectGroupSource source() const
    {
        return StaffDirectGroupSource { u"d1"_s, u"direct"_s, u"chat"_s, u"active"_s, u"staff:2"_s, u"王芳"_s, {} };
    }
    // Builds a new object on each call, so a test that calls it twice works with two equal
    // outcomes and not a shared one.
    DirectGroupOutcomePtr outcome() const
    {
        DirectGroupCreationOutcome o;
        o.sourceRoomId = u"d1"_s;
        o.roomId = u"g1"_s;
        return makeDirectGroupOutcome(o);
    }
    // Includes the listing made during setup, which is why tests compare with a count taken
    // beforehand.
    int listRequests() const { return requestsTo(u"/im/room.list.v2"_s).size(); }

    test::WorkspaceRoomOpening rooms;
    std::unique_ptr<PeopleSources> people;
    std::unique_ptr<GroupFromDirectCoordinator> groups;
    int rebuilds = 0;
    QString pickerSelf;
    ImPersonOption pickerPeer;
    // Set once the picker has been shown, so an empty value proves that the coordinator stopped
    // before it or went around it.
    std::optional<PersonPickerPageModel::Inputs> picker;
    std::function<Task<std::optional<QString>>(PersonPickerPageModel::Inputs)> submit;
};

TEST_F(GroupFromDirectCoordinatorTest, AGroupListedAfterTheSecondRefreshOpens)
{
    // The first refresh still lacks "g1" and the second has it, so opening must not give up after
    // one look.
    server.routeSequence("GET", u"/im/room.list.v2"_s,
        { test::imRoomList({ direct() }), test::imRoomList({ direct(), imRoomJson(u"g1"_s) }) });
    const int before = listRequests();
    groups->rememberDirectGroupOutcome(outcome());
    test::await(groups->openCreatedDirectGroup(*home.im, home.epoch, outcome()));
    EXPECT_EQ(listRequests() - before, 2);
    ASSERT_TRUE(workspace->selectedRoom());
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"g1"_s);
    EXPECT_FALSE(groups->registry().pendingForSource(u"d1"_s)) << "the source was opened";
    EXPECT_TRUE(home.notices.empty());
}

TEST_F(GroupFromDirectCoordinatorTest, AGroupNeverListedLeavesAPersistentNoticeWhoseRetryLooksAgain)
{
    const int before = listRequests();
    test::await(groups->openCreatedDirectGroup(*home.im, home.epoch, outcome()));
    // The list is looked at before the first refresh and after each of the two, without a further
    // request at the end.
    EXPECT_EQ(listRequests() - before, 2) << "three looks, two refreshes";
    ASSERT_EQ(home.notices.size(), 1u);
    EXPECT_EQ(home.notices[0].text, u"群聊已创建，列表暂未显示"_s);
    EXPECT_EQ(home.notices[0].action, u"重试"_s);
    // The outcome was not remembered beforehand, so it was the failed opening that put it into the
    // registry together with its notice.
    const auto held = groups->registry().outcomeForRoom(u"g1"_s);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->notice, u"群聊已创建，列表暂未显示"_s);
    EXPECT_FALSE(workspace->selectedRoom());

    server.route("GET", u"/im/room.list.v2"_s, test::imRoomList({ direct(), imRoomJson(u"g1"_s) }));
    // Only starts the retry; the selection follows once the event loop has run, hence the wait
    // below.
    home.notices[0].run();
    ASSERT_TRUE(test::runUntil([&] { return workspace->selectedRoom().has_value(); }));
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"g1"_s);
    // The outcome itself stays in the registry after the group opens, and just its notice is
    // cleared.
    EXPECT_FALSE(groups->registry().outcomeForRoom(u"g1"_s)->notice) << "the visible form";
}

TEST_F(GroupFromDirectCoordinatorTest, TheSourceMustStillBeOnScreen)
{
    // No room has been selected yet, so the request ends in a notice even though the source itself
    // is well formed.
    test::await(groups->startGroupFromDirect(source()));
    EXPECT_EQ(home.noticeTexts(), QStringList { u"当前会话已变化，请返回会话列表"_s });
    EXPECT_FALSE(picker) << "not the shown room";

    showDirect();
    ASSERT_TRUE(groups->currentStaffDirectSource(source(), store.get()));
    // The room is still the right one, but a different peer is enough for the source to be
    // rejected.
    auto otherPeer = source();
    otherPeer.peerPrincipal = u"staff:3"_s;
    EXPECT_FALSE(groups->currentStaffDirectSource(otherPeer, store.get()));
}

TEST_F(GroupFromDirectCoordinatorTest, SubmittingFromTheDirectChatCreatesOpensAndRemembersTheGroup)
{
    showDirect();
    server.route("GET", u"/im/room.list.v2"_s, test::imRoomList({ direct(), imRoomJson(u"g1"_s) }));
    // The inputs are taken by value and so live in the coroutine until the creation they started
    // has ended.
    submit = [](PersonPickerPageModel::Inputs in) -> Task<std::optional<QString>> {
        const QList<ImPersonOption> chosen { ImPersonOption { u"staff:3"_s, u"赵强"_s, {}, {} } };
        auto creating = in.createFromDirectGroup(u"面料群"_s, chosen, std::nullopt);
        co_return co_await std::move(creating);
    };
    test::await(groups->startGroupFromDirect(source()));
    ASSERT_TRUE(picker);
    EXPECT_EQ(pickerSelf, u"staff:1"_s);
    EXPECT_EQ(pickerPeer.principal, u"staff:2"_s);
    EXPECT_TRUE(picker->desktop);
    const auto created = requestsTo(u"/im/group.create"_s);
    ASSERT_EQ(created.size(), 1);
    // The peer of the direct chat comes first, then the person chosen in the picker. The signed-in
    // "staff:1" is not among the members sent.
    EXPECT_EQ(bodyOf(created[0])["members"], Json({ "staff:2", "staff:3" }));
    ASSERT_TRUE(workspace->selectedRoom());
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"g1"_s);
    const auto held = groups->registry().outcomeForRoom(u"g1"_s);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->sourceRoomId, u"d1"_s);
    EXPECT_GT(rebuilds, 0);
}

TEST_F(GroupFromDirectCoordinatorTest, WithoutAGatewayTheChosenAgentIsAddedByAPlainRequest)
{
    // Must happen before the coordinator starts, as it is the missing tokens that lead to the
    // plain agent request checked below.
    home.tokens.reset();
    showDirect();
    server.route("GET", u"/im/room.list.v2"_s, test::imRoomList({ direct(), imRoomJson(u"g1"_s) }));
    server.route("POST", u"/im/agent.room.add"_s, test::imJsonReply({ { "agent_membership_epoch", 1 }, { "join_seq", 3 } }));
    submit = [](PersonPickerPageModel::Inputs in) -> Task<std::optional<QString>> {
        ImAgent agent;
        agent.agentId = u"a1"_s;
        agent.displayName = u"版型助手"_s;
        const QList<ImPersonOption> chosen { ImPersonOption { u"staff:3"_s, u"赵强"_s, {}, {} } };
        auto creating = in.createFromDirectGroup(u"面料群"_s, chosen, agent);
        co_return co_await std::move(creating);
    };
    test::await(groups->startGroupFromDirect(source()));
    const auto held = groups->registry().outcomeForRoom(u"g1"_s);
    ASSERT_TRUE(held && held->requestId);
    EXPECT_EQ(held->agentName, u"版型助手"_s);
    EXPECT_EQ(held->requestId->size(), 32);
    const auto adds = requestsTo(u"/im/agent.room.add"_s);
    ASSERT_EQ(adds.size(), 1);
    EXPECT_EQ(bodyOf(adds[0])["room_id"], "g1");
    EXPECT_EQ(bodyOf(adds[0])["agent_id"], "a1");
    // The id kept in the outcome is the one that was sent, so a later retry can repeat the same
    // operation instead of starting a new one.
    EXPECT_EQ(QString::fromStdString(bodyOf(adds[0])["client_request_id"].get<std::string>()), *held->requestId);
}

TEST_F(GroupFromDirectCoordinatorTest, ARetriedAgentOfTheShownGroupIsAddedWithItsOwnRequestId)
{
    // Here "g1" is listed and selected, since this test is about an agent retried for the group on
    // screen.
    listRooms({ direct(), imRoomJson(u"g1"_s) });
    test::await(workspace->setActive(true));
    test::await(workspace->selectRoom(*row(u"g1"_s)));
    auto* controller = dynamic_cast<RoomChatController*>(workspace->roomController());
    ASSERT_TRUE(controller);
    test::await(controller->refreshMembers());
    server.route("POST", u"/im/agent.room.add"_s, test::imJsonReply({ { "agent_membership_epoch", 1 }, { "join_seq", 3 } }));
    DirectGroupCreationOutcome failed;
    failed.sourceRoomId = u"d1"_s;
    failed.roomId = u"g1"_s;
    failed.agentId = u"a1"_s;
    failed.requestId = u"req-1"_s;
    failed.agentState = DirectGroupAgentAddState::Failed;
    const auto outcome = makeDirectGroupOutcome(failed);
    groups->rememberDirectGroupOutcome(outcome);

    // Equal in content to the remembered outcome but a separate object, like one still held by an
    // older notice.
    auto stale = makeDirectGroupOutcome(failed);
    test::await(groups->retryDirectGroupAgent(stale));
    const auto adds = requestsTo(u"/im/agent.room.add"_s);
    ASSERT_EQ(adds.size(), 1) << "the same operation, even from a copy";
    // The stored id is sent again; a new one would make this a different request.
    EXPECT_EQ(bodyOf(adds[0])["client_request_id"], "req-1");
    EXPECT_EQ(home.noticeTexts(), QStringList { u"Agent 已加入群聊"_s });
    EXPECT_FALSE(groups->registry().outcomeForRoom(u"g1"_s)) << "cleared once added";
}

TEST_F(GroupFromDirectCoordinatorTest, APendingGroupOfTheChatOpensAgainWithoutThePicker)
{
    showDirect();
    // Remembered for the source "d1", this outcome makes the next start from that chat open "g1"
    // directly, with neither a picker nor a second group.
    groups->rememberDirectGroupOutcome(outcome());
    server.route("GET", u"/im/room.list.v2"_s, test::imRoomList({ direct(), imRoomJson(u"g1"_s) }));
    test::await(groups->startGroupFromDirect(source()));
    EXPECT_FALSE(picker);
    ASSERT_TRUE(workspace->selectedRoom());
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"g1"_s);
    EXPECT_TRUE(requestsTo(u"/im/group.create"_s).isEmpty());
}

TEST_F(GroupFromDirectCoordinatorTest, AGroupCreatedAfterTheChatChangedIsNotRecorded)
{
    showDirect();
    // Held so that the login state can change while the creation is still under way.
    server.route("POST", u"/im/group.create"_s,
        test::imJsonReply({ { "room_id", "g1" }, { "phase", "active" }, { "created_at", "t" } }).held());
    std::optional<QString> failure;
    submit = [&](PersonPickerPageModel::Inputs in) -> Task<std::optional<QString>> {
        try {
            const QList<ImPersonOption> chosen { ImPersonOption { u"staff:3"_s, u"赵强"_s, {}, {} } };
        auto creating = in.createFromDirectGroup(u"面料群"_s, chosen, std::nullopt);
        co_return co_await std::move(creating);
        } catch (const FromDirectSourceChangedException& e) {
            // The message is kept for the check below, and the picker then ends without a value,
            // as if it had been cancelled.
            failure = e.message();
        }
        co_return std::nullopt;
    };
    auto start = groups->startGroupFromDirect(source());
    // Waits until the server has the creation request. Raising the epoch earlier would test a
    // change before the request and not one during it.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    ++home.epoch;
    server.release();
    test::await(std::move(start));
    EXPECT_EQ(failure, u"群聊已创建，当前会话或登录状态已变化，请返回会话列表"_s);
    // The server did create the group, but it belongs to a state that is gone, so the user gets
    // the message and the registry stays without an entry.
    EXPECT_FALSE(groups->registry().outcomeForRoom(u"g1"_s));
}

} // namespace
} // namespace pelican
