/*
 * Exercises recalling a message for the whole room and hiding one on this device only, against
 * scripted HTTP replies. A test queues a history page, opens a controller on it and looks rows up
 * by message id, which is 1000 plus the room sequence. Held replies keep a recall in flight while
 * the test disposes the room, resets the membership or asks again. The deletion index belongs to
 * the fixture, so it carries over when a test drops its controller and opens another.
 */
#include "state/room/room_chat_controller.h"

#include "core/spawn.h"
#include "net/im/im_message_client.h"
#include "protocol/im/im_group_management_view.h"
#include "state/im/local_message_deletion_store.h"
#include "room_chat_fixture.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::roomChatText;

/// An in-memory deletion index that outlives the controllers using it (a reopened room).
class RoomRecallTestDeletions final : public LocalMessageDeletionStore {
public:
    Task<QSet<qint64>> load() override
    {
        ++loads;
        co_return ids;
    }
    Task<bool> deleteMessage(qint64 messageId) override
    {
        // A refused write leaves the set as it was, which lets a test tell a failed deletion from
        // a stored one.
        if (!writable || messageId <= 0)
            co_return false;
        ids.insert(messageId);
        co_return true;
    }
    QSet<qint64> ids;
    bool writable = true;
    int loads = 0;
};

// Builds a successful recall answer for room r1. Passing 0 for both numbers stands for an answer
// that names no message, which makes the controller use what it already holds.
QByteArray roomRecallAnswer(qint64 messageId, qint64 seq)
{
    return QByteArray::fromStdString(Json { { "room_id", "r1" }, { "message_id", messageId }, { "room_seq", seq },
        { "recalled", true }, { "replayed", false }, { "system_room_seq", 90 } }
            .dump());
}

/// A recall left running while the test goes on.
struct RoomRecallRun {
    // Set after the result, so the result means something only once this is true. If the task
    // throws, it stays false and the waiting test fails.
    bool done = false;
    bool result = false;
};

std::shared_ptr<RoomRecallRun> roomRecallStart(Task<bool> task)
{
    auto run = std::make_shared<RoomRecallRun>();
    // The task and the record are passed as parameters and not captured, because the lambda object
    // is gone before the coroutine ends. The record is shared so that both sides can hold it.
    spawn([](Task<bool> t, std::shared_ptr<RoomRecallRun> r) -> Task<> {
        r->result = co_await std::move(t);
        r->done = true;
    }(std::move(task), run));
    return run;
}

class RoomChatRecallTest : public test::RoomChatFixture {
protected:
    // The base setup plus the two parts these tests need: the client that sends recalls and the
    // store of local deletions. A controller made from the plain setup cannot delete locally.
    RoomChatSetup recallSetup()
    {
        auto s = setup();
        s.recallApi = messages;
        s.localDeletions = deletions;
        return s;
    }
    RoomChatController& open(const std::vector<ImMessage>& history)
    {
        // The page has to be queued before the controller attaches, since attaching starts the
        // history load.
        page(history, false);
        auto& c = make(recallSetup());
        attachConnected();
        // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function returning
        // void.
        EXPECT_TRUE(test::runUntil([&] { return c.historyLoaded() && !c.loading(); }));
        return c;
    }
    // Looks the row up afresh on each call, because a change can put another row object in the
    // list. The result is null when no such row is shown, so dereference it only for a message
    // known to be visible.
    RoomChatRowPtr rowOf(qint64 msgId) const
    {
        for (const auto& row : *controller->rows()) {
            if (row->msgId == msgId)
                return row;
        }
        return nullptr;
    }
    // Returns the request ids in the order the recalls were sent, checking on the way that each
    // request names the right room. Comparing neighbours tells whether a retry reused its id.
    QStringList recallRequestIds() const
    {
        QStringList out;
        for (const auto& r : requestsOf(u"/im/message.recall"_s)) {
            const Json body = Json::parse(r.body.toStdString());
            EXPECT_EQ(body["room_id"], "r1");
            out.append(QString::fromStdString(body["request_id"].get<std::string>()));
        }
        return out;
    }
    // The tests' own user is staff:1, so these rows can be recalled without any extra right.
    static ImMessage mine(qint64 seq, QString text) { return roomChatText(seq, std::move(text), u"staff:1"_s); }

    // Base class members are built first, so the fixture's core exists when this initializer runs.
    std::shared_ptr<ImMessageClient> messages = std::make_shared<ImMessageClient>(core);
    std::shared_ptr<RoomRecallTestDeletions> deletions = std::make_shared<RoomRecallTestDeletions>();
};

TEST_F(RoomChatRecallTest, OwnPlainTextLeavesAReEditDraftOthersNone)
{
    // The spaces around the text are deliberate: a draft that had been trimmed would no longer
    // match.
    auto plain = mine(1, u" 改一下价格 "_s);
    ImMention mention;
    mention.kind = u"person"_s;
    mention.id = u"staff:2"_s;
    mention.display = u"李雷"_s;
    plain.mentions = { mention };
    auto quoting = mine(2, u"回复"_s);
    quoting.reply = ImReplyRef { 1001, 1, u"staff:1"_s, {}, u"改一下价格"_s };
    auto rich = mine(3, u"图文"_s);
    rich.msgType = u"rich"_s;
    auto& c = open({ plain, quoting, rich, roomChatText(4, u"别人的"_s) });
    // This one route answers all three recalls below, so none of the answers says which message it
    // was for.
    http.route("POST", u"/im/message.recall"_s, FakeHttpReply::json(200, roomRecallAnswer(0, 0)));

    EXPECT_TRUE(c.canRecallRow(*rowOf(1001)));
    EXPECT_FALSE(c.canRecallRow(*rowOf(1004))) << "another member's row needs the right";
    EXPECT_TRUE(test::await(c.recallMessage(1001)));
    ASSERT_EQ(recallRequestIds().size(), 1);
    EXPECT_TRUE(recallRequestIds()[0].startsWith(u"mobile-recall-"_s));
    EXPECT_EQ(Json::parse(requestsOf(u"/im/message.recall"_s)[0].body.toStdString())["message_id"], 1001);
    EXPECT_TRUE(c.isMessageRecalled(1001));
    EXPECT_FALSE(c.isRecallInFlight(1001));
    // An answer without ids falls back to the stored message.
    ASSERT_TRUE(rowOf(1001)->recall);
    // The answer carried 0 here; the 1 comes from the message in the history.
    EXPECT_EQ(rowOf(1001)->recall->targetRoomSeq, 1);
    EXPECT_EQ(rowOf(1001)->recall->senderPrincipal, u"staff:1"_s);
    EXPECT_TRUE(rowOf(1001)->recalledByMe);
    EXPECT_TRUE(rowOf(1001)->hasReEditDraft);
    const auto draft = c.reEditDraftOf(1001);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->text, u" 改一下价格 "_s) << "kept as stored";
    ASSERT_EQ(draft->mentions.size(), 1u);
    EXPECT_EQ(draft->mentions[0].id, u"staff:2"_s);
    EXPECT_FALSE(c.canRecallRow(*rowOf(1001)));

    // Already recalled: true without a request.
    EXPECT_TRUE(test::await(c.recallMessage(1001)));
    EXPECT_EQ(requestsTo(u"/im/message.recall"_s), 1);

    // The server's own copy of the recall keeps the user's draft.
    ImRecallInfo echo { 1001, 1, u"staff:1"_s, u"我"_s, u"staff:1"_s, u"我"_s };
    auto system = roomChatText(5, {}, u"system:im"_s);
    system.msgType = u"system"_s;
    system.recalled = echo;
    system.recall = echo;
    live(system);
    EXPECT_TRUE(c.reEditDraftOf(1001));

    // 1002 quotes another message and 1003 is rich. Both are recalled, but neither can be put back
    // into the input box as plain text, so no draft is kept.
    for (const qint64 id : { 1002, 1003 }) {
        EXPECT_TRUE(test::await(c.recallMessage(id)));
        EXPECT_FALSE(c.reEditDraftOf(id)) << id;
    }
    c.clearReEditDraft(1001);
    EXPECT_FALSE(c.reEditDraftOf(1001));
    // The flag on the row has to go together with the draft, or the row would offer an edit that
    // has nothing behind it.
    EXPECT_FALSE(rowOf(1001)->hasReEditDraft);
}

TEST_F(RoomChatRecallTest, DisposeForgetsTheRecallsInFlight)
{
    auto& c = open({ mine(1, u"报价单"_s) });
    http.route("POST", u"/im/message.recall"_s, FakeHttpReply::json(200, roomRecallAnswer(1001, 1)).held());
    const auto running = roomRecallStart(c.recallMessage(1001));
    ASSERT_TRUE(test::runUntil([&] { return http.waiting() == 1; }));
    ASSERT_TRUE(c.isRecallInFlight(1001));
    c.dispose();
    // The mark is gone at once, while the reply is still held.
    EXPECT_FALSE(c.isRecallInFlight(1001));
    http.release();
    // The coroutine still runs to its end after the dispose; it must find the controller closed
    // and leave the row alone.
    ASSERT_TRUE(test::runUntil([&] { return running->done; }));
    EXPECT_FALSE(c.isRecallInFlight(1001));
    EXPECT_FALSE(c.isMessageRecalled(1001)) << "a late answer changes nothing";
}

TEST_F(RoomChatRecallTest, RetriableFailuresKeepTheRequestIdOthersMintANewOne)
{
    auto& c = open({ mine(1, u"报价单"_s) });
    auto first = FakeHttpReply::json(429, R"({"code":"rate_limited"})");
    first.held();
    // The replies are used up one per request: the 429 first, then the conflict, then the success.
    http.routeSequence("POST", u"/im/message.recall"_s,
        { first, FakeHttpReply::json(409, "{}"), FakeHttpReply::json(200, roomRecallAnswer(1001, 1)) });

    const auto running = roomRecallStart(c.recallMessage(1001));
    ASSERT_TRUE(test::runUntil([&] { return requestsTo(u"/im/message.recall"_s) == 1; }));
    EXPECT_TRUE(c.isRecallInFlight(1001));
    // This call sends nothing. Four calls are made in this test, yet only three request ids are
    // found at the end.
    EXPECT_FALSE(test::await(c.recallMessage(1001))) << "one recall of a message at a time";
    http.release();
    ASSERT_TRUE(test::runUntil([&] { return running->done; }));
    EXPECT_FALSE(running->result);
    EXPECT_EQ(c.recallError(), u"操作过于频繁，请稍后再试"_s);
    EXPECT_FALSE(c.isRecallInFlight(1001));
    EXPECT_TRUE(Log::pendingLines().join(u'\n').contains(u"recall failed room=r1 kind="_s));

    EXPECT_FALSE(test::await(c.recallMessage(1001)));
    EXPECT_EQ(c.recallError(), u"这次撤回的目标已变化，请重新操作"_s);
    EXPECT_TRUE(test::await(c.recallMessage(1001)));
    // A successful recall also clears the text left by the failure before it.
    EXPECT_FALSE(c.recallError());
    const QStringList ids = recallRequestIds();
    ASSERT_EQ(ids.size(), 3);
    EXPECT_EQ(ids[0], ids[1]) << "the retry confirms the same recall";
    EXPECT_NE(ids[1], ids[2]) << "a conflict starts a new one";
}

TEST_F(RoomChatRecallTest, ErrorTextsAndClearing)
{
    const std::pair<ImErrorKind, QString> cases[] = {
        { ImErrorKind::SessionInvalid, u"登录已失效，请重新登录"_s },
        { ImErrorKind::NotMember, u"你已不在这个房间"_s },
        { ImErrorKind::CapabilityDenied, u"你没有撤回这条消息的权限"_s },
        { ImErrorKind::NotFound, u"消息不存在或已不可见"_s },
        { ImErrorKind::MessageNotRecallable, u"该消息不支持撤回"_s },
        { ImErrorKind::RoomUnavailable, u"会话不可用，无法撤回"_s },
        { ImErrorKind::Conflict, u"这次撤回的目标已变化，请重新操作"_s },
        { ImErrorKind::RateLimited, u"操作过于频繁，请稍后再试"_s },
        { ImErrorKind::Network, u"网络不可用，请重试"_s },
        { ImErrorKind::Server, u"撤回失败，请重试"_s },
    };
    for (const auto& [kind, text] : cases)
        EXPECT_EQ(roomRecallErrorText(kind), text) << toString(kind).toStdString();

    auto& c = open({ mine(1, u"报价单"_s) });
    // The text follows the code in the body: a 400 with this code gives the same sentence as the
    // MessageNotRecallable entry in the table above.
    http.route("POST", u"/im/message.recall"_s, FakeHttpReply::json(400, R"({"code":"message_not_recallable"})"));
    EXPECT_FALSE(test::await(c.recallMessage(1001)));
    EXPECT_EQ(c.recallError(), u"该消息不支持撤回"_s);
    EXPECT_FALSE(rowOf(1001)->recall) << "the row stays as it was";
    const auto notes = countNotifications(c);
    c.clearRecallError();
    c.clearRecallError();
    EXPECT_FALSE(c.recallError());
    // The second clear finds no error and notifies nobody, so two calls give one notification.
    EXPECT_EQ(*notes, 1);
    EXPECT_FALSE(test::await(c.recallMessage(0)));
}

TEST_F(RoomChatRecallTest, OthersRowsNeedTheRightAndSomeRowsNeverRecall)
{
    ImGroupManagementView view;
    view.schemaVersion = 1;
    view.roomId = u"r1"_s;
    view.caller.principal = u"staff:1"_s;
    // The view says that it knows about the right, while the right itself is still false. That is
    // the first state tested.
    view.capabilities.hasCanRecallOthers = true;
    // Serialises the view as it stands at the time of the call. A later change to the view reaches
    // the controller only after another call here and another member refresh.
    const auto routeView = [&] {
        http.route(
            "GET", u"/im/group.management.get"_s, FakeHttpReply::json(200, QByteArray::fromStdString(view.toJson().dump())));
    };
    routeView();
    // Sent by the user, so it is the message type and not the sender that rules out the recall.
    auto system = roomChatText(2, u"通知"_s, u"staff:1"_s);
    system.msgType = u"system"_s;
    page({ roomChatText(1, u"别人的"_s), system }, false);
    auto s = recallSetup();
    s.governanceClient = governance;
    auto& c = make(s);
    attachConnected();
    ASSERT_TRUE(test::runUntil([&] { return c.historyLoaded(); }));
    test::await(c.refreshMembers());
    EXPECT_TRUE(c.governanceLoaded());
    EXPECT_FALSE(c.canRecallOthers());
    EXPECT_FALSE(c.canRecallRow(*rowOf(1001)));
    view.capabilities.canRecallOthers = true;
    routeView();
    test::await(c.refreshMembers());
    EXPECT_TRUE(c.canRecallOthers());
    EXPECT_TRUE(c.canRecallRow(*rowOf(1001)));
    EXPECT_FALSE(c.canRecallRow(*rowOf(1002))) << "a system message, whoever sent it";

    // A failed echo can neither be recalled nor deleted.
    c.send(u"发不出去"_s);
    // No stored copy ever arrives, so the echo runs into its timeout and turns into a failed row.
    fakeClock.advance(RoomChatController::kEchoTimeoutMs);
    const auto failed = c.rows()->back();
    ASSERT_EQ(failed->state, RoomRowState::Failed);
    EXPECT_FALSE(c.canRecallRow(*failed));
    EXPECT_FALSE(c.canDeleteLocally(*failed));
}

TEST_F(RoomChatRecallTest, AMembershipResetVoidsTheRunningRecall)
{
    auto& c = open({ mine(1, u"报价单"_s) });
    auto held = FakeHttpReply::json(200, roomRecallAnswer(1001, 1));
    held.held();
    http.route("POST", u"/im/message.recall"_s, held);
    const auto running = roomRecallStart(c.recallMessage(1001));
    ASSERT_TRUE(test::runUntil([&] { return requestsTo(u"/im/message.recall"_s) == 1; }));

    ImRoomSummaryV2 active;
    active.roomId = u"r1"_s;
    active.phase = u"active"_s;
    // The new epoch means a different membership from the one the recall was started under, so its
    // result no longer counts.
    active.membershipEpoch = 9;
    test::await(c.applyRoomSummary(active));
    EXPECT_FALSE(c.isRecallInFlight(1001));
    http.release();
    ASSERT_TRUE(test::runUntil([&] { return running->done; }));
    // The server did answer with a recall, but the caller gets false, and no error text is shown
    // because nothing failed for the user.
    EXPECT_FALSE(running->result);
    EXPECT_FALSE(c.isMessageRecalled(1001));
    EXPECT_FALSE(c.reEditDraftOf(1001));
    EXPECT_FALSE(c.recallError());
}

TEST_F(RoomChatRecallTest, LocalDeletionHidesAfterTheWriteAndAcrossReopening)
{
    auto& c = open({ mine(1, u"一"_s), roomChatText(2, u"二"_s) });
    // A copy of the row and not a pointer, because the row leaves the list below and is still
    // needed for the checks after that.
    const RoomChatRow second = *rowOf(1002);
    EXPECT_TRUE(c.canDeleteLocally(second));

    deletions->writable = false;
    EXPECT_FALSE(test::await(c.deleteMessageLocally(second)));
    EXPECT_TRUE(rowOf(1002)) << "a failed write changes nothing";

    deletions->writable = true;
    EXPECT_TRUE(test::await(c.deleteMessageLocally(second)));
    EXPECT_FALSE(rowOf(1002));
    EXPECT_TRUE(c.locallyDeletedIds().contains(1002));
    EXPECT_FALSE(c.canDeleteLocally(second)) << "no longer shown";
    EXPECT_FALSE(test::await(c.deleteMessageLocally(second)));
    EXPECT_EQ(requestsTo(u"/im/message.recall"_s), 0) << "nothing is sent";

    // Only the controller goes; the ids in the deletion store stay. The reopened room is served
    // the same two messages, so it is the stored id that keeps 1002 hidden.
    controller.reset();
    open({ mine(1, u"一"_s), roomChatText(2, u"二"_s) });
    EXPECT_TRUE(rowOf(1001));
    EXPECT_FALSE(rowOf(1002));

    // Without a store nothing can be deleted.
    controller.reset();
    page({ mine(1, u"一"_s) }, false);
    // Made from the plain setup, which has no deletion store.
    auto& bare = make(setup());
    test::await(bare.attach());
    ASSERT_TRUE(test::runUntil([&] { return bare.historyLoaded(); }));
    EXPECT_FALSE(bare.canDeleteLocally(*rowOf(1001)));
}

} // namespace
} // namespace pelican
