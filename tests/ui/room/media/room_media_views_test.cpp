#include "support/fake_clock.h"
#include "ui/room/media/room_media_fakes.h"
#include "ui/room/media/room_media_views.h"
#include "ui/room/message/room_message_row.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;

// A row rebuilt for a read mark or a reaction keeps its playing voice message: the view goes
// back to the pool and the new row takes it within the same turn.
TEST(RoomMediaViewsTest, ARebuiltRowKeepsItsVoiceBubbleAndADroppedOneStops)
{
    test::FakeClock clock;
    test::TempDir dir;
    test::ScriptedFileCache files { dir.path() };
    RoomMediaViewPool pool;
    auto log = std::make_shared<test::FakeVoicePlayback::Log>();
    RoomMediaViewInputs services;
    services.voicePlayback = [log] { return std::make_unique<test::FakeVoicePlayback>(log); };
    RoomMessageRowInputs in;
    in.row.seq = 4;
    in.row.msgId = 1004;
    in.row.msgType = u"file"_s;
    in.row.mediaKind = ImMediaPresentationKind::Voice;
    in.row.senderPrincipal = u"staff:2"_s;
    auto meta = test::scriptedDocument(u"a4"_s, u"a4.m4a"_s, 4, u"audio/mp4"_s);
    meta.kind = u"voice"_s;
    meta.durationMs = 5000;
    in.row.fileMeta = meta;
    in.fileCache = &files.access;
    in.voiceUnread = true;
    in.mediaViews = makeRoomMessageMediaViews(&pool, services);

    QWidget window;
    window.resize(480, 200);
    auto* row = new RoomMessageRow(in, &window);
    row->resize(480, row->heightForWidth(480));
    window.show();
    row->show();
    auto* bubble = row->findChild<RoomVoiceMessageBubble*>();
    ASSERT_TRUE(bubble);

    in.voiceUnread = false;
    row->setInputs(in);
    EXPECT_EQ(row->findChild<RoomVoiceMessageBubble*>(), bubble);
    EXPECT_FALSE(bubble->inputs().unread);
    EXPECT_EQ(pool.held(), 0);

    // Replaced by a row of the same message: the new one takes the same view.
    auto* next = new RoomMessageRow(in, &window);
    delete row;
    next->resize(480, next->heightForWidth(480));
    next->show();
    EXPECT_EQ(next->findChild<RoomVoiceMessageBubble*>(), bubble);

    // A row that goes for good takes its view along on the next turn.
    QPointer<RoomVoiceMessageBubble> gone = bubble;
    delete next;
    EXPECT_EQ(pool.held(), 1);
    test::drainEvents();
    EXPECT_FALSE(gone);
    EXPECT_EQ(pool.held(), 0);
}

} // namespace
} // namespace pelican
