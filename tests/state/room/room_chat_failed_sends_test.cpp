#include "core/files.h"
#include "core/platform_paths.h"
#include "media/upload/doc_upload_exception.h"
#include "state/im/im_failed_send_store.h"
#include "state/room/room_chat_controller.h"

#include "room_chat_fixture.h"
#include "room_upload_fakes.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::roomChatText;

/// The room controller with the principal's failed-send store; "a restart" is a new controller
/// (and a new store) over the same files.
class RoomChatFailedSendsTest : public test::RoomChatFixture {
protected:
    RoomChatController& open(bool live)
    {
        auto s = setup();
        store = std::make_shared<ImFailedSendStore>(staff);
        s.failedSends = store;
        return makeAttached(std::move(s), live);
    }
    /// What the room's store holds once the writes the controller queued are done.
    std::vector<ImFailedSend> kept() { return test::await(store->load(u"r1"_s)); }

    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    PrincipalCacheNamespace staff
        = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"1"_s);
    std::shared_ptr<ImFailedSendStore> store;
    test::RoomUploadFiles files;
    test::FakeRoomUploads uploads;
};

TEST_F(RoomChatFailedSendsTest, AFailedSendComesBackAfterARestartAndItsRetrySendsItOnce)
{
    // No live channel: the send fails at once, and so does one that times out.
    auto& before = open(false);
    ImReplyDraft reply { 41, 2, u"staff:2"_s, u"王五"_s, u"上一条"_s };
    before.send(u"样衣今天寄出"_s, { ImMention { u"staff"_s, u"staff:2"_s, u"王五"_s } },
        std::nullopt, reply);
    ASSERT_EQ(before.pendingEchoes().size(), 1u);
    const QString id = before.pendingEchoes()[0].clientMsgId;
    ASSERT_EQ(kept().size(), 1u);
    EXPECT_EQ(kept()[0].text, u"样衣今天寄出"_s);
    EXPECT_EQ(kept()[0].replyTo, reply);
    before.dispose();
    EXPECT_EQ(kept().size(), 1u) << "closing the room keeps it";

    // Started again: the row is back, failed, under its old id, with its retry.
    auto& after = open(true);
    ASSERT_TRUE(test::runUntil([&] { return !after.pendingEchoes().empty(); }));
    const RoomPendingEcho& restored = after.pendingEchoes()[0];
    EXPECT_EQ(restored.clientMsgId, id);
    EXPECT_EQ(restored.state, RoomRowState::Failed);
    EXPECT_EQ(restored.replyTo, reply);
    ASSERT_FALSE(after.rows()->empty());
    EXPECT_EQ(after.rows()->back()->pendingId, id);
    EXPECT_EQ(after.rows()->back()->state, RoomRowState::Failed);

    after.retry(id);
    ASSERT_TRUE(test::runUntil([&] { return framesOf("send").size() == 1; }));
    const Json frame = framesOf("send").back();
    EXPECT_EQ(frame["text"], "样衣今天寄出");
    EXPECT_EQ(frame["reply_to"]["msg_id"], 41);
    EXPECT_EQ(frame["corr_id"], id.toStdString()) << "the same id: the server keeps one message per id";
    ASSERT_EQ(kept().size(), 1u) << "kept while the retry is on its way";
    EXPECT_EQ(kept()[0].clientMsgId, id);
    auto copy = roomChatText(4, u"样衣今天寄出"_s, u"staff:1"_s);
    copy.corrId = id;
    live(copy);
    EXPECT_TRUE(after.pendingEchoes().empty());
    EXPECT_TRUE(kept().empty());
    EXPECT_EQ(framesOf("send").size(), 1u) << "delivered once";
}

TEST_F(RoomChatFailedSendsTest, ASendTheServerStoredAfterAllIsNotShownAgain)
{
    auto& before = open(true);
    before.send(u"报价"_s);
    const QString id = before.pendingEchoes()[0].clientMsgId;
    fakeClock.advance(RoomChatController::kEchoTimeoutMs);
    ASSERT_EQ(before.pendingEchoes()[0].state, RoomRowState::Failed);
    ASSERT_EQ(kept().size(), 1u);

    // The next start's history holds the stored copy under the failed attempt's id.
    auto copy = roomChatText(4, u"报价"_s, u"staff:1"_s);
    copy.corrId = id;
    page({ copy }, false);
    auto& after = open(true);
    ASSERT_TRUE(test::runUntil([&] { return kept().empty(); }));
    EXPECT_TRUE(after.pendingEchoes().empty());
    ASSERT_EQ(after.rows()->size(), 1u);
    EXPECT_EQ(after.rows()->at(0)->state, RoomRowState::Sent);
}

TEST_F(RoomChatFailedSendsTest, ASendOnItsWayIsKeptUntilItsCopyAndComesBackFailedAfterTheRoomCloses)
{
    auto& before = open(true);
    before.send(u"在路上"_s);
    before.send(u"已送达"_s);
    ASSERT_EQ(before.pendingEchoes()[0].state, RoomRowState::Pending);
    const QString onItsWay = before.pendingEchoes()[0].clientMsgId;
    ASSERT_EQ(kept().size(), 2u) << "kept from the press";
    auto copy = roomChatText(4, u"已送达"_s, u"staff:1"_s);
    copy.corrId = before.pendingEchoes()[1].clientMsgId;
    live(copy);
    ASSERT_EQ(kept().size(), 1u) << "a copy settles it";
    // The room closes long before the echo's time-out.
    fakeClock.advance(5000);
    before.dispose();

    auto& after = open(true);
    ASSERT_TRUE(test::runUntil([&] { return !after.pendingEchoes().empty(); }));
    ASSERT_EQ(after.pendingEchoes().size(), 1u);
    EXPECT_EQ(after.pendingEchoes()[0].clientMsgId, onItsWay);
    EXPECT_EQ(after.pendingEchoes()[0].state, RoomRowState::Failed);
    // Its copy arriving late settles it too.
    auto late = roomChatText(5, u"在路上"_s, u"staff:1"_s);
    late.corrId = onItsWay;
    live(late);
    EXPECT_TRUE(after.pendingEchoes().empty());
    EXPECT_TRUE(kept().empty());
}

TEST_F(RoomChatFailedSendsTest, FailedSendsLeaveTheStoreWithTheMembership)
{
    auto& c = open(false);
    c.send(u"一"_s);
    c.send(u"二"_s);
    ASSERT_EQ(kept().size(), 2u);
    // The room is gone from the authoritative list: nothing of it can be sent again.
    c.applyAuthoritativeRoomDisappearance();
    EXPECT_TRUE(c.pendingEchoes().empty());
    EXPECT_TRUE(kept().empty());
}

TEST_F(RoomChatFailedSendsTest, AFailedRecordingIsKeptAsACopyAndComesBackToBeUploadedAgain)
{
    auto& before = open(true);
    before.setUploadersFactory(uploads.factory());
    LocalFile voice = files.make(u"语音.m4a"_s, u"audio/mp4"_s, 8, true);
    voice.kind = u"voice"_s;
    voice.durationMs = 3000;
    // A sticker, its metadata known from the start, and a recording that the app made.
    before.send(u"{\"doc_id\":\"d1\",\"name\":\"a.png\",\"size\":1}"_s, {}, u"file"_s);
    ASSERT_TRUE(before.sendFile(voice));
    ASSERT_TRUE(test::runUntil([&] { return kept().size() == 2u; }));
    ASSERT_EQ(uploads.media.size(), 1u);
    uploads.media[0]->failWith(DocUploadException(u"doc_upload_unreachable"_s, std::nullopt, false));
    ASSERT_TRUE(test::runUntil([&] { return before.pendingEchoes().back().state == RoomRowState::Failed; }));
    before.dispose();
    QFile::remove(voice.path);

    // Started again: the recording's row is back, failed, and its retry uploads the kept copy.
    auto& after = open(true);
    after.setUploadersFactory(uploads.factory());
    ASSERT_TRUE(test::runUntil([&] { return after.pendingEchoes().size() == 2u; }));
    const RoomPendingEcho& restored = after.pendingEchoes()[1];
    ASSERT_TRUE(restored.file);
    EXPECT_EQ(restored.msgType, u"file"_s);
    EXPECT_EQ(restored.state, RoomRowState::Failed);
    EXPECT_EQ(restored.phase, ImFileSendPhase::Failed);
    EXPECT_EQ(restored.file->name, u"语音.m4a"_s);
    EXPECT_EQ(restored.file->durationMs, 3000);
    EXPECT_TRUE(QFile::exists(restored.file->path));
    after.retry(restored.clientMsgId);
    ASSERT_EQ(uploads.media.size(), 2u);
    EXPECT_EQ(uploads.media[1]->request.filePath, after.pendingEchoes().back().file->path);
    EXPECT_EQ(readFileIfPresent(uploads.media[1]->request.filePath), QByteArray(8, 'x'));
    ASSERT_TRUE(test::runUntil([&] { return kept().size() == 2u; }));
}

} // namespace
} // namespace pelican
