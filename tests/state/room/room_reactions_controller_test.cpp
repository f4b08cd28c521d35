/*
 * Drives the reactions controller against an API whose list calls stay open until the test settles
 * them, which makes batching, retries and late answers repeatable. Tracking messages starts
 * fetches, the fake records the ids asked for, and answering or failing the oldest open call lets
 * the controller go on. Retry waits run on a fake clock instead of real time. Changes to a
 * reaction take a separate path that is answered at once from a preset snapshot or refused.
 */
#include "state/room/room_reactions_controller.h"

#include "core/completer.h"
#include "core/errors.h"
#include "net/im/im_reaction_api.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <deque>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

/// Answers each reaction call when the test settles it, in order.
class RoomHeldReactionApi final : public ImReactionApi {
public:
    // One open request. It is shared between the queue and the suspended coroutine, so taking it
    // off the queue does not destroy the completer still being awaited.
    struct Call {
        std::vector<qint64> ids;
        Completer<std::vector<ImReactionSnapshot>> answer;
    };
    std::deque<std::shared_ptr<Call>> calls;
    // Keeps the ids of past calls too, whereas calls holds just the open ones; tests therefore
    // count fetches here.
    std::vector<std::vector<qint64>> asked;
    int sets = 0;
    std::optional<ImReactionSnapshot> setAnswer;

    Task<std::vector<ImReactionSnapshot>> listReactions(QString, std::vector<qint64> msgIds) override
    {
        // Recorded before the coroutine suspends, so a test can see the request while it is still
        // unanswered.
        asked.push_back(msgIds);
        auto call = std::make_shared<Call>();
        call->ids = msgIds;
        calls.push_back(call);
        const auto future = call->answer.future();
        co_return co_await future;
    }
    Task<ImReactionSnapshot> setReaction(QString, qint64, QString, QString, std::optional<QString>, bool,
        std::optional<qint64>) override
    {
        ++sets;
        // Without a preset answer the change fails with an exception, as a refusal by the server
        // would.
        if (!setAnswer)
            throw StateError(u"refused"_s);
        co_return *setAnswer;
    }

    /// Answers the oldest open call with empty snapshots at `revision`.
    void answer(qint64 revision = 0)
    {
        // Needs an open call, since front() on an empty deque is undefined. The call leaves the
        // queue before it is completed, so a fetch started in response queues up behind the
        // remaining ones.
        auto call = calls.front();
        calls.pop_front();
        std::vector<ImReactionSnapshot> out;
        for (const qint64 id : call->ids)
            out.push_back(ImReactionSnapshot { id, revision, {} });
        call->answer.complete(out);
        test::runUntil([] { return true; }, 0);
    }
    void fail()
    {
        auto call = calls.front();
        calls.pop_front();
        call->answer.fail(std::make_exception_ptr(StateError(u"down"_s)));
        test::runUntil([] { return true; }, 0);
    }
};

std::vector<qint64> roomReactionIds(qint64 first, qint64 count)
{
    std::vector<qint64> ids;
    for (qint64 i = 0; i < count; ++i)
        ids.push_back(first + i);
    return ids;
}

class RoomReactionsControllerTest : public ::testing::Test {
protected:
    ~RoomReactionsControllerTest() override
    {
        // Calls left open are failed while the controller and the API still exist, because a
        // destructor body runs before the members are destroyed. No coroutine is left waiting for
        // an answer.
        for (auto& call : api->calls)
            call->answer.fail(std::make_exception_ptr(StateError(u"test ended"_s)));
    }
    test::FakeClock clock;
    std::shared_ptr<RoomHeldReactionApi> api = std::make_shared<RoomHeldReactionApi>();
    RoomReactionsController reactions { api, u"r1"_s };
};

TEST_F(RoomReactionsControllerTest, FetchesNewMessagesInBatchesOfAHundredWithANotificationEach)
{
    int notified = 0;
    QObject::connect(&reactions, &ChangeNotifier::changed, &reactions, [&] { ++notified; });
    reactions.setMessages(roomReactionIds(1, 250));
    // Repeating the ids while their fetch is under way adds no request: 250 ids still make batches
    // of 100, 100 and 50.
    reactions.setMessages(roomReactionIds(1, 250));
    api->answer();
    api->answer();
    api->answer();
    ASSERT_EQ(api->asked.size(), 3u);
    EXPECT_EQ(api->asked[0], roomReactionIds(1, 100));
    EXPECT_EQ(api->asked[1], roomReactionIds(101, 100));
    EXPECT_EQ(api->asked[2], roomReactionIds(201, 50));
    EXPECT_EQ(notified, 3);
    reactions.setMessages(roomReactionIds(1, 250));
    EXPECT_EQ(api->asked.size(), 3u) << "the same ids fetch nothing";

    // A message that leaves and comes back is fetched again.
    reactions.setMessages(roomReactionIds(2, 249));
    reactions.setMessages(roomReactionIds(1, 250));
    ASSERT_EQ(api->asked.size(), 4u);
    // Dropping id 1 forgets that it was fetched, while ids 2 to 250 stay known, so the new batch
    // holds a single id.
    EXPECT_EQ(api->asked[3], (std::vector<qint64> { 1 }));
}

TEST_F(RoomReactionsControllerTest, FailedFetchesBackOffAndASuccessResetsTheWait)
{
    reactions.setMessages({ 7 });
    for (const qint64 wait : { 1000, 2000, 4000 }) {
        api->fail();
        const std::size_t before = api->asked.size();
        // One millisecond short of the wait nothing may be sent; the last one triggers the retry.
        // That retry leaves a new open call, which the next round fails, doubling the wait from
        // 1000 to 2000 to 4000.
        clock.advance(wait - 1);
        EXPECT_EQ(api->asked.size(), before) << wait;
        clock.advance(1);
        EXPECT_EQ(api->asked.size(), before + 1) << wait;
    }
    api->answer();
    EXPECT_EQ(reactions.backoffMs(), 1000);
}

TEST_F(RoomReactionsControllerTest, RevisionsGateRefetchesAndOldSnapshots)
{
    reactions.setMessages({ 7, 8 });
    api->answer();
    reactions.invalidate(7);
    ASSERT_EQ(api->asked.size(), 2u);
    // This answer is at revision 6, older than the 7 just announced. The controller goes on
    // measuring against 7, so announcing 7 again below starts no further fetch.
    api->answer(6);
    EXPECT_TRUE(reactions.reactionsOf(7).empty());
    reactions.invalidate(7);
    reactions.invalidate(5);
    EXPECT_EQ(api->asked.size(), 2u) << "revisions at or below the held one do nothing";
    reactions.invalidate();
    EXPECT_EQ(api->asked.size(), 3u) << "a reconnect fetches everything again";
    api->answer(7);
}

TEST_F(RoomReactionsControllerTest, AResetVoidsTheFetchUnderWay)
{
    reactions.setMessages({ 7 });
    reactions.reset();
    reactions.setMessages({ 9 });
    ASSERT_EQ(api->asked.size(), 2u);
    // Calls are settled oldest first, so this answers the voided request for 7 and the next line
    // the one for 9. The late answer must not bring 7 back.
    api->answer();
    api->answer();
    EXPECT_EQ(reactions.tracked(), (QList<qint64> { 9 }));
}

TEST_F(RoomReactionsControllerTest, ChangesAreRefusedForUntrackedOrBusyMessagesAndAppliedAtOnce)
{
    EXPECT_FALSE(test::await(reactions.set(7, u"emoji"_s, u"👍"_s, std::nullopt, true)));
    // An untracked message is turned down before the API is called.
    EXPECT_EQ(api->sets, 0);
    reactions.setMessages({ 7 });
    api->answer();
    api->setAnswer = ImReactionSnapshot { 7, 3, { ImReaction { u"emoji"_s, u"👍"_s, u"staff:1"_s, u"我"_s, {} } } };
    EXPECT_TRUE(test::await(reactions.set(7, u"emoji"_s, u"👍"_s, std::nullopt, true)));
    // The snapshot returned by the change is applied directly; no second list call is needed to
    // see the reaction.
    EXPECT_EQ(reactions.reactionsOf(7).size(), 1u);
    EXPECT_FALSE(reactions.isBusy(7));
    EXPECT_EQ(reactions.revision(), 3);
    api->setAnswer = ImReactionSnapshot { 8, 4, {} };
    EXPECT_FALSE(test::await(reactions.set(7, u"emoji"_s, u"👍"_s, std::nullopt, false))) << "another message answered";
}

} // namespace
} // namespace pelican
