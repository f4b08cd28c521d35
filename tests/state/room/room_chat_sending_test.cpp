/*
 * Exercises the way of a sent message from local echo to stored row, and the room state around it:
 * agent invocations, read marks, the member roster and the list of row changes. A send adds an
 * echo and writes a frame; the stored copy then claims the echo by its id, or for a while by its
 * text, and an unclaimed echo fails on a timer that can be retried. The tests push live messages,
 * swap HTTP routes and move a fake clock to reach each step. Requests are counted to show what was
 * not asked for.
 */
#include "state/room/room_chat_controller.h"

#include "core/spawn.h"
#include "protocol/im/im_agent_invocation.h"
#include "protocol/im/im_group_management_view.h"
#include "room_chat_fixture.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::roomChatText;

class RoomChatSendingTest : public test::RoomChatFixture {
protected:
    // Does not wait: with no frame written yet it returns a null value, so a test that needs a
    // frame waits for one first.
    Json lastSend() const
    {
        const auto frames = framesOf("send");
        return frames.empty() ? Json() : frames.back();
    }
    // Without an id the message can claim an echo only by its text; with one it is matched by id.
    ImMessage mine(qint64 seq, QString text, std::optional<QString> corrId = std::nullopt)
    {
        auto m = roomChatText(seq, std::move(text), u"staff:1"_s);
        m.corrId = std::move(corrId);
        return m;
    }
};

TEST_F(RoomChatSendingTest, SendWritesATrimmedFrameAndItsCopyReclaimsTheEcho)
{
    auto& c = make();
    attachConnected();
    // Blank text is dropped before an echo is made, so the send that follows gives the first one.
    c.send(u"   "_s);
    EXPECT_TRUE(c.pendingEchoes().empty());
    c.send(u"  到货了吗 "_s, {}, u"text"_s);
    ASSERT_EQ(c.pendingEchoes().size(), 1u);
    EXPECT_EQ(restores, 1);
    ASSERT_TRUE(test::runUntil([&] { return !framesOf("send").empty(); }));
    const Json frame = lastSend();
    EXPECT_EQ(frame["text"], "到货了吗");
    // Plain text is the default on the wire, so even an explicit text type leaves the field out.
    EXPECT_FALSE(frame.contains("msg_type"));
    const QString id = QString::fromStdString(frame["corr_id"].get<std::string>());
    EXPECT_TRUE(id.startsWith(u"mobile-"_s));
    // The row, the echo and the frame share this one id, and the stored copy brings it back.
    EXPECT_EQ(c.rows()->back()->pendingId, id);
    EXPECT_EQ(c.rows()->back()->state, RoomRowState::Pending);

    // The stored copy, even under another sender, takes the echo's place and is the user's own.
    auto copy = roomChatText(1, u"到货了吗"_s, u"svc:relay"_s);
    copy.corrId = id;
    live(copy);
    EXPECT_TRUE(c.pendingEchoes().empty());
    // The message replaces the echo's row. Adding to it instead would show the same text twice.
    ASSERT_EQ(c.rows()->size(), 1u);
    EXPECT_TRUE(c.rows()->at(0)->mine);
    EXPECT_EQ(c.rows()->at(0)->state, RoomRowState::Sent);
}

TEST_F(RoomChatSendingTest, EchoesTimeOutAndRetryUnderTheirOwnId)
{
    // The controller is not attached yet, so there is no channel to write to.
    auto& c = make();
    c.send(u"没有通道"_s);
    ASSERT_EQ(c.pendingEchoes().size(), 1u);
    EXPECT_EQ(c.pendingEchoes()[0].state, RoomRowState::Failed) << "no channel fails at once";
    EXPECT_FALSE(c.pendingEchoes()[0].timer);

    attachConnected();
    c.send(u"报价"_s);
    const QString first = c.pendingEchoes().back().clientMsgId;
    // One millisecond before the limit the echo is still pending; the next step is the limit
    // itself.
    fakeClock.advance(RoomChatController::kEchoTimeoutMs - 1);
    EXPECT_EQ(c.pendingEchoes().back().state, RoomRowState::Pending);
    fakeClock.advance(1);
    EXPECT_EQ(c.pendingEchoes().back().state, RoomRowState::Failed);

    // A late copy without the id no longer claims a failed echo.
    live(mine(1, u"报价"_s));
    EXPECT_EQ(c.pendingEchoes().size(), 2u);

    // The retry goes under the same id: a server that stored the first attempt matches it.
    c.retry(first);
    // Still two echoes: the retry revives the failed one and adds no new one.
    ASSERT_EQ(c.pendingEchoes().size(), 2u);
    EXPECT_EQ(c.pendingEchoes().back().clientMsgId, first);
    EXPECT_EQ(c.pendingEchoes().back().state, RoomRowState::Pending);

    // The failed echo is still claimed by its own id.
    live(mine(2, u"没有通道"_s, c.pendingEchoes().front().clientMsgId));
    EXPECT_EQ(c.pendingEchoes().size(), 1u);
}

TEST_F(RoomChatSendingTest, ContentMatchesClaimOnlyNewerMessagesInsideTheWindow)
{
    // With sequence 10 held at the time of sending, only messages above 10 can be the copies of
    // the sends below.
    page({ roomChatText(10, u"新的"_s) }, true);
    auto& c = make();
    attachConnected();
    c.send(u"好的"_s);
    c.send(u"好的"_s);
    const QString older = c.pendingEchoes()[0].clientMsgId;

    // An old message of the user with the same text, from an older page, is not this send.
    page({ mine(4, u"好的"_s) }, true);
    test::await(c.loadOlder());
    ASSERT_EQ(c.pendingEchoes().size(), 2u);
    EXPECT_TRUE(c.rows()->at(0)->mine);

    // Someone else's same text claims nothing; the user's newer copy claims the older echo.
    live(roomChatText(11, u"好的"_s));
    EXPECT_EQ(c.pendingEchoes().size(), 2u);
    // 119 s after the sends, text matching still works, and sequence 12 takes the echo that was
    // sent first.
    fakeClock.advance(119000);
    live(mine(12, u"好的"_s));
    ASSERT_EQ(c.pendingEchoes().size(), 1u);
    EXPECT_NE(c.pendingEchoes()[0].clientMsgId, older);
    // 119,000 + 1,001 = 120,001 ms, just past the window, so sequence 13 leaves the second echo
    // alone.
    fakeClock.advance(1001);
    live(mine(13, u"好的"_s));
    EXPECT_EQ(c.pendingEchoes().size(), 1u) << "past 120 s only the id matches";
}

TEST_F(RoomChatSendingTest, BeforeAnyMessageIsHeldTheRoomListsLastSeqBoundsContentMatches)
{
    // An empty first page leaves the highest held sequence at 0, so that number alone cannot tell
    // an old message from a new one.
    page({}, true);
    auto& c = make();
    attachConnected();
    ASSERT_EQ(c.maxSeq(), 0);
    c.send(u"好的"_s);

    // The room list already counted seq 3: the user's older message of the same text is not this send.
    page({ mine(3, u"好的"_s) }, false);
    test::await(c.loadOlder());
    ASSERT_EQ(c.maxSeq(), 3);
    // Sequence 3 is above the 0 held when sending, yet it is not taken as the copy. Sequence 4,
    // above the room list's number, is.
    EXPECT_EQ(c.pendingEchoes().size(), 1u);
    live(mine(4, u"好的"_s));
    EXPECT_TRUE(c.pendingEchoes().empty());
}

TEST_F(RoomChatSendingTest, AgentMentionsNeedAnActiveAgentMember)
{
    ImMember agent;
    agent.principal = u"agent:a1"_s;
    agent.role = u"agent"_s;
    // Status 0 makes the agent mentionable; the copy below differs in its id and in status 1, and
    // is refused.
    agent.status = std::make_shared<const Json>(0);
    agent.membershipEpoch = 2;
    ImMember gone = agent;
    gone.principal = u"agent:a2"_s;
    gone.status = std::make_shared<const Json>(1);
    const Json members = Json::array({ agent.toJson(), gone.toJson() });
    auto& c = make();
    // Five mentions: agent a1 twice, the inactive a2 once and the same person twice.
    const std::vector<ImMention> mentions = { ImMention { u"agent"_s, u"a1"_s, {} },
        ImMention { u"agent"_s, u"a2"_s, {} }, ImMention { u"agent"_s, u"a1"_s, {} },
        ImMention { u"person"_s, u"staff:2"_s, {} }, ImMention { u"person"_s, u"staff:2"_s, {} } };
    c.send(u"@小鹈 查库存"_s, mentions);
    // The three agent mentions are dropped and the two person mentions stay, repeated as they are.
    EXPECT_EQ(c.pendingEchoes().back().mentions.size(), 2u) << "before the member list loads no agent passes";

    http.route("GET", u"/im/member.list"_s, FakeHttpReply::json(200, QByteArray::fromStdString(members.dump())));
    test::await(c.refreshMembers());
    EXPECT_EQ(c.mentionableAgents().size(), 1u);
    c.send(u"@小鹈 查库存"_s, mentions);
    const auto& kept = c.pendingEchoes().back().mentions;
    // With the member list loaded a1 passes once and a2 is dropped, giving 1 agent + 2 persons =
    // 3. Repeats are removed for agents only, and the order is kept.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].id, u"a1"_s);
    EXPECT_EQ(kept[1].kind, u"person"_s);
    EXPECT_EQ(kept[2].kind, u"person"_s);
}

// Builds an invocation triggered by one message, taking the room sequence as the id minus 1000.
// All but the status is the same for each, so polling and retrying turn on the status passed in.
ImAgentInvocation roomChatInvocation(qint64 msgId, QString status)
{
    ImAgentInvocation i;
    i.invocationId = u"inv-%1"_s.arg(msgId);
    i.triggerMsgId = msgId;
    i.triggerRoomSeq = msgId - 1000;
    i.agentId = u"a1"_s;
    i.status = std::move(status);
    i.attempt = 1;
    i.retryable = true;
    return i;
}

TEST_F(RoomChatSendingTest, InvocationStatusGoesInBatchesOfAHundredAndPollsWhileRunning)
{
    std::vector<ImMessage> messages;
    // Newest first, while the ids in the requests are expected in rising order.
    for (qint64 seq = 230; seq >= 1; --seq) {
        auto m = roomChatText(seq, u"@小鹈 看看"_s, u"staff:1"_s);
        // The agent mention is what makes the message one to ask about.
        m.mentions.push_back(ImMention { u"agent"_s, u"a1"_s, {} });
        messages.push_back(m);
    }
    page(messages, false);
    Json answer = { { "invocations", Json::array({ roomChatInvocation(1001, u"running"_s).toJson() }) } };
    http.route("POST", u"/im/agent.invocation.status"_s, FakeHttpReply::json(200, QByteArray::fromStdString(answer.dump())));
    auto& c = make();
    test::await(c.attach());
    ASSERT_TRUE(test::runUntil([&] { return requestsTo(u"/im/agent.invocation.status"_s) == 3 && !c.invocationLoading(); }));
    const auto asked = requestsOf(u"/im/agent.invocation.status"_s);
    std::vector<std::size_t> sizes;
    qint64 previous = 0;
    for (const auto& r : asked) {
        const Json ids = Json::parse(r.body.toStdString())["trigger_msg_ids"];
        sizes.push_back(ids.size());
        // Each batch must begin above the last id of the one before, so the batches neither
        // overlap nor run backwards.
        EXPECT_GT(ids.front().get<qint64>(), previous);
        previous = ids.back().get<qint64>();
    }
    // 230 messages make two full batches and a rest of 30.
    EXPECT_EQ(sizes, (std::vector<std::size_t> { 100, 100, 30 }));
    EXPECT_EQ(c.invocationsFor(1001).size(), 1);
    EXPECT_TRUE(c.invocationsFor(std::nullopt).isEmpty());

    // Running: the next query follows 2 s after this one ended; once done, polling stops.
    answer = { { "invocations", Json::array({ roomChatInvocation(1001, u"failed"_s).toJson() }) } };
    http.route("POST", u"/im/agent.invocation.status"_s, FakeHttpReply::json(200, QByteArray::fromStdString(answer.dump())));
    fakeClock.advance(1999);
    EXPECT_EQ(requestsTo(u"/im/agent.invocation.status"_s), 3);
    fakeClock.advance(1);
    // The poll asks for all three batches again, 3 + 3 = 6 requests, though only one invocation
    // was running.
    ASSERT_TRUE(test::runUntil([&] { return requestsTo(u"/im/agent.invocation.status"_s) == 6 && !c.invocationLoading(); }));
    // A failed invocation is finished, so even 5 s later there is no further query. It can still
    // be retried by hand.
    fakeClock.advance(5000);
    EXPECT_EQ(requestsTo(u"/im/agent.invocation.status"_s), 6);
    EXPECT_TRUE(c.canRetryInvocation(c.invocationsFor(1001).at(0)));
}

TEST_F(RoomChatSendingTest, RetryingAnInvocationAnsweredWithAConflictShowsItsTextAndRefreshes)
{
    auto m = roomChatText(1, u"@小鹈 看看"_s, u"staff:1"_s);
    m.mentions.push_back(ImMention { u"agent"_s, u"a1"_s, {} });
    // The same kind of message from another member; its invocation is visible to the user but not
    // theirs to retry.
    auto other = roomChatText(2, u"@小鹈 我的"_s, u"staff:2"_s);
    other.mentions.push_back(ImMention { u"agent"_s, u"a1"_s, {} });
    page({ m, other }, false);
    const Json answer = { { "invocations",
        Json::array({ roomChatInvocation(1001, u"failed"_s).toJson(), roomChatInvocation(1002, u"failed"_s).toJson() }) } };
    http.route("POST", u"/im/agent.invocation.status"_s, FakeHttpReply::json(200, QByteArray::fromStdString(answer.dump())));
    http.route("POST", u"/im/agent.invocation.retry"_s, FakeHttpReply::json(409, "{}"));
    auto& c = make();
    test::await(c.attach());
    ASSERT_TRUE(test::runUntil([&] { return c.invocationsFor(1002).size() == 1 && !c.invocationLoading(); }));
    EXPECT_FALSE(test::await(c.retryInvocation(c.invocationsFor(1002).at(0)))) << "someone else's message";
    EXPECT_EQ(requestsTo(u"/im/agent.invocation.retry"_s), 0);
    const int queries = requestsTo(u"/im/agent.invocation.status"_s);
    // Held, so the refresh the conflict starts cannot clear the text before it is read.
    http.route("POST", u"/im/agent.invocation.status"_s,
        FakeHttpReply::json(200, QByteArray::fromStdString(answer.dump())).held());
    // A retry refused locally returns false, but an error answer is thrown on to the caller. The
    // text is already stored when that happens.
    EXPECT_THROW(test::await(c.retryInvocation(c.invocationsFor(1001).at(0))), ImApiException);
    EXPECT_EQ(c.invocationError(), roomErrorText(ImErrorKind::Conflict));
    ASSERT_TRUE(test::runUntil([&] { return requestsTo(u"/im/agent.invocation.status"_s) == queries + 1; }));
    http.release();
    ASSERT_TRUE(test::runUntil([&] { return !c.invocationLoading(); }));
    EXPECT_FALSE(c.invocationError()) << "the refreshed state replaces the text";
}

TEST_F(RoomChatSendingTest, DisplayedReadMarksOnlyBusinessMessagesAndSkipsRecallEvents)
{
    const auto recallEvent = [](qint64 seq) {
        auto m = roomChatText(seq, {}, u"staff:2"_s);
        m.msgType = u"system"_s;
        m.content.reset();
        // A recall event points five sequences back: the one at 11 recalls sequence 6, message
        // 1006. Neither target is loaded, so the events have no row of their own to change.
        m.recall = ImRecallInfo { 1000 + seq - 5, seq - 5, u"staff:2"_s, {}, u"staff:2"_s, {} };
        return m;
    };
    auto restricted = roomChatText(9, u"x"_s);
    restricted.msgType = u"restricted"_s;
    auto system = roomChatText(14, u"通知"_s);
    system.msgType = u"system"_s;
    page({ roomChatText(10, u"十"_s), recallEvent(11), recallEvent(12), roomChatText(13, u"十三"_s), restricted, system,
             roomChatText(20, u"二十"_s) },
        false);
    auto& c = make();
    test::await(c.attach());
    struct Case {
        qint64 seq;
        bool taken;
    };
    // The order matters: 10 moves the mark forward, so the second 10 no longer does, and 7 lies
    // behind it. The 9 is refused because a restricted message does not count as read.
    for (const Case& k : { Case { 9, false }, Case { 10, true }, Case { 10, false }, Case { 7, false } })
        EXPECT_EQ(c.markDisplayedOrdinarySeq(k.seq), k.taken) << k.seq;
    // Starting from 10, the events at 11 and 12 follow without a gap. The run ends at 13, an
    // ordinary message that has to be displayed first.
    EXPECT_TRUE(c.markContiguousDisplayedRecallEvents());
    EXPECT_EQ(c.displayedReadSeq(), 12);
    EXPECT_FALSE(c.markContiguousDisplayedRecallEvents());
    EXPECT_FALSE(c.markDisplayedOrdinarySeq(14)) << "a system message without a recall";
    EXPECT_FALSE(c.markDisplayedOrdinarySeq(15)) << "not held";
    // The mark may jump over 13 and 14: what counts is that 20 is held and is an ordinary message.
    EXPECT_TRUE(c.markDisplayedOrdinarySeq(20));
    // One report for each move of the mark; the refused calls leave no entry.
    EXPECT_EQ(visibleReads, (std::vector<qint64> { 10, 12, 20 }));
}

// Adds the two sources of the roster: the management view, which knows roles and allowed actions,
// and the member list, which knows agents, avatars and signatures. The builders produce reply
// bodies, so a test can let either source succeed or fail by itself.
class RoomChatRosterTest : public RoomChatSendingTest {
protected:
    QByteArray viewBody(std::vector<ImGroupManagementMember> members)
    {
        ImGroupManagementView view;
        view.schemaVersion = 1;
        view.roomId = u"r1"_s;
        view.caller.principal = u"staff:1"_s;
        view.caller.membershipEpoch = 3;
        view.members = std::move(members);
        return QByteArray::fromStdString(view.toJson().dump());
    }
    static ImGroupManagementMember governed(QString principal, QString role)
    {
        ImGroupManagementMember m;
        m.principal = std::move(principal);
        // Reads the name from the member, because the parameter has been moved from by now.
        m.displayNameSnapshot = u"名"_s + m.principal;
        m.groupRole = std::move(role);
        m.membershipEpoch = 3;
        // Gives each entry an action, so a test can see it disappear when the view can no longer
        // be loaded.
        m.actions.canRemove = true;
        return m;
    }
    static Json memberJson(QString principal, QString role, QString signature)
    {
        ImMember m;
        m.principal = std::move(principal);
        m.role = std::move(role);
        m.status = std::make_shared<const Json>(0);
        m.membershipEpoch = 3;
        m.signature = std::move(signature);
        m.avatarUrl = u"https://a/"_s + m.principal;
        return m.toJson();
    }
    // A controller with a governance client. One from the plain setup has none, and its refresh is
    // then counted on the member list alone.
    RoomChatController& makeGroup()
    {
        auto s = setup();
        s.governanceClient = governance;
        return make(s);
    }
};

TEST_F(RoomChatRosterTest, MergesTheViewWithAgentsOfTheMemberListAndSurvivesFailedLegs)
{
    http.route("GET", u"/im/group.management.get"_s,
        FakeHttpReply::json(200, viewBody({ governed(u"staff:1"_s, u"owner"_s), governed(u"staff:2"_s, u"member"_s) })));
    const Json members = Json::array({ memberJson(u"staff:2"_s, u"team"_s, u"在忙"_s),
        memberJson(u"agent:a1"_s, u"agent"_s, {}), memberJson(u"staff:7"_s, u"team"_s, {}) });
    http.route("GET", u"/im/member.list"_s, FakeHttpReply::json(200, QByteArray::fromStdString(members.dump())));
    auto& c = makeGroup();
    test::await(c.refreshMembers());
    auto roster = c.managementRoster();
    // Two governed people and one agent: staff:7 is in the member list but not in the view, so it
    // adds no entry.
    ASSERT_EQ(roster.size(), 3u) << "staff only in the member list is left out";
    EXPECT_TRUE(roster[0].isOwner());
    // The entries are joined by principal: the role comes from the view, the signature and avatar
    // from the member list.
    EXPECT_EQ(roster[1].signature, u"在忙"_s);
    EXPECT_EQ(roster[1].avatarUrl, u"https://a/staff:2"_s);
    EXPECT_TRUE(roster[2].isAgent());
    EXPECT_FALSE(roster[0].isAgent());
    EXPECT_TRUE(c.governanceLoaded());
    EXPECT_TRUE(c.membersLoaded());

    // Governance fails: same entries, no authority.
    http.route("GET", u"/im/group.management.get"_s, FakeHttpReply::json(500, "{}"));
    test::await(c.refreshMembers());
    roster = c.managementRoster();
    // The people of the last good view stay listed, but ownership and actions are withdrawn until
    // a view loads again.
    ASSERT_EQ(roster.size(), 3u);
    EXPECT_TRUE(roster[0].fromGovernance);
    EXPECT_FALSE(roster[0].isOwner());
    EXPECT_FALSE(roster[1].actions);
    EXPECT_EQ(c.governanceError(), u"消息加载失败，可重试"_s);
    EXPECT_FALSE(c.governance());

    // Governance back, members failing: governed members only, without avatars.
    http.route("GET", u"/im/group.management.get"_s, FakeHttpReply::json(200, viewBody({ governed(u"staff:1"_s, u"owner"_s) })));
    http.route("GET", u"/im/member.list"_s, FakeHttpReply::json(503, "{}"));
    test::await(c.refreshMembers());
    roster = c.managementRoster();
    // The failed member list takes the agent and the avatars with it, and staff:2 is gone because
    // the new view no longer names it.
    ASSERT_EQ(roster.size(), 1u);
    EXPECT_FALSE(roster[0].avatarUrl);
    EXPECT_FALSE(c.membersLoaded());
    EXPECT_TRUE(c.mentionableAgents().empty());
    EXPECT_EQ(c.membersError(), roomErrorText(ImErrorKind::AuthUnavailable));
}

TEST_F(RoomChatRosterTest, BothLegsFailingLeaveAnEmptyRoster)
{
    http.route("GET", u"/im/group.management.get"_s, FakeHttpReply::json(500, "{}"));
    http.route("GET", u"/im/member.list"_s, FakeHttpReply::json(500, "{}"));
    auto& c = makeGroup();
    test::await(c.refreshMembers());
    // This controller has never loaded a view, so there are no earlier people to fall back on.
    EXPECT_TRUE(c.managementRoster().empty());
    EXPECT_FALSE(c.governanceLoaded());
    EXPECT_FALSE(c.membersLoaded());
    EXPECT_TRUE(c.governanceError());
    EXPECT_TRUE(c.membersError());
    EXPECT_FALSE(c.rosterLoading());
}

TEST_F(RoomChatRosterTest, RequestsDuringAPassCostOneMorePass)
{
    // The hold applies to each request on this route, so the second pass waits for a release of
    // its own.
    http.route("GET", u"/im/member.list"_s, FakeHttpReply::json(200, "[]").held());
    auto& c = make();
    int done = 0;
    const auto ask = [&] {
        // The coroutine gets pointers as parameters, since the lambda object is gone after the
        // statement. Both targets outlive it because the test waits for all four calls.
        spawn([](RoomChatController* c, int* done) -> Task<> {
            auto t = c->refreshMembers();
            co_await std::move(t);
            ++*done;
        }(&c, &done));
    };
    ask();
    ASSERT_TRUE(test::runUntil([&] { return http.waiting() == 1; }));
    // Three calls while the first pass is on its way; together they ask for a single further pass.
    ask();
    ask();
    ask();
    http.release();
    ASSERT_TRUE(test::runUntil([&] { return http.waiting() == 1; }));
    // Even the first caller is not released after its own pass: it waits until the follow-up pass
    // is over.
    EXPECT_EQ(done, 0);
    http.release();
    ASSERT_TRUE(test::runUntil([&] { return done == 4; }));
    // Four callers, two requests.
    EXPECT_EQ(requestsTo(u"/im/member.list"_s), 2);
}

TEST(RoomChatTypes, PrincipalTailAndErrorTexts)
{
    EXPECT_EQ(principalTail(u"staff:12"_s), u"12"_s);
    EXPECT_EQ(principalTail(u"plain"_s), u"plain"_s);
    // With nothing after the colon the whole principal is returned, so there is still something to
    // show.
    EXPECT_EQ(principalTail(u"staff:"_s), u"staff:"_s);
    EXPECT_EQ(principalTail(std::nullopt), u""_s);
    EXPECT_EQ(roomErrorText(ImErrorKind::SessionInvalid), u"登录已失效，请重新登录"_s);
    // A kind without a sentence of its own falls back to the general loading error.
    EXPECT_EQ(roomErrorText(ImErrorKind::RoomDisbanded), u"消息加载失败，可重试"_s);
    EXPECT_EQ(roomErrorText(ImErrorKind::Unknown), u"消息加载失败，可重试"_s);
    EXPECT_EQ(roomErrorText(ImErrorKind::Network), u"网络不可用，请检查网络"_s);
}

TEST_F(RoomChatSendingTest, RowChangesNameOnlyTheRowsThatChanged)
{
    page({ roomChatText(1, u"一"_s), roomChatText(2, u"二"_s), roomChatText(3, u"三"_s) }, false);
    auto& c = make();
    attachConnected();
    // Keeps the pointer to check later that an untouched row is the same object and was not
    // rebuilt.
    const RoomChatRowPtr first = c.rows()->at(0);
    auto recall = roomChatText(4, {}, u"staff:2"_s);
    recall.msgType = u"system"_s;
    recall.content.reset();
    recall.recall = ImRecallInfo { 1002, 2, u"staff:2"_s, {}, u"staff:2"_s, {} };
    live(recall);
    using Step = ListChangeSet::Step;
    using Kind = ListChangeSet::Kind;
    // The recall of sequence 2 updates the row at index 1, and the event itself adds no row.
    EXPECT_EQ(c.rowChanges().steps(), (std::vector<Step> { Step { Kind::Update, 1, 1 } }));
    EXPECT_EQ(c.rows()->at(0).get(), first.get());

    c.send(u"好的"_s);
    // The steps describe the latest change alone, so the earlier update is not listed again. The
    // echo lands after rows 0 to 2, at index 3.
    EXPECT_EQ(c.rowChanges().steps(), (std::vector<Step> { Step { Kind::Insert, 3, 1 } }));
    live(mine(5, u"好的"_s, c.pendingEchoes().back().clientMsgId));
    // The echo's row and the stored message's row are different rows at the same place, hence a
    // removal and an insertion and not an update.
    EXPECT_EQ(c.rowChanges().steps(), (std::vector<Step> { Step { Kind::Remove, 3, 1 }, Step { Kind::Insert, 3, 1 } }));
    EXPECT_EQ(c.rows()->size(), 4u);
}

TEST_F(RoomChatSendingTest, AnInvalidSessionFailsEveryEchoAndStopsTheRoom)
{
    auto& c = make();
    attachConnected();
    c.send(u"发出去了吗"_s);
    ASSERT_EQ(c.pendingEchoes().back().state, RoomRowState::Pending);
    // The 401 comes from an ordinary history request; no socket event is needed to end the
    // session.
    http.route("GET", u"/im/history.paginate"_s, FakeHttpReply::json(401, "{}"));
    test::await(c.reload());
    EXPECT_EQ(c.fatalKind(), ImErrorKind::SessionInvalid);
    EXPECT_FALSE(c.terminal());
    EXPECT_FALSE(c.connected());
    // The echo fails at once, without the clock moving, because no copy can arrive any more.
    EXPECT_EQ(c.pendingEchoes().back().state, RoomRowState::Failed);
    EXPECT_EQ(c.rows()->back()->state, RoomRowState::Failed);
    const QString id = c.pendingEchoes().back().clientMsgId;
    // Both calls are ignored: the retry leaves the echo failed and the send adds no second one.
    c.retry(id);
    c.send(u"再来"_s);
    EXPECT_EQ(c.pendingEchoes().size(), 1u);
    EXPECT_EQ(c.pendingEchoes().back().clientMsgId, id);
    const int pages = requestsTo(u"/im/history.paginate"_s);
    test::await(c.reload());
    test::await(c.refreshMembers());
    // Further reloads send nothing once the session is known to be invalid.
    EXPECT_EQ(requestsTo(u"/im/history.paginate"_s), pages);
    // The time at which the echo would have timed out passes without adding or removing anything.
    fakeClock.advance(RoomChatController::kEchoTimeoutMs);
    EXPECT_EQ(c.pendingEchoes().size(), 1u);
}

} // namespace
} // namespace pelican
