/*
 * Checks the bridge between the app and the platform's push channel in both directions, using a
 * fake channel host. Calls to the host ask for the device status, and whatever goes wrong there
 * must come back as a snapshot, not as an exception. Calls from the host become signals for
 * tokens, permission changes and notifications, with malformed input dropped silently. The first
 * status request also opens the way for host calls, so prepare() has to run before any of them can
 * arrive.
 */
#include "core/method_channel.h"
#include "state/push/system_push_platform_bridge.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

const QString kPushChannel = QString::fromLatin1(SystemPushPlatformBridge::kChannel);

// A well-formed message payload. message_id is text and room_seq a number here, and the events
// built from it below are accepted in that mix.
CodecMap pushImPayload(const QString& eventId)
{
    return CodecMap { { CodecValue(u"event_id"), CodecValue(eventId) }, { CodecValue(u"event_type"), CodecValue(u"message") },
        { CodecValue(u"room_id"), CodecValue(u"r-1") }, { CodecValue(u"message_id"), CodecValue(u"5") },
        { CodecValue(u"room_seq"), CodecValue(qint64(9)) } };
}

// prepare() has to give a usable answer in every case, so callers need no error handling of their
// own. Each step changes only what the host answers and asks the same bridge again.
TEST(SystemPushPlatformBridgeTest, EveryFailureOfStatusReadsAsUnconfigured)
{
    test::FakeChannelHost host;
    SystemPushPlatformBridge bridge(&host);

    // A null value is not a failure: it gives defaults, including the production environment, and
    // is merely not configured.
    host.answer(kPushChannel, u"status"_s, CodecValue());
    auto snapshot = test::await(bridge.prepare());
    EXPECT_EQ(snapshot.environment, u"production") << "no value is an empty map";
    EXPECT_FALSE(snapshot.configured);

    // A complete answer with a padded token, which comes back trimmed. It also puts the bridge in
    // a configured state, so the failures that follow must not reuse an earlier result.
    host.answer(kPushChannel, u"status"_s,
        CodecValue(CodecMap { { CodecValue(u"configured"), CodecValue(true) }, { CodecValue(u"token"), CodecValue(u" t ") },
            { CodecValue(u"permission"), CodecValue(u"granted") } }));
    snapshot = test::await(bridge.prepare());
    EXPECT_TRUE(snapshot.configured);
    EXPECT_EQ(snapshot.token, u"t"_s);

    // A string and a number, neither of them a map, so there are no fields to read.
    const CodecValue failures[] = { CodecValue(u"configured"), CodecValue(qint32(1)) };
    for (const auto& answer : failures) {
        host.answer(kPushChannel, u"status"_s, answer);
        EXPECT_EQ(test::await(bridge.prepare()), PushDeviceSnapshot::unconfigured()) << answer.debugText().toStdString();
    }
    host.fail(kPushChannel, u"status"_s, PlatformException(u"unavailable"_s));
    EXPECT_EQ(test::await(bridge.prepare()), PushDeviceSnapshot::unconfigured());
    host.forget(kPushChannel, u"status"_s);
    EXPECT_EQ(test::await(bridge.prepare()), PushDeviceSnapshot::unconfigured()) << "no host end";

    // A bridge without a host must still answer, and with the same snapshot as a failed call.
    SystemPushPlatformBridge orphan(nullptr);
    EXPECT_EQ(test::await(orphan.prepare()), PushDeviceSnapshot::unconfigured());
}

// Walks through the host calls in order: refused before prepare(), handled after it, and cut off
// again by dispose().
TEST(SystemPushPlatformBridgeTest, HostCallsReachTheAppOnlyAfterTheFirstPrepare)
{
    test::FakeChannelHost host;
    SystemPushPlatformBridge bridge(&host);
    QStringList tokens;
    int permissionChanges = 0;
    QList<PushNotificationEvent> events;
    QObject context;
    QObject::connect(&bridge, &SystemPushPlatformBridge::tokenChanged, &context, [&](const QString& t) { tokens.append(t); });
    QObject::connect(&bridge, &SystemPushPlatformBridge::stateChanged, &context, [&] { ++permissionChanges; });
    QObject::connect(&bridge, &SystemPushPlatformBridge::notificationEvent, &context,
        [&](const PushNotificationEvent& e) { events.append(e); });

    // No handler is registered yet, so the call fails on the host's side and the token does not
    // reach the signal.
    EXPECT_THROW(test::await(host.invokeOnApp(kPushChannel, u"tokenChanged"_s, CodecValue(u"early"))),
        MissingPluginException);

    // Even an empty status is enough to register the handler; registration does not depend on a
    // configured platform.
    host.answer(kPushChannel, u"status"_s, CodecValue());
    test::await(bridge.prepare());
    ASSERT_TRUE(host.hasAppHandler(kPushChannel));

    // Blank text and a value that is not a string are both swallowed without an error to the host.
    // Only the third call gives a token, and that one is trimmed.
    test::await(host.invokeOnApp(kPushChannel, u"tokenChanged"_s, CodecValue(u"   ")));
    test::await(host.invokeOnApp(kPushChannel, u"tokenChanged"_s, CodecValue(qint32(4))));
    test::await(host.invokeOnApp(kPushChannel, u"tokenChanged"_s, CodecValue(u" tok ")));
    EXPECT_EQ(tokens, QStringList { u"tok"_s });

    // The argument is ignored; the call alone means that the status should be read again.
    test::await(host.invokeOnApp(kPushChannel, u"permissionChanged"_s, CodecValue(u"whatever")));
    EXPECT_EQ(permissionChanges, 1);

    test::await(host.invokeOnApp(kPushChannel, u"notificationOpened"_s, CodecValue(pushImPayload(u"e1"_s))));
    // An ordinary message payload marked with the compass domain does not make a valid event of
    // that domain. It is dropped, as is the text after it, which leaves e1 and e3 out of four
    // calls.
    CodecMap badAgent = pushImPayload(u"e2"_s);
    badAgent.insert(CodecValue(u"domain"), CodecValue(u"compass"));
    test::await(host.invokeOnApp(kPushChannel, u"notificationReceived"_s, CodecValue(badAgent)));
    test::await(host.invokeOnApp(kPushChannel, u"notificationReceived"_s, CodecValue(u"not a map")));
    test::await(host.invokeOnApp(kPushChannel, u"notificationReceived"_s, CodecValue(pushImPayload(u"e3"_s))));
    // An unknown method gets an empty answer rather than an exception.
    EXPECT_EQ(test::await(host.invokeOnApp(kPushChannel, u"somethingElse"_s, CodecValue())), CodecValue());
    ASSERT_EQ(events.size(), 2);
    EXPECT_TRUE(events[0].opened);
    EXPECT_EQ(events[0].imIntent->eventId, u"e1");
    EXPECT_FALSE(events[1].opened);

    // Takes the handler away while the bridge object still exists, so dispose() does not rely on
    // the destructor.
    bridge.dispose();
    EXPECT_FALSE(host.hasAppHandler(kPushChannel));
}

} // namespace
} // namespace pelican
