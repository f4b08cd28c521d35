/*
 * Feeds hand-written JSON events to a chat controller and checks the message list, thinking flag,
 * error text and unread count that come out. The fixture acts as the event source: the
 * controller's subscribe callback stores its handler in a map and the unsubscribe callback erases
 * it, so a test can see whether the controller still listens. Events are delivered synchronously,
 * so expectations follow each one directly.
 */
#include "core/json_object.h"
#include "state/assistant/beacon_chat_controller.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

#include <map>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

class BeaconChatControllerTest : public ::testing::Test {
protected:
    void emitEvent(const char* payload)
    {
        Envelope e;
        e.kind = u"beacon_event"_s;
        e.deviceId = u"other-device"_s;
        e.payload = std::make_shared<const Json>(test::parse(payload));
        // Handlers are called from a copy, because one that unsubscribes erases its entry from the
        // map while the loop runs.
        const auto copy = listeners;
        for (const auto& [id, fn] : copy)
            fn(e);
    }

    // Declared before the controller, which uses it through its callbacks, so the map is built
    // first and destroyed last.
    std::map<quint64, std::function<void(const Envelope&)>> listeners;
    quint64 nextId = 1;
    BeaconChatController controller {
        [this](std::function<void(const Envelope&)> fn) {
            listeners[nextId] = std::move(fn);
            return nextId++;
        },
        u"bh"_s, [this](quint64 id) { listeners.erase(id); }, {}, u"s1"_s
    };
};

TEST_F(BeaconChatControllerTest, OneMessagePerTurn)
{
    int changes = 0;
    QObject::connect(&controller, &ChangeNotifier::changed, [&] { ++changes; });
    emitEvent(R"({"staff_id":"s1","event":"thinking"})");
    EXPECT_TRUE(controller.thinking());
    emitEvent(R"({"staff_id":"s1","event":"message","turn_id":"t1","data":{"message":"A"},"created_at":"2026-01-01T00:00:00Z"})");
    EXPECT_FALSE(controller.thinking());
    // Same turn as the event before, so "AB" replaces "A" instead of adding a second message.
    emitEvent(R"({"staff_id":"s1","conversation_id":"compass:direct:s1","event":"message","turn_id":"t1","data":{"message":"AB"}})");
    emitEvent(R"({"staff_id":"s1","event":"done"})");
    ASSERT_EQ(controller.messages().size(), 1u);
    EXPECT_EQ(controller.messages()[0].text, u"AB");
    // The second t1 event has no created_at, so the time from the first must survive the
    // replacement.
    EXPECT_TRUE(controller.messages()[0].createdAtMicros.has_value());
    EXPECT_EQ(controller.unreadCount(), 1);
    EXPECT_EQ(changes, 4);
}

TEST_F(BeaconChatControllerTest, TextSourcesAndIgnoredEvents)
{
    // These messages carry no turn_id, so each becomes an entry of its own.
    emitEvent(R"({"staff_id":"s1","event":"message","data":{"message":{"text":"T"}}})");
    emitEvent(R"({"staff_id":"s1","event":"message","data":{"content":"C"}})");
    // Inside a message object, content wins over text. The unreadable date leaves the time unset
    // but does not drop the message.
    emitEvent(R"({"staff_id":"s1","event":"message","data":{"message":{"content":"MC","text":"x"}},"created_at":"bad"})");
    ASSERT_EQ(controller.messages().size(), 3u);
    EXPECT_EQ(controller.messages()[0].text, u"T");
    EXPECT_EQ(controller.messages()[1].text, u"C");
    EXPECT_EQ(controller.messages()[2].text, u"MC");
    EXPECT_FALSE(controller.messages()[2].createdAtMicros);
    EXPECT_EQ(controller.unreadCount(), 3);

    emitEvent(R"({"staff_id":"s1","event":"thinking"})");
    // An empty text neither adds a message nor ends the thinking state.
    emitEvent(R"({"staff_id":"s1","event":"message","data":{"message":""}})");
    EXPECT_TRUE(controller.thinking());
    // Three events that must be ignored: another conversation, another staff id, and a turn_id
    // that is a number instead of a string.
    emitEvent(R"({"staff_id":"s1","conversation_id":"compass:direct:s2","event":"done"})");
    emitEvent(R"({"staff_id":"s2","event":"done"})");
    emitEvent(R"({"staff_id":"s1","event":"done","turn_id":5})");
    EXPECT_TRUE(controller.thinking());
    // Without a message in data the controller falls back to a fixed text.
    emitEvent(R"({"staff_id":"s1","event":"error"})");
    EXPECT_FALSE(controller.thinking());
    EXPECT_EQ(controller.error(), u"出错了"_s);
    emitEvent(R"({"staff_id":"s1","event":"error","data":{"message":"bad"}})");
    EXPECT_EQ(controller.error(), u"bad"_s);
}

TEST_F(BeaconChatControllerTest, DisposeStopsFollowing)
{
    controller.dispose();
    EXPECT_TRUE(listeners.empty());
    // A second dispose must be harmless, and the conversation id stays readable afterwards.
    controller.dispose();
    EXPECT_EQ(controller.conversationId(), u"compass:direct:s1");
}

} // namespace
} // namespace pelican
