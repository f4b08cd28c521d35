/*
 * Exercises how a human conversation is started, from the id sent with a group creation up to the
 * selection of the resulting room. The first half drives the coordinator and the one-or-many
 * decision through plain callbacks, so no session is needed and the fixture's counters show which
 * calls went out. The second half runs ConversationStarter against a scripted server, with the
 * person picker replaced by a canned answer and identity changes simulated by moving home.epoch.
 * In both halves recorded requests are the main evidence: refused input must leave none, and a
 * repeated start must not add one.
 */
#include "state/im/conversation_starter.h"

#include "core/errors.h"
#include "state/im/im_session_fixture.h"
#include "state/room/room_chat_controller.h"
#include "state/workbench/people_sources.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::imRoomJson;

TEST(MintGroupRequestIdTest, ThirtyTwoLowerCaseHexDigitsFreshEachTime)
{
    const QString a = mintGroupRequestId();
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{32}$"_s).match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, mintGroupRequestId());
}

/// The coordinator over a scripted creation: each call answers the next outcome.
class HumanGroupCreateTest : public ::testing::Test {
protected:
    // One entry per creation attempt, failed ones included, because the callback records before it
    // throws.
    struct Sent {
        QString title;
        QStringList members;
        QString requestId;
    };

    // The callbacks capture the fixture, so every coordinator made in one test shares sent,
    // failNext and minted. The creation callback is a coroutine, so its exception reaches the
    // caller when the task is awaited. Each minted id differs from the one before, which lets
    // tests tell a reused id from a new one.
    HumanGroupCreateCoordinator make()
    {
        return HumanGroupCreateCoordinator(
            [this](QString title, QStringList members, QString requestId) -> Task<ImCreatedRoom> {
                sent.push_back({ title, members, requestId });
                if (failNext) {
                    // Cleared before throwing so that exactly one attempt fails and the retry
                    // succeeds.
                    failNext = false;
                    throw ImApiException(ImErrorKind::Network);
                }
                co_return ImCreatedRoom { answerRoomId, u"active"_s, u"t"_s };
            },
            [this] { return u"req-"_s + QString::number(++minted); });
    }

    std::vector<Sent> sent;
    bool failNext = false;
    QString answerRoomId = u"g1"_s;
    int minted = 0;
};

TEST_F(HumanGroupCreateTest, PayloadsAreCheckedBeforeAnyRequest)
{
    struct Case {
        const char* name;
        QString title;
        QStringList members;
        QString field;
    };
    // Each row breaks one rule and names the argument the error must carry. The lengths sit one
    // past the limit: 81 characters against the 80 accepted at the end of the test, and 51
    // members. The repeated character is a single UTF-16 unit, so the string's size equals its
    // character count.
    const Case refused[] = {
        { "81 characters", QString(81, QChar(0x7EC4)), { u"staff:1"_s }, u"title"_s },
        { "blank title", u"  "_s, { u"staff:1"_s }, u"title"_s },
        { "no members", u"群"_s, {}, u"members"_s },
        { "not canonical", u"群"_s, { u"staff:01"_s }, u"members"_s },
        { "51 members", u"群"_s, [] {
             QStringList m;
             for (int i = 1; i <= 51; ++i)
                 m.append(u"staff:"_s + QString::number(i));
             return m;
         }(),
            u"members"_s },
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        auto coordinator = make();
        try {
            test::await(coordinator.create(c.members, c.title));
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), c.field);
        }
    }
    // Covers all the rows at once, since the coordinators made in the loop append to the same
    // vector.
    EXPECT_TRUE(sent.empty());

    auto coordinator = make();
    EXPECT_EQ(test::await(coordinator.create({ u"staff:1"_s }, QString(80, QChar(0x7EC4)))), u"g1"_s) << "80 runes";
}

TEST_F(HumanGroupCreateTest, MembersAreTrimmedDedupedAndSorted)
{
    auto coordinator = make();
    // The trailing space on the second staff:2 makes it a duplicate only after trimming, so
    // trimming has to come before the duplicate check: three inputs become two members.
    test::await(coordinator.create({ u"staff:2"_s, u"staff:1"_s, u"staff:2 "_s }, u" 面料群 "_s));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].members, (QStringList { u"staff:1"_s, u"staff:2"_s }));
    EXPECT_EQ(sent[0].title, u"面料群"_s);
}

TEST_F(HumanGroupCreateTest, ARetryAfterAFailureReusesTheRequestIdAndACreatedGroupIsAnsweredAgain)
{
    // One coordinator must serve the whole test, because the retry id and the created room are
    // expected to carry over from call to call.
    auto coordinator = make();
    const QStringList members { u"staff:3"_s, u"staff:2"_s };
    failNext = true;
    EXPECT_THROW(test::await(coordinator.create(members, u"群"_s)), ImApiException);
    EXPECT_EQ(test::await(coordinator.create(members, u"群"_s)), u"g1"_s);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].requestId, sent[1].requestId);

    for (int again = 0; again < 2; ++again)
        EXPECT_EQ(test::await(coordinator.create(members, u"群"_s)), u"g1"_s) << "again " << again;
    EXPECT_EQ(sent.size(), 2u) << "no request once created";
    // Once a group exists, the same payload is answered with its room id, but a different title is
    // an error rather than a second group.
    EXPECT_THROW(test::await(coordinator.create(members, u"另一个群"_s)), StateError);
}

TEST_F(HumanGroupCreateTest, AnotherPayloadBeforeCreationGetsANewRequestId)
{
    auto coordinator = make();
    failNext = true;
    EXPECT_THROW(test::await(coordinator.create({ u"staff:2"_s }, u"一"_s)), ImApiException);
    // A reply with a blank room id counts as a failure even though the call itself succeeded. The
    // changed title has already forced a new request id, and the third attempt, with the same
    // payload, must send that second id again.
    answerRoomId = u" "_s;
    EXPECT_THROW(test::await(coordinator.create({ u"staff:2"_s }, u"二"_s)), StateError) << "no room id";
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].requestId, sent[1].requestId);
    answerRoomId = u"g2"_s;
    EXPECT_EQ(test::await(coordinator.create({ u"staff:2"_s }, u"二"_s)), u"g2"_s);
    EXPECT_EQ(sent[2].requestId, sent[1].requestId) << "the empty answer keeps the id for a retry";
}

TEST(StartResolvedHumanConversationTest, OnePersonIsADirectChatMoreAreAGroup)
{
    QStringList calls;
    auto group = [&](QString title, QStringList principals) -> Task<QString> {
        calls.append(u"group "_s + title + u" "_s + principals.join(u','));
        co_return u"g"_s;
    };
    auto direct = [&](QString principal) -> Task<QString> {
        calls.append(u"direct "_s + principal);
        co_return u"d"_s;
    };
    const ImPersonOption a { u"staff:2"_s, u"王芳"_s, {}, {} };
    const ImPersonOption b { u"staff:3"_s, u"赵强"_s, {}, {} };
    EXPECT_EQ(test::await(startResolvedHumanConversation(group, direct, { a }, u"群"_s)), u"d"_s);
    EXPECT_EQ(test::await(startResolvedHumanConversation(group, direct, { a, b }, u"群"_s)), u"g"_s);
    EXPECT_EQ(calls, (QStringList { u"direct staff:2"_s, u"group 群 staff:2,staff:3"_s }));
    // Neither callback ever throws, so the errors for zero and for 51 people must come from
    // startResolvedHumanConversation itself.
    EXPECT_THROW(test::await(startResolvedHumanConversation(group, direct, {}, u"群"_s)), ArgumentError);
    EXPECT_THROW(
        test::await(startResolvedHumanConversation(group, direct, QList<ImPersonOption>(51, a), u"群"_s)), ArgumentError);
}

class ConversationStarterTest : public test::ImSessionFixture {
protected:
    ConversationStarterTest()
    {
        people = std::make_unique<PeopleSources>(home);
        ConversationStarterInputs host;
        host.showDesktopMessages = [this] { ++messagesShown; };
        // Keeps the inputs and answers at once, so a test can later call the picker's
        // createConversation callback itself.
        host.showPersonPicker = [this](PersonPickerPageModel::Inputs inputs) -> Task<std::optional<QString>> {
            picker = inputs;
            co_return pickerAnswer;
        };
        conversations = std::make_unique<ConversationStarter>(home, rooms, *people, std::move(host));
        startSession();
        listRooms({ imRoomJson(u"a"_s), imRoomJson(u"d12"_s, "direct") });
        server.route("POST", u"/im/direct.ensure"_s, test::imJsonReply({ { "room_id", "d12" }, { "created", false } }));
    }
    // The workspace is shut down and awaited while the starter still exists; the starter then goes
    // before the people and rooms it was built with.
    ~ConversationStarterTest() override
    {
        if (workspace)
            test::await(workspace->shutdown());
        conversations.reset();
    }

    test::WorkspaceRoomOpening rooms;
    std::unique_ptr<PeopleSources> people;
    std::unique_ptr<ConversationStarter> conversations;
    int messagesShown = 0;
    std::optional<PersonPickerPageModel::Inputs> picker;
    std::optional<QString> pickerAnswer;
};

TEST_F(ConversationStarterTest, DirectChatPrincipalsAreCheckedBeforeAnyRequest)
{
    // The first value is well formed yet still refused; the group picker test finds the same
    // principal among the hidden ones. The others cover zero, a leading zero, another prefix, a
    // missing number and full-width digits, which a Unicode-aware digit test would let through.
    for (const QString& principal : { u"staff:1"_s, u"staff:0"_s, u"staff:01"_s, u"user:5"_s, u"staff:"_s, u"staff:１２"_s }) {
        SCOPED_TRACE(principal.toStdString());
        test::await(conversations->startDirectChatWithPrincipal(principal));
    }
    EXPECT_TRUE(requestsTo(u"/im/direct.ensure"_s).isEmpty());

    // The surrounding spaces must be gone from the request's target. The second argument asks for
    // the messages view to be shown; without it the counter stays at zero, as the next test
    // checks.
    test::await(conversations->startDirectChatWithPrincipal(u" staff:12 "_s, true));
    const auto ensures = requestsTo(u"/im/direct.ensure"_s);
    ASSERT_EQ(ensures.size(), 1);
    EXPECT_EQ(bodyOf(ensures[0])["target"], "staff:12");
    ASSERT_TRUE(workspace->selectedRoom());
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"d12"_s);
    EXPECT_EQ(messagesShown, 1);
    EXPECT_FALSE(conversations->directChatStartInFlight());
}

TEST_F(ConversationStarterTest, ASecondStartWhileTheFirstWaitsIsIgnored)
{
    server.route("POST", u"/im/direct.ensure"_s, test::imJsonReply({ { "room_id", "d12" } }).held());
    auto first = conversations->startDirectChatWithPrincipal(u"staff:12"_s);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // This await finishes while the first reply is still held, so the second start is dropped, not
    // queued behind the first.
    test::await(conversations->startDirectChatWithPrincipal(u"staff:13"_s));
    server.release();
    test::await(std::move(first));
    EXPECT_EQ(requestsTo(u"/im/direct.ensure"_s).size(), 1);
    EXPECT_EQ(messagesShown, 0) << "not asked for";
}

TEST_F(ConversationStarterTest, AFailedStartIsToldOnlyWhileTheSameClientRuns)
{
    server.route("POST", u"/im/direct.ensure"_s, FakeHttpReply::json(500, "{}"));
    test::await(conversations->startDirectChatWithPrincipal(u"staff:12"_s));
    EXPECT_EQ(home.noticeTexts(), QStringList { u"打开单聊失败，请重试"_s });

    server.route("POST", u"/im/direct.ensure"_s, FakeHttpReply::json(500, "{}").held());
    auto start = conversations->startDirectChatWithPrincipal(u"staff:12"_s);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // Changes the identity while the request is in flight, so the failure arrives for a client
    // that is no longer current. The notice count then stays at the one left by the first failure,
    // and the in-flight flag must still clear.
    ++home.epoch;
    server.release();
    test::await(std::move(start));
    EXPECT_EQ(home.notices.size(), 1u) << "silent for another identity";
    EXPECT_FALSE(conversations->directChatStartInFlight());
}

TEST_F(ConversationStarterTest, AComposedGroupOpensTheCreatedRoomAndOnePersonOpensADirectChat)
{
    server.route("POST", u"/im/group.create"_s, test::imJsonReply({ { "room_id", "a" }, { "phase", "active" }, { "created_at", "t" } }));
    pickerAnswer = u"a"_s;
    test::await(conversations->composeGroupChat());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->mode, PersonPickerMode::Group);
    EXPECT_TRUE(picker->desktop);
    EXPECT_TRUE(picker->hiddenPrincipals.contains(u"staff:1"_s));
    ASSERT_TRUE(workspace->selectedRoom());
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"a"_s);

    const ImPersonOption two { u"staff:2"_s, u"王芳"_s, {}, {} };
    const ImPersonOption three { u"staff:3"_s, u"赵强"_s, {}, {} };
    // One person takes the direct route set up in the constructor, so only the next call, with two
    // people, reaches group.create. Its members are passed as 3, 2 and sent as 2, 3.
    EXPECT_EQ(test::await(picker->createConversation(u"群"_s, { two })), u"d12"_s);
    EXPECT_EQ(test::await(picker->createConversation(u"群"_s, { three, two })), u"a"_s);
    const auto groups = requestsTo(u"/im/group.create"_s);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(bodyOf(groups[0])["members"], Json({ "staff:2", "staff:3" }));
    EXPECT_EQ(bodyOf(groups[0])["client_request_id"].get<std::string>().size(), 32u);
}

TEST_F(ConversationStarterTest, APreparedAgentChatOpensOnlyForTheSameIdentity)
{
    // The room id is padded with spaces to show that the prepared chat holds the trimmed id.
    server.route("POST", u"/im/agent.direct.ensure"_s,
        test::imJsonReply({ { "room", { { "room_id", " a " }, { "title", "助手" }, { "room_type", "direct" }, { "scene", "agent" },
                                       { "phase", "active" } } },
            { "agent_membership_epoch", 1 } }));
    const auto prepared = test::await(conversations->prepareAgentDirectChat(u"agent-1"_s));
    EXPECT_EQ(prepared.roomId, u"a"_s);
    ++home.epoch;
    EXPECT_FALSE(test::await(prepared.open()));
    EXPECT_FALSE(workspace->selectedRoom());
    // Going back to the original epoch makes the same prepared chat open, so a refused open does
    // not use it up.
    --home.epoch;
    EXPECT_TRUE(test::await(prepared.open()));
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"a"_s);

    EXPECT_THROW(test::await(conversations->prepareAgentDirectChat(u"  "_s)), StateError);
}

} // namespace
} // namespace pelican
