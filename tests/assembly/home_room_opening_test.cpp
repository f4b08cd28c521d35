/*
 * Checks how a room gets opened from the home page, either selected in the workspace or pushed as
 * a page of its own. The fixture's host callbacks record the page builder and the close callback,
 * so a test plays the navigator by calling buildPage and popPage itself. Other tests inspect the
 * setup handed to a room's chat controller and call its callbacks directly. The store, the session
 * in home.im and the fence are shared state: a test ends the session by resetting home.im, and the
 * opener must then leave the store alone.
 */
#include "assembly/home_room_opening.h"

#include "home_test_fixture.h"
#include "protocol/im/im_message.h"
#include "state/room/room_chat_controller.h"
#include "state/room/room_chat_fixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::imRoomJson;

class HomeRoomOpeningTest : public test::HomeImFixture {
protected:
    HomeRoomOpeningTest()
    {
        HomeRoomInputs host;
        host.setHomeContentVisibility = [this](double v) { visibility.push_back(v); };
        // Nothing is shown here. The builder and the close callback are only kept, and a later
        // push replaces both, so they belong to the room pushed last.
        host.pushRoomPage = [this](std::function<MobileRoomPageInputs()> build, std::function<void()> popped) {
            ++pushes;
            buildPage = std::move(build);
            popPage = std::move(popped);
        };
        // Closing the route runs the stored close callback, as a real navigator would report it.
        // The check matters before the first push, when the callback is still empty and calling it
        // would throw.
        host.popRoomRoute = [this]() -> Task<> {
            ++pops;
            if (popPage)
                popPage();
            co_return;
        };
        opener = &useRoomOpener(std::move(host));
    }

    // Needs a started session, because home.im is dereferenced for its workspace.
    Task<bool> openEnsured(const QString& roomId)
    {
        return opener->openEnsuredImRoom(core, home.im->workspace, home.epoch, roomId, store.get());
    }

    // Points to the opener that useRoomOpener returns by reference; this class does not own it.
    HomeRoomOpener* opener = nullptr;
    std::vector<double> visibility;
    int pushes = 0;
    int pops = 0;
    std::function<MobileRoomPageInputs()> buildPage;
    std::function<void()> popPage;
};

TEST_F(HomeRoomOpeningTest, ControllerInputsFollowListModeAndRoomKind)
{
    startSession();
    struct Case {
        const char* name;
        bool v2;
        const char* type;
        const char* scene;
        bool roomState;
        bool governance;
    };
    // Room state needs the v2 list mode; governance needs v2 and a group. The unknown case must
    // come first: once a later case has listed rooms, the store is in v2 mode.
    const Case cases[] = {
        { "list mode unknown", false, "group", "chat", false, false },
        { "v2 group chat", true, "group", "chat", true, true },
        { "v2 direct", true, "direct", "chat", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImRoomSummary summary;
        summary.roomId = u"r1"_s;
        summary.title = u"面料群"_s;
        summary.roomType = QString::fromLatin1(c.type);
        summary.scene = QString::fromLatin1(c.scene);
        summary.lastSeq = 20;
        // Without v2 the hand-made summary is used as it is. With v2 it is replaced by the listed
        // row, which must carry the same title and last seq for the shared checks below to hold.
        if (c.v2) {
            listRooms({ imRoomJson(u"r1"_s, c.type, c.scene) });
            summary = *row(u"r1"_s);
        }
        ASSERT_EQ(store->listMode() == ImRoomListMode::V2, c.v2);
        const RoomChatSetup s = opener->roomChatSetup(clients, *store, summary);
        EXPECT_EQ(s.roomId, u"r1"_s);
        EXPECT_EQ(s.title, u"面料群"_s);
        EXPECT_EQ(s.titleSeq, 20);
        EXPECT_EQ(s.initialLastSeq, 20);
        EXPECT_EQ(s.myPrincipal, u"staff:1"_s);
        EXPECT_TRUE(s.api && s.agentApi && s.agentProfileApi && s.recallApi && s.localDeletions);
        EXPECT_TRUE(s.openRoom && s.applyRoomTitle && s.onLiveMessage && s.readSnapshot && s.markRead
            && s.restoreRoomVisibility);
        EXPECT_EQ(bool(s.roomStateApi), c.roomState);
        EXPECT_EQ(bool(s.governanceClient), c.governance);
        // The setup passes on the summary, local hiding and the read queue only in v2 mode; in the
        // unknown mode they stay unset.
        EXPECT_EQ(s.summary.has_value(), c.v2);
        EXPECT_EQ(bool(s.hideRoomLocally), c.v2);
        EXPECT_EQ(bool(s.enqueueVisibleRead), c.v2);
        EXPECT_EQ(bool(s.flushReadMarks), c.v2);
    }
}

TEST_F(HomeRoomOpeningTest, WithoutSessionTheControllerHasNoPrincipalNorLocalDeletions)
{
    // No session is started, yet rooms can be listed and a setup built; only what depends on the
    // signed-in user is left out.
    listRooms({ imRoomJson(u"r1"_s) });
    const RoomChatSetup s = opener->roomChatSetup(clients, *store, *row(u"r1"_s));
    EXPECT_FALSE(s.myPrincipal);
    EXPECT_FALSE(s.localDeletions);
}

TEST_F(HomeRoomOpeningTest, LiveMessagesReachTheStoreOnlyWhileTheSessionIsCurrent)
{
    startSession();
    listRooms({ imRoomJson(u"r1"_s) });
    const RoomChatSetup s = opener->roomChatSetup(clients, *store, *row(u"r1"_s));

    // Sent by staff:1, the fixture's own user, and still at seq 0, so there is no position up to
    // which the room could be marked read.
    auto own = test::roomChatText(0, u"草稿"_s, u"staff:1"_s);
    own.roomId = u"r1"_s;
    s.onLiveMessage(own);
    test::drainEvents();
    EXPECT_EQ(store->readCursorOf(u"r1"_s), 0) << "seq 0 marks nothing read";

    // The same message now has its place at seq 21. The row moves on at once, while the read
    // cursor follows through the event loop.
    own.roomSeq = 21;
    own.msgId = 1021;
    s.onLiveMessage(own);
    EXPECT_EQ(row(u"r1"_s)->lastSeq, 21);
    EXPECT_TRUE(test::runUntil([&] { return store->readCursorOf(u"r1"_s) == 21; })) << "the own message is read";

    // The setup and its callbacks outlive the session, so the callback must check the session
    // itself: message 22 arrives and the row stays at 21.
    home.im.reset();
    auto other = test::roomChatText(22, u"新消息"_s);
    other.roomId = u"r1"_s;
    s.onLiveMessage(other);
    EXPECT_EQ(row(u"r1"_s)->lastSeq, 21) << "not applied after the session ended";
}

TEST_F(HomeRoomOpeningTest, EnsuredHiddenRoomIsRestoredThenSelectedEvenWhenRestoreFails)
{
    startSession();
    listRooms({ imRoomJson(u"a"_s), imRoomJson(u"d1"_s, "direct", "chat", { { "hidden", true } }) });
    ASSERT_TRUE(store->isRoomEffectivelyHidden(u"d1"_s));
    // The request to unhide the room fails, but the refreshed list below already shows d1 as
    // visible. Opening therefore goes on, and the failure is only told in a notice.
    server.route("POST", u"/im/room.setting"_s, FakeHttpReply::json(500, "{}"));
    server.route("GET", u"/im/room.list.v2"_s, test::imRoomList({ imRoomJson(u"a"_s), imRoomJson(u"d1"_s, "direct") }));

    EXPECT_TRUE(test::await(openEnsured(u"d1"_s)));
    EXPECT_EQ(requestsTo(u"/im/room.setting"_s).size(), 1);
    EXPECT_EQ(home.noticeTexts(), QStringList { u"操作失败，请重试"_s });
    ASSERT_TRUE(workspace->selectedRoom());
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"d1"_s);
}

TEST_F(HomeRoomOpeningTest, EnsuredRoomMissingFromTheListOrOfAnEndedSessionIsNotOpened)
{
    startSession();
    listRooms({ imRoomJson(u"a"_s) });
    EXPECT_FALSE(test::await(openEnsured(u"gone"_s)));
    EXPECT_EQ(home.noticeTexts(), QStringList { u"会话已创建，列表刷新后即可进入"_s });

    // Counted before the call, because an outdated epoch must be turned away before the list is
    // fetched.
    const int lists = requestsTo(u"/im/room.list.v2"_s).size();
    auto ended = opener->openEnsuredImRoom(core, home.im->workspace, home.epoch + 1, u"a"_s, store.get());
    EXPECT_FALSE(test::await(std::move(ended)));
    EXPECT_EQ(requestsTo(u"/im/room.list.v2"_s).size(), lists) << "nothing asked for another identity";
    EXPECT_FALSE(workspace->selectedRoom());
}

TEST_F(HomeRoomOpeningTest, PushedRoomPageMarksReadOnCloseOnlyWhileViewed)
{
    startSession(false);
    listRooms({ imRoomJson(u"r1"_s), imRoomJson(u"r2"_s, "direct") });
    std::vector<ImMessage> page;
    // The history ends at seq 25, so a read cursor of 25 after closing matches what the controller
    // loaded.
    for (qint64 seq = 1; seq <= 25; ++seq) {
        auto m = test::roomChatText(seq, u"m"_s);
        m.roomId = u"r1"_s;
        page.push_back(m);
    }
    server.route("GET", u"/im/history.paginate"_s, FakeHttpReply::json(200, test::roomChatPage(page, false)));

    // The unfocused round has to come first: it expects the cursor at 0, and the focused round
    // moves it to 25 in the same store.
    for (const bool focused : { false, true }) {
        SCOPED_TRACE(focused ? "viewed" : "window unfocused");
        opener->openRoom(store.get(), *row(u"r1"_s));
        ASSERT_TRUE(opener->pushedController());
        // The second round starts with the window still unfocused from the first, so the room
        // counts as viewed only if the window has focus.
        EXPECT_TRUE(fence.isViewingRoom(u"r1"_s) || !fence.state().windowFocused);
        EXPECT_EQ(fence.state().displayedRoomId, u"r1"_s);
        EXPECT_EQ(visibility.back(), 0.0);
        const MobileRoomPageInputs inputs = buildPage();
        EXPECT_EQ(inputs.controller, opener->pushedController());
        EXPECT_TRUE(inputs.isGroup && inputs.isGroupChatScene);
        EXPECT_FALSE(inputs.desktop);
        EXPECT_TRUE(inputs.attachController && inputs.readTrackingEnabled);
        // Attaching loads the history; before that the controller would have no newest seq to mark
        // as read.
        test::await(opener->pushedController()->attach());
        ASSERT_EQ(opener->pushedController()->maxSeq(), 25);

        // Focus is set just before closing, since it is the state at the close that decides
        // whether the room is marked read.
        fence.setWindowState(focused, true);
        popPage();
        EXPECT_FALSE(opener->pushedController());
        EXPECT_FALSE(fence.state().displayedRoomId);
        EXPECT_FALSE(fence.state().imActive);
        EXPECT_EQ(visibility.back(), 1.0);
        // Marking read may still be queued after the close. Without the drain, the unfocused round
        // could pass before a wrong mark had arrived.
        test::drainEvents();
        EXPECT_EQ(store->readCursorOf(u"r1"_s), focused ? 25 : 0);
    }
}

TEST_F(HomeRoomOpeningTest, WithoutWorkspaceAnEnsuredRoomPopsTheShownPageFirst)
{
    startSession(false);
    listRooms({ imRoomJson(u"r1"_s), imRoomJson(u"r2"_s, "direct") });
    opener->openRoom(store.get(), *row(u"r1"_s));
    ASSERT_TRUE(opener->roomRouteShown());

    // The page of r1 is closed before r2 is pushed, giving one pop and two pushes. After that the
    // stored builder describes r2, a direct room.
    EXPECT_TRUE(test::await(openEnsured(u"r2"_s)));
    EXPECT_EQ(pops, 1);
    EXPECT_EQ(pushes, 2);
    ASSERT_TRUE(opener->pushedController());
    EXPECT_EQ(opener->pushedController()->roomId(), u"r2"_s);
    EXPECT_FALSE(buildPage().isGroup);
}

TEST_F(HomeRoomOpeningTest, WithoutARoomPageHostAPushedOpenIsRefusedAndMarksNothing)
{
    startSession(false);
    listRooms({ imRoomJson(u"r1"_s), imRoomJson(u"r2"_s, "direct") });
    // The desktop host: nothing shows pushed room pages.
    HomeRoomInputs bareHost;
    // Only the visibility callback is given; the callbacks for pushing and popping a page stay
    // empty. The opener must find this out before it creates a controller or changes the fence.
    bareHost.setHomeContentVisibility = [this](double v) { visibility.push_back(v); };
    HomeRoomOpener& bare = useRoomOpener(std::move(bareHost));
    bare.openRoom(store.get(), *row(u"r1"_s));
    EXPECT_FALSE(bare.pushedController()) << "no controller that nobody shows";
    EXPECT_FALSE(bare.roomRouteShown());
    EXPECT_FALSE(fence.state().imActive);
    EXPECT_FALSE(fence.state().displayedRoomId) << "the fence never points at a room nobody sees";
    // The home content is not hidden either, since no page would cover it.
    EXPECT_TRUE(visibility.empty());
    EXPECT_FALSE(test::await(bare.openEnsuredImRoom(core, nullptr, home.epoch, u"r2"_s, store.get())))
        << "an ensured room without a place to show it is not reported as opened";
}

TEST_F(HomeRoomOpeningTest, ForwardTargetsAndRowSettingsBelongToTheCurrentStore)
{
    startSession();
    listRooms({ imRoomJson(u"r1"_s), imRoomJson(u"r2"_s, "direct") });
    const auto targets = opener->forwardTargetsFromStore(store.get());
    ASSERT_EQ(targets.size(), 2);
    // Either order is accepted; only the presence of r1 among the two targets matters.
    EXPECT_TRUE(targets[0].roomId == u"r1"_s || targets[1].roomId == u"r1"_s);

    server.route("POST", u"/im/room.setting"_s, FakeHttpReply::json(500, "{}"));
    // Settings take the row key with its im: prefix, while row() takes the bare room id. The
    // server refuses the change, so the row must end up unmuted again.
    test::await(opener->applyRoomSetting(store.get(), u"im:r1"_s, true, std::nullopt));
    EXPECT_EQ(home.noticeTexts(), QStringList { u"操作失败，请重试"_s });
    EXPECT_FALSE(row(u"r1"_s)->muted) << "rolled back";
    test::await(opener->applyRoomHidden(store.get(), u"im:unknown"_s));
    // The one request is still the failed mute from above; hiding an unknown row adds none.
    EXPECT_EQ(requestsTo(u"/im/room.setting"_s).size(), 1) << "an unknown row sends nothing";

    // The store still exists, but its session has ended, so it no longer offers targets for
    // forwarding.
    home.im.reset();
    EXPECT_TRUE(opener->forwardTargetsFromStore(store.get()).isEmpty()) << "the store of an ended session";
}

} // namespace
} // namespace pelican
