/*
 * Exercises the wiring between push notifications and the home page, from the platform channel and
 * the fake server to the opened room. The fixture answers the channel's status call, serves the
 * installation routes, starts a session and lists rooms r9 and r2, and each test then builds the
 * wiring with make(). Notification payloads enter through the channel, or intents go straight to
 * the coordinator or the wiring. Tests steer the outcome by replacing routes or changing the
 * fence, and read it from requests, root notices, channel calls and coordinator states.
 */
#include "assembly/home_push_wiring.h"

#include "assembly/home_room_opening.h"
#include "core/codec_value.h"
#include "core/memory_secure_store.h"
#include "home_test_fixture.h"
#include "net/im/im_client.h"
#include "net/push/im_push_client.h"
#include "protocol/im/im_message.h"
#include "state/push/agent_notification_coordinator.h"
#include "state/push/push_registrar.h"
#include "state/push/push_secure_store.h"
#include "state/push/system_push_platform_bridge.h"
#include "state/room/room_chat_controller.h"
#include "state/room/room_chat_fixture.h"
#include "support/fake_channel_host.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::imRoomJson;

const QString kPushChannel = QString::fromLatin1(SystemPushPlatformBridge::kChannel);

// The message id travels as a string and the room seq as an integer. The id is fixed at 41, which
// the fixture's default history holds at seq 12, so imPayload(12) names a message that can be
// found.
CodecValue imPayload(qint64 roomSeq, const char* roomId = "r9", const char* eventId = "e-1")
{
    return CodecValue(CodecMap { { CodecValue(u"event_id"), CodecValue(QString::fromLatin1(eventId)) },
        { CodecValue(u"event_type"), CodecValue(u"message") }, { CodecValue(u"room_id"), CodecValue(QString::fromLatin1(roomId)) },
        { CodecValue(u"message_id"), CodecValue(u"41"_s) }, { CodecValue(u"room_seq"), CodecValue(roomSeq) } });
}

// Unlike imPayload it names a domain, and it carries session and binding ids in place of a room.
// The desktop and mobile tests send this same payload and expect different outcomes.
CodecValue agentPayload()
{
    return CodecValue(CodecMap { { CodecValue(u"domain"), CodecValue(u"compass") },
        { CodecValue(u"event_id"), CodecValue(QString(64, u'a')) }, { CodecValue(u"binding_id"), CodecValue(QString(32, u'b')) },
        { CodecValue(u"device_id"), CodecValue(u"dev-1"_s) }, { CodecValue(u"session_id"), CodecValue(u"s-1"_s) },
        { CodecValue(u"source"), CodecValue(u"codex"_s) }, { CodecValue(u"event_type"), CodecValue(u"completed"_s) } });
}

// With the default id, intentAt(12) fits the default history. Tests change the seq to reach the
// edge cases, while the event id stays e-1.
NotificationIntent intentAt(qint64 roomSeq, qint64 messageId = 41)
{
    return NotificationIntent { u"e-1"_s, u"r9"_s, messageId, roomSeq };
}

/// One message of room "r9" at `seq`, with message id `id`.
FakeHttpReply historyOf(qint64 seq, qint64 id)
{
    // The room and id given by the helper are overwritten, so a test can put another message at
    // the same seq: historyOf(12, 99) stands for a message 41 that is no longer there.
    auto m = test::roomChatText(seq, u"面料到了"_s);
    m.roomId = u"r9"_s;
    m.msgId = id;
    return FakeHttpReply::json(200, test::roomChatPage({ m }, true));
}

class HomePushWiringTest : public test::HomeImFixture {
protected:
    HomePushWiringTest()
    {
        // Must be answered before a wiring is made and activated: push is configured, permission
        // is granted and a token is present, which lets the registration reach Registered.
        channels.answer(kPushChannel, u"status"_s,
            CodecValue(CodecMap { { CodecValue(u"configured"), CodecValue(true) },
                { CodecValue(u"permission"), CodecValue(u"granted"_s) }, { CodecValue(u"package_id"), CodecValue(u"pkg"_s) },
                { CodecValue(u"token"), CodecValue(u"tok"_s) } }));
        server.route("POST", u"/im/push.installation.upsert"_s, FakeHttpReply::json(200, R"({"installation_id":1,"provider_ready":true})"));
        // An installation can be revoked through the session's IM route or through the lease route
        // below. Both succeed, and the test that revokes counts them together.
        server.route("POST", u"/im/push.installation.revoke"_s, FakeHttpReply::json(200, R"({"revoked":true})"));
        server.route("POST", u"/push.installation.revoke.lease"_s, FakeHttpReply::json(200, R"({"revoked":true})"));
        useRoomOpener();
        startSession();
        listRooms({ imRoomJson(u"r9"_s), imRoomJson(u"r2"_s) });
        // The default answer for an opening: message 41 at seq 12 of r9.
        server.route("GET", u"/im/history.paginate"_s, historyOf(12, 41));
    }
    ~HomePushWiringTest() override
    {
        // Shutdown comes first, then queued work runs while the wiring still exists, and only then
        // is it destroyed. Resetting it before the drain would let that work run after its owner
        // is gone. The check covers a test that never called make().
        if (wiring)
            wiring->shutdown(home.epoch);
        test::drainEvents();
        wiring.reset();
    }

    // Builds the wiring with host callbacks that only count or record. The mobile flag turns agent
    // support on; by default it is off. The returned reference is valid until the next make() or
    // the fixture's destructor.
    HomePushWiring& make(bool mobile = false)
    {
        HomePushInputs host { .secureStore = std::make_shared<PushSecureStore>(secrets), .fence = &fence };
        host.channels = &channels;
        // This client starts from the server root, so its request arrives at
        // /push.installation.revoke.lease, while the session's calls arrive under /im.
        host.leaseRevoker = std::make_shared<ImPushClient>(
            ImClient::leaseOnly(server.url(u"/"_s).toString(), RoomClientMetadata::fallback(), http));
        host.showDesktopMessages = [this] { ++messagesShown; };
        host.showRootNotice = [this](const QString& text, int) {
            rootNotices.append(text);
            return true;
        };
        host.tearDownConversationGroups = [this] { ++teardowns; };
        host.agent.supported = mobile;
        wiring = std::make_unique<HomePushWiring>(home, std::move(host));
        return *wiring;
    }
    /// Activates the IM transport and waits for the registration.
    void registered()
    {
        // Needs a started session, because the namespace is dereferenced. The registration
        // finishes through the event loop, hence the wait for the state.
        wiring->activatePushForIm(core, home.epoch, *home.ns);
        ASSERT_TRUE(test::runUntil([&] { return wiring->registrar().registrationState() == PushRegistrationState::Registered; }));
    }
    // Skips the notification coordinator and asks the wiring directly, so a test sees the plain
    // result of the opening.
    NotificationOpenResult open(NotificationIntent intent) { return test::await(wiring->openNotificationIntent(intent, home.epoch)); }
    /// The opening's look-ups (the room list's preview fill asks history too, without a seq).
    QList<test::FakeHttpRecord> openingLookups() const
    {
        QList<test::FakeHttpRecord> out;
        for (const auto& r : requestsTo(u"/im/history.paginate"_s)) {
            // The seq bound is what tells a look-up for an opening from a preview request on the
            // same path.
            if (r.query.contains("before_seq="))
                out.append(r);
        }
        return out;
    }
    int historyRequests() const { return openingLookups().size(); }

    std::shared_ptr<MemorySecureStore> secrets = std::make_shared<MemorySecureStore>();
    test::FakeChannelHost channels;
    std::unique_ptr<HomePushWiring> wiring;
    int messagesShown = 0;
    int teardowns = 0;
    QStringList rootNotices;
};

TEST_F(HomePushWiringTest, AnOpenedNotificationSelectsItsRoom)
{
    auto& push = make();
    registered();
    // The coordinator learns the identity and that IM is ready before the payload arrives, so the
    // opening can follow at once.
    push.notifications().activateIdentity(home.epoch);
    push.notifications().markImReady(home.epoch);
    test::await(channels.invokeOnApp(kPushChannel, u"notificationOpened"_s, imPayload(12)));
    // The pending intent is dropped once the opening has settled, which makes its absence the
    // signal to check the results.
    ASSERT_TRUE(test::runUntil([&] { return !push.notifications().pendingIntent(); }));
    ASSERT_TRUE(workspace->selectedRoom());
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"r9"_s);
    EXPECT_TRUE(workspace->isActive());
    EXPECT_EQ(messagesShown, 1);
    const auto history = openingLookups();
    ASSERT_EQ(history.size(), 1);
    // The bound is exclusive: to fetch the message at seq 12 the opening asks for one message
    // before seq 13.
    EXPECT_EQ(history.front().query, "room_id=r9&before_seq=13&limit=1");
}

TEST_F(HomePushWiringTest, OpeningResultsByWhatTheServerSays)
{
    make();
    struct Case {
        const char* name;
        std::function<void()> script;
        NotificationIntent intent;
        NotificationOpenResult result;
        bool asksHistory;
    };
    // A server failure, in the list or in the history, asks for a retry, while a room or message
    // that is gone is final. The look-up bound is seq + 1, which does not exist for the largest
    // qint64, so that intent is expected to end as NotVisible without a request. In the recalled
    // case seq 12 now holds id 99 where 41 was asked for.
    const std::vector<Case> cases = {
        { "room list refresh fails", [&] { server.route("GET", u"/im/room.list.v2"_s, FakeHttpReply::json(500, "{}")); },
            intentAt(12), NotificationOpenResult::RetryLater, false },
        { "room left", [&] { server.route("GET", u"/im/room.list.v2"_s, test::imRoomList({ imRoomJson(u"r2"_s) })); },
            intentAt(12), NotificationOpenResult::NotVisible, false },
        { "last possible seq", [] {}, intentAt(std::numeric_limits<qint64>::max()), NotificationOpenResult::NotVisible, false },
        { "recalled: another message at the seq", [&] { server.route("GET", u"/im/history.paginate"_s, historyOf(12, 99)); },
            intentAt(12), NotificationOpenResult::NotVisible, true },
        { "history fails on the server", [&] { server.route("GET", u"/im/history.paginate"_s, FakeHttpReply::json(500, "{}")); },
            intentAt(12), NotificationOpenResult::RetryLater, true },
        { "opened", [&] { server.route("GET", u"/im/history.paginate"_s, historyOf(12, 41)); }, intentAt(12),
            NotificationOpenResult::Opened, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores a good room list, since an earlier case may have replaced it. History is not
        // restored: the cases that reach it each set their own answer.
        server.route("GET", u"/im/room.list.v2"_s, test::imRoomList({ imRoomJson(u"r9"_s), imRoomJson(u"r2"_s) }));
        c.script();
        // The count runs over all rounds, so only its growth during this opening says whether
        // history was asked.
        const int before = historyRequests();
        EXPECT_EQ(open(c.intent), c.result);
        EXPECT_EQ(historyRequests() > before, c.asksHistory);
    }
    EXPECT_TRUE(rootNotices.isEmpty()) << "the coordinator tells, not the opening";
}

TEST_F(HomePushWiringTest, AFailedRefreshKeepsTheIntentForLaterAndANotVisibleOneIsTold)
{
    auto& push = make();
    registered();
    push.notifications().activateIdentity(home.epoch);
    push.notifications().markImReady(home.epoch);
    server.route("GET", u"/im/room.list.v2"_s, FakeHttpReply::json(500, "{}"));
    push.notifications().receive(intentAt(12));
    // The drain has to end before the intent is looked at, or it could still be pending merely
    // because the opening had not finished.
    ASSERT_TRUE(test::runUntil([&] { return !push.notifications().isDraining(); }));
    EXPECT_TRUE(push.notifications().pendingIntent()) << "retry later";
    EXPECT_TRUE(rootNotices.isEmpty());

    server.route("GET", u"/im/room.list.v2"_s, test::imRoomList({ imRoomJson(u"r9"_s) }));
    // The list works again, but this seq can't be looked up, so the result is final and the user
    // is told. The intent has the same event id as the one still waiting.
    push.notifications().receive(intentAt(std::numeric_limits<qint64>::max()));
    ASSERT_TRUE(test::runUntil([&] { return !rootNotices.isEmpty(); }));
    EXPECT_EQ(rootNotices, QStringList { u"该消息当前不可查看"_s });
}

TEST_F(HomePushWiringTest, TheTransportIsActivatedOncePerIdentityAndClient)
{
    auto& push = make();
    registered();
    // Nothing has changed since the activation, so this must not register a second time; the drain
    // gives a stray request the chance to show up.
    push.syncPushTransport();
    test::drainEvents();
    EXPECT_EQ(requestsTo(u"/im/push.installation.upsert"_s).size(), 1);
    EXPECT_EQ(push.pushTransportKey(), u"1:"_s + home.ns->directoryName() + u":im"_s);

    push.activatePushForIm(core, home.epoch + 1, *home.ns);
    EXPECT_EQ(requestsTo(u"/im/push.installation.upsert"_s).size(), 1) << "another epoch does nothing";

    // Tears down the conversation groups, drops the transport key and marks IM inactive, all
    // checked without waiting. The registrar returns to Idle later, through the event loop.
    push.invalidatePushIdentity(2);
    EXPECT_EQ(teardowns, 1);
    EXPECT_FALSE(push.pushTransportKey());
    EXPECT_FALSE(fence.state().imActive);
    ASSERT_TRUE(test::runUntil([&] { return push.registrar().registrationState() == PushRegistrationState::Idle; }));
    // Either revoke route will do, but there must be exactly one call in total.
    EXPECT_EQ(requestsTo(u"/push.installation.revoke.lease"_s).size() + requestsTo(u"/im/push.installation.revoke"_s).size(), 1);
    EXPECT_EQ(push.agent().coordinator().state(), AgentNotificationOpenState::Idle);
}

TEST_F(HomePushWiringTest, ForegroundMessagesHintOnlyWhenNotViewedAndAllowed)
{
    auto& push = make();
    registered();
    struct Case {
        const char* name;
        const char* room;
        PushNotificationPresentation presentation;
        bool resumed;
        bool hint;
    };
    // The user is looking at room r2 with IM in front; the cases are judged against this state.
    fence.setImActive(true);
    fence.setDisplayedRoom(u"r2"_s);
    // The first case is the one that hints. Each later case changes one thing in it, the room, the
    // resumed flag or the presentation, and that alone must silence the hint.
    const Case cases[] = {
        { "another room", "r9", PushNotificationPresentation::Unknown, true, true },
        { "the room on screen", "r2", PushNotificationPresentation::Unknown, true, false },
        { "app in the background", "r9", PushNotificationPresentation::Unknown, false, false },
        { "shown by the system", "r9", PushNotificationPresentation::System, true, false },
        { "suppressed for the current room", "r9", PushNotificationPresentation::SuppressedCurrentRoom, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Notices and channel calls are compared per case, so traces of the previous round are
        // removed.
        rootNotices.clear();
        channels.clearCalls();
        fence.setAppResumed(c.resumed);
        PushNotificationEvent event;
        event.imIntent = NotificationIntent { u"e"_s, QString::fromLatin1(c.room), 1, 1 };
        event.presentation = c.presentation;
        // Taken before the event, because the room list must be fetched again in each case, even
        // when no hint is shown.
        const int lists = requestsTo(u"/im/room.list.v2"_s).size();
        push.onPushNotificationEvent(event);
        test::drainEvents();
        EXPECT_EQ(rootNotices, c.hint ? QStringList { u"你有一条新消息"_s } : QStringList {});
        // The sound goes with the hint: one call when a hint is shown, none otherwise.
        EXPECT_EQ(channels.callCount(kPushChannel, u"playNotificationSound"_s), c.hint ? 1 : 0);
        EXPECT_TRUE(test::runUntil([&] { return requestsTo(u"/im/room.list.v2"_s).size() > lists; })) << "the list is refreshed";
    }
}

TEST_F(HomePushWiringTest, OnThisBuildAgentNotificationsStayInert)
{
    auto& push = make();
    registered();
    push.syncPushTransport();
    // The payload is the one that the mobile test gets a reaction to. Here agent support is off,
    // so the coordinator must neither keep an intent nor show a notice.
    test::await(channels.invokeOnApp(kPushChannel, u"notificationOpened"_s, agentPayload()));
    test::drainEvents();
    EXPECT_EQ(push.agent().coordinator().state(), AgentNotificationOpenState::Idle);
    EXPECT_FALSE(push.agent().coordinator().pendingIntent());
    EXPECT_TRUE(home.notices.empty());
    EXPECT_EQ(home.hides, 0);
}

TEST_F(HomePushWiringTest, OnAMobileTargetAnOpenedAgentNotificationWaitsForItsAuthority)
{
    // Set before the activation, which is expected to choose the compass transport; the key's
    // ending shows it.
    home.signedIn->capabilities.compass = true;
    auto& push = make(true);
    // The hub registers the installation on a mobile target; events flow once it is active.
    push.activatePushForIm(core, home.epoch, *home.ns);
    ASSERT_TRUE(push.pushTransportKey() && push.pushTransportKey()->endsWith(u":compass"_s));
    // Unlike registered(), this accepts whatever state follows Idle and Preparing, since the test
    // needs only that the registration has got going.
    ASSERT_TRUE(test::runUntil([&] {
        const auto state = push.registrar().registrationState();
        return state != PushRegistrationState::Idle && state != PushRegistrationState::Preparing;
    }));
    test::await(channels.invokeOnApp(kPushChannel, u"notificationOpened"_s, agentPayload()));
    ASSERT_TRUE(test::runUntil([&] { return !home.notices.empty(); }));
    // The agent session is not opened yet: the intent waits, and a notice of 15 seconds tells the
    // user that access is being confirmed.
    EXPECT_EQ(push.agent().coordinator().state(), AgentNotificationOpenState::Waiting);
    EXPECT_EQ(home.notices.back().text, u"正在确认 Agent 会话权限…"_s);
    EXPECT_EQ(home.notices.back().durationMs, 15000);
}

} // namespace
} // namespace pelican
