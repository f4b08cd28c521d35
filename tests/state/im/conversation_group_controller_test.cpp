/*
 * Drives a conversation group controller against a fake HTTP server and checks what it sends,
 * holds and logs. A load replaces the held snapshot unless a newer load has started. Writes form a
 * queue: each waits for the one before it and sends the revision held at that moment as its
 * expected revision. A write that fails is followed by a reload, so the next one starts from the
 * server's revision. The tests script the server's replies first, then start loads or writes and
 * compare the recorded requests.
 */
#include "state/im/conversation_group_controller.h"

#include "log/log.h"
#include "net/im/im_conversation_group_client.h"
#include "state/im/im_bearer_test_client.h"
#include "support/event_loop.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// With the defaults, groupsDocument(7) gives a valid document of revision 7 without groups or
// assignments.
QByteArray groupsDocument(int revision, const char* groups = "[]", const char* assignments = "{}")
{
    return QByteArrayLiteral("{\"revision\":") + QByteArray::number(revision) + ",\"groups\":" + groups
        + ",\"assignments\":" + assignments + "}";
}

class ConversationGroupControllerTest : public ::testing::Test {
protected:
    // The order of these members matters: the controller is built from im.core, so it must come
    // after im, and it is then also destroyed before it.
    test::ImBearerTestClient im;
    test::FakeHttpServer& server = im.server;
    std::unique_ptr<ConversationGroupController> controller
        = std::make_unique<ConversationGroupController>(std::make_shared<ImConversationGroupClient>(im.core));

    // SetUp runs after the members above are built, so lines logged while building them are
    // dropped too, and the log checks see the test's own lines.
    void SetUp() override { Log::resetForTesting(); }
    ~ConversationGroupControllerTest() override { Log::resetForTesting(); }

    // A test may call this again to change the answer for the loads that follow.
    void answerGet(QByteArray body, int status = 200)
    {
        server.route("POST", u"/im/conversation.group.get"_s, FakeHttpReply::json(status, std::move(body)));
    }
    void answerSets(QList<FakeHttpReply> replies)
    {
        // One reply for each write, in order, so the list has to be as long as the number of
        // writes that reach the server.
        server.routeSequence("POST", u"/im/conversation.group.set"_s, std::move(replies));
    }
    /// "get" or the body of each "set", in the order the server received them.
    QStringList calls() const
    {
        // Writes are told from loads by the path alone. The full body is kept for a write because
        // the revision it carries is what the tests compare.
        QStringList out;
        for (const auto& r : server.requests())
            out.append(r.path.endsWith(u".get"_s) ? u"get"_s : QString::fromUtf8(r.body));
        return out;
    }
};

TEST_F(ConversationGroupControllerTest, LoadsAndOnlyTheNewestOverlappingLoadApplies)
{
    // The older load gets revision 9 and the newer one revision 2, so a controller that merely
    // kept the highest revision would fail here: the order of starting decides.
    server.routeSequence("POST", u"/im/conversation.group.get"_s,
        { FakeHttpReply::json(200, groupsDocument(9)).held(),
            FakeHttpReply::json(200, groupsDocument(2, R"([{"id":"g1","name":"供应商","order":3}])", R"({"im:r1":["g1"]})")) });
    int notifications = 0;
    QObject::connect(controller.get(), &ChangeNotifier::changed, [&] { ++notifications; });
    auto first = controller->load();
    // The first request must have reached the server before the second load starts, or the two
    // could take each other's replies.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    EXPECT_TRUE(controller->loading());
    test::await(controller->load());
    EXPECT_FALSE(controller->loading());
    EXPECT_TRUE(controller->loaded());
    EXPECT_EQ(controller->snapshot().revision, 2);
    EXPECT_EQ(controller->snapshot().assignments.value(u"im:r1"_s), QStringList { u"g1"_s });
    EXPECT_EQ(server.lastRequest().body, "{}");

    // The held reply arrives only now. It changes nothing and sends no notification, so the count
    // stays at three.
    server.release();
    test::await(std::move(first));
    EXPECT_EQ(controller->snapshot().revision, 2) << "the older load's answer is dropped";
    EXPECT_EQ(notifications, 3) << "two starts and the newest end";
}

TEST_F(ConversationGroupControllerTest, AFailedLoadKeepsWhatWasHeld)
{
    answerGet("", 503);
    test::await(controller->load());
    EXPECT_FALSE(controller->loaded());
    EXPECT_FALSE(controller->loading());
    EXPECT_TRUE(Log::pendingLines().join(u'\n').contains(u"load unavailable kind=ImApiException"_s));

    answerGet(groupsDocument(4, R"([{"id":"g1","name":"A","order":0}])"));
    test::await(controller->load());
    // Status 200 with an empty group name. The document is refused as a whole: revision 4 stays,
    // and loaded stays true from the load before.
    answerGet(R"({"revision":5,"groups":[{"id":"g1","name":""}]})");
    test::await(controller->load());
    EXPECT_TRUE(controller->loaded());
    EXPECT_EQ(controller->snapshot().revision, 4) << "a malformed answer is a failure";
    EXPECT_TRUE(Log::pendingLines().join(u'\n').contains(u"load unavailable kind=FormatError"_s));
}

TEST_F(ConversationGroupControllerTest, QuickWritesGoOutInOrderEachWithTheRevisionBeforeIt)
{
    answerSets({ FakeHttpReply::json(200, groupsDocument(3, R"([{"id":"g1","name":"A","order":0}])", R"({"im:r1":["g1"]})")),
        FakeHttpReply::json(200, groupsDocument(4, R"([{"id":"g1","name":"A","order":0}])")) });
    // Both writes start before either is awaited. The second still carries revision 3 from the
    // first answer, so its body cannot be built when it is queued. The first carries 0 because
    // nothing was loaded, and its answer also serves as the first load.
    auto add = controller->setMembership(u"im:r1"_s, u"g1"_s, true);
    auto remove = controller->setMembership(u"im:r1"_s, u"g1"_s, false);
    EXPECT_TRUE(test::await(std::move(add)));
    EXPECT_TRUE(test::await(std::move(remove)));
    EXPECT_EQ(calls(),
        (QStringList { uR"({"expected_revision":0,"assign":{"room_id":"im:r1","group_id":"g1","present":true}})"_s,
            uR"({"expected_revision":3,"assign":{"room_id":"im:r1","group_id":"g1","present":false}})"_s }));
    EXPECT_EQ(controller->snapshot().revision, 4);
    EXPECT_TRUE(controller->loaded());
}

TEST_F(ConversationGroupControllerTest, AnAnswerBelowTheHeldRevisionIsAcceptedButNotHeld)
{
    answerGet(groupsDocument(5, R"([{"id":"g1","name":"A","order":0}])"));
    test::await(controller->load());
    // The write succeeds, but its answer of revision 2 is older than the held 5. The caller gets
    // true while the snapshot stays at 5 with g1 alone.
    answerSets({ FakeHttpReply::json(200, groupsDocument(2)) });
    EXPECT_TRUE(test::await(controller->upsert({ u"g2"_s, u"B"_s, 1 })));
    EXPECT_EQ(controller->snapshot().revision, 5);
    EXPECT_EQ(controller->snapshot().groups.size(), 1u);
    EXPECT_EQ(server.lastRequest().body, R"({"expected_revision":5,"upsert":{"id":"g2","name":"B","order":1}})");
}

TEST_F(ConversationGroupControllerTest, ARefusedWriteReloadsAndTheNextWriteWaitsForThatRevision)
{
    answerGet(groupsDocument(7));
    answerSets({ FakeHttpReply::json(409, R"({"error":"stale","code":"stale_state"})"),
        FakeHttpReply::json(200, R"({"revision":8,"groups":[{"id":"x","name":"X"},{"id":"x","name":"Y"}]})"),
        FakeHttpReply::json(200, groupsDocument(9)) });
    // Three writes are queued at once. The first sends 0 and is refused, and the reload brings 7.
    // The second sends 7 and gets a malformed answer, and another reload brings 7 again. The third
    // sends 7 and gets 9. A failed write is not sent again, hence five requests.
    auto refused = controller->upsert({ u"g1"_s, u"A"_s, 0 });
    auto malformed = controller->upsert({ u"g2"_s, u"B"_s, 1 });
    auto last = controller->upsert({ u"g3"_s, u"C"_s, 2 });
    EXPECT_FALSE(test::await(std::move(refused)));
    EXPECT_FALSE(test::await(std::move(malformed))) << "two groups with one id refuse the whole answer";
    EXPECT_TRUE(test::await(std::move(last)));
    const auto seen = calls();
    ASSERT_EQ(seen.size(), 5);
    EXPECT_TRUE(seen[0].startsWith(uR"({"expected_revision":0,)"_s));
    EXPECT_EQ(seen[1], u"get"_s);
    EXPECT_TRUE(seen[2].startsWith(uR"({"expected_revision":7,"upsert":{"id":"g2")"_s)) << seen[2].toStdString();
    EXPECT_EQ(seen[3], u"get"_s);
    EXPECT_TRUE(seen[4].startsWith(uR"({"expected_revision":7,"upsert":{"id":"g3")"_s)) << seen[4].toStdString();
    EXPECT_EQ(controller->snapshot().revision, 9);
    EXPECT_TRUE(Log::pendingLines().join(u'\n').contains(u"write failed kind=ImApiException"_s));
}

TEST_F(ConversationGroupControllerTest, WritesQueuedBeforeDisposeCompleteFalseWithoutARequest)
{
    answerSets({ FakeHttpReply::json(200, groupsDocument(1)).held() });
    auto first = controller->upsert({ u"g1"_s, u"A"_s, 0 });
    auto second = controller->upsert({ u"g2"_s, u"B"_s, 1 });
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The first write is on the wire and the second still waits. After dispose the released answer
    // is not applied, so the revision stays 0 and the first write also ends in false.
    controller->dispose();
    server.release();
    EXPECT_FALSE(test::await(std::move(first)));
    EXPECT_FALSE(test::await(std::move(second)));
    EXPECT_EQ(server.requestCount(), 1);
    test::await(controller->load());
    EXPECT_EQ(server.requestCount(), 1) << "a load after dispose does nothing";
    EXPECT_EQ(controller->snapshot().revision, 0);
}

} // namespace
} // namespace pelican
