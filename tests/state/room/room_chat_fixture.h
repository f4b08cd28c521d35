/*
 * Runs a real room controller and real IM clients against HTTP and WebSocket fakes on the loopback
 * address. The constructor sets the default answers, `setup()` wires the controller's hooks to
 * recording members, and `make()` or `makeAttached()` builds the controller. Tests then push
 * messages down with `live()` and read what the client sent through `framesOf()` and the request
 * helpers. Routes the attach depends on have to be in place before it.
 */
#pragma once

#include "auth/tokens/service_token_cache.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "log/log.h"
#include "net/im/im_agent_client.h"
#include "net/im/im_client.h"
#include "net/im/im_governance_client.h"
#include "net/im/im_live_room_channel.h"
#include "net/im/im_reaction_client.h"
#include "net/im/im_room_client.h"
#include "net/im/im_room_membership_client.h"
#include "protocol/im/im_message.h"
#include "state/room/room_chat_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/fake_ws_server.h"

#include <gtest/gtest.h>

#include <memory>

namespace pelican::test {

/// A text message of room "r1" with message id 1000 + seq.
inline ImMessage roomChatText(qint64 seq, QString text, QString sender = QStringLiteral("staff:2"))
{
    // The message id differs from the sequence, 1004 for sequence 4, so code that mixes up the two
    // is caught. The creation time is the same for all of them, which leaves the sequence as the
    // only order.
    ImMessage m;
    m.roomSeq = seq;
    m.msgId = 1000 + seq;
    m.roomId = QStringLiteral("r1");
    m.msgType = QStringLiteral("text");
    m.senderRole = QStringLiteral("team");
    m.createdAt = QStringLiteral("2026-01-01T11:00:00Z");
    // The default sender is somebody else; a copy of the user's own message has to be given
    // "staff:1".
    m.senderPrincipal = std::move(sender);
    m.content = std::move(text);
    return m;
}

inline QByteArray roomChatPage(const std::vector<ImMessage>& messages, bool hasMore)
{
    // Messages keep the order they are given in; nothing is sorted here.
    Json body = { { "messages", Json::array() }, { "has_more", hasMore } };
    for (const auto& m : messages)
        body["messages"].push_back(m.toJson());
    return QByteArray::fromStdString(body.dump());
}

inline QString roomChatFrame(const ImMessage& message)
{
    Json frame = { { "type", "message" }, { "block", message.toJson() } };
    return QString::fromStdString(frame.dump());
}

/// A real room controller over the IM client, against the loopback HTTP and WebSocket fakes.
/// The signed-in user is "staff:1"; the room is "r1".
class RoomChatFixture : public ::testing::Test {
protected:
    // The routes are set here because a controller built later asks for them on its own. The
    // history starts out as one empty last page, which a test replaces through `page()` or
    // `holdPage()`.
    RoomChatFixture()
    {
        Log::resetForTesting();
        http.route("POST", QStringLiteral("/im/ws.ticket"), FakeHttpReply::json(200, R"({"ticket":"t"})"));
        http.route("GET", QStringLiteral("/im/member.list"), FakeHttpReply::json(200, "[]"));
        http.route("POST", QStringLiteral("/im/message.reaction.list"),
            FakeHttpReply::json(200, R"({"room_id":"r1","revision":0,"messages":[]})"));
        page({}, false);
    }
    ~RoomChatFixture() override
    {
        // The controller goes first, while the members its hooks write to and the servers it talks
        // to still exist.
        controller.reset();
        // Lets aborted requests close their sockets before the fakes stop.
        drainEvents();
        Log::resetForTesting();
    }

    // Call it before the attach that should see it. A test that restarts the room can change the
    // history between two controllers.
    void page(const std::vector<ImMessage>& messages, bool hasMore)
    {
        http.route("GET", QStringLiteral("/im/history.paginate"), FakeHttpReply::json(200, roomChatPage(messages, hasMore)));
    }

    /// Holds the next newest page until `http.release()`, then answers `messages`.
    void holdPage(const std::vector<ImMessage>& messages)
    {
        http.route("GET", QStringLiteral("/im/history.paginate"),
            FakeHttpReply::json(200, roomChatPage(messages, false)).held());
    }

    /// Counts the controller's notifications from now on.
    std::shared_ptr<int> countNotifications(RoomChatController& c)
    {
        // The count is shared with the connection, so it stays valid if the controller still
        // notifies after the test's own pointer is gone. With the controller as context, the
        // connection ends with it.
        auto count = std::make_shared<int>(0);
        QObject::connect(&c, &ChangeNotifier::changed, &c, [count] { ++*count; });
        return count;
    }

    // The hooks capture the fixture and only record, so what they store adds up over all
    // controllers made in one test.
    RoomChatSetup setup()
    {
        RoomChatSetup s;
        s.roomId = QStringLiteral("r1");
        s.title = QStringLiteral("面料群");
        s.titleSeq = 3;
        s.initialLastSeq = 3;
        s.myPrincipal = QStringLiteral("staff:1");
        s.api = rooms;
        s.agentApi = agents;
        s.reactionApi = reactionClient;
        s.openRoom = [this](QString roomId, qint64 resume, std::function<void(const ImMessage&)> onMessage,
                         std::function<void(ImErrorKind)> onFatal) -> std::shared_ptr<ImRoomChannel> {
            // The sequence the controller asks to resume from is noted on each opening. With
            // `noLiveChannel()` in place this opener is not called and the list stays empty.
            resumes.push_back(resume);
            ImLiveRoomChannel::Settings settings;
            settings.baseUrl = QStringLiteral("http://127.0.0.1:%1/im/").arg(ws.port());
            // Holds the client itself and not the fixture, so a ticket request does not depend on
            // the fixture's lifetime.
            settings.tickets = [c = core](QString room) { return ImLiveRoomChannel::requestTicket(c, std::move(room)); };
            settings.roomId = std::move(roomId);
            settings.resumeFromSeq = resume;
            settings.onMessage = std::move(onMessage);
            settings.onFatal = std::move(onFatal);
            return ImLiveRoomChannel::start(std::move(settings));
        };
        s.onLiveMessage = [this](const ImMessage& m) { sunk.push_back(m.roomSeq); };
        s.enqueueVisibleRead = [this](QString, qint64 seq) { visibleReads.push_back(seq); };
        s.flushReadMarks = [this] { ++flushes; };
        s.restoreRoomVisibility = [this] { ++restores; };
        s.applyRoomTitle = [this](QString, QString title, qint64) { storeTitles.push_back(title); };
        return s;
    }

    /// An opener that never gets a live channel: every send fails at once.
    static RoomChannelOpener noLiveChannel()
    {
        // Returning no channel is how the opener says there is none; the history and the other
        // HTTP calls still work.
        return [](QString, qint64, std::function<void(const ImMessage&)>,
                   std::function<void(ImErrorKind)>) -> std::shared_ptr<ImRoomChannel> {
            return nullptr;
        };
    }

    RoomChatController& make(RoomChatSetup s)
    {
        // The new controller is built before the old one is destroyed, and the assignment then
        // destroys the old one. A reference from an earlier `make()` dangles from here on, so read
        // what you need from it first.
        controller = std::make_unique<RoomChatController>(std::move(s));
        return *controller;
    }
    RoomChatController& make() { return make(setup()); }
    /// Makes the controller and attaches it, its live channel connected or never there.
    RoomChatController& makeAttached(RoomChatSetup s, bool live)
    {
        // Has to happen before the setup is moved into the controller.
        if (!live)
            s.openRoom = noLiveChannel();
        auto& c = make(std::move(s));
        // Without a channel only the attach is awaited, as waiting for a connection would never
        // succeed.
        if (live)
            attachConnected();
        else
            await(c.attach());
        return c;
    }

    /// Attaches and waits until the live channel is connected.
    void attachConnected()
    {
        await(controller->attach());
        // A failed ASSERT leaves only this helper, and the test goes on. That macro also needs a
        // void function, which is why this one and `live()` return nothing.
        ASSERT_TRUE(runUntil([&] { return controller->connected(); }));
    }

    /// Sends a live message frame and waits until the controller holds it. The live channel
    /// connects on its own after the attach; under load that can come after the history.
    void live(const ImMessage& message)
    {
        // Both ends are checked: a frame sent before the fake server has a connection would reach
        // nobody.
        ASSERT_TRUE(runUntil([&] { return controller->connected() && ws.connectionCount() > 0; }));
        ws.sendText(roomChatFrame(message));
        // The wait looks for the sequence, so each message in a test needs a new one. With a
        // sequence the controller already holds, it would return before the frame arrives.
        ASSERT_TRUE(runUntil([&] { return controller->messages().count(message.roomSeq) > 0; }));
    }

    int requestsTo(const QString& path) const
    {
        // Counts exact path matches, over all requests since the fixture was made.
        int n = 0;
        for (const auto& r : http.requests())
            n += r.path == path ? 1 : 0;
        return n;
    }
    QList<FakeHttpRecord> requestsOf(const QString& path) const
    {
        QList<FakeHttpRecord> out;
        for (const auto& r : http.requests()) {
            if (r.path == path)
                out.append(r);
        }
        return out;
    }

    /// The frames of one type the client sent up.
    std::vector<Json> framesOf(const char* type) const
    {
        std::vector<Json> out;
        for (const QString& text : ws.received()) {
            // Parsing without exceptions turns a frame that is no JSON into a discarded value,
            // which the object check then skips. The rest stay in the order they were received.
            const Json frame = Json::parse(text.toStdString(), nullptr, false);
            if (frame.is_object() && frame.value("type", "") == type)
                out.push_back(frame);
        }
        return out;
    }
    std::vector<qint64> acks() const
    {
        std::vector<qint64> out;
        // Each ack covers everything up to its sequence; the values are listed as sent, repeats
        // included.
        for (const auto& f : framesOf("ack"))
            out.push_back(f["up_to_seq"].get<qint64>());
        return out;
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The client below needs the HTTP fake's address, the tokens and the HTTP client, so
    // those come first.
    FakeClock fakeClock;
    FakeHttpServer http;
    FakeWsServer ws;
    std::shared_ptr<HttpClient> httpClient = std::make_shared<HttpClient>();
    // The lambda captures nothing and takes the audience by value, so the coroutine's frame holds
    // all it needs after the lambda call returns.
    std::shared_ptr<ServiceTokenCache> tokens
        = std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
              co_return ServiceToken { QStringLiteral("tok"), audience, 3600, {} };
          });
    std::shared_ptr<ImClient> core = ImClient::bearer(
        http.url(QStringLiteral("/im")).toString(), RoomClientMetadata(27, QStringLiteral("2.3.0")), tokens, httpClient);
    // All these clients share one core, and with it the base address and the token cache.
    std::shared_ptr<ImRoomClient> rooms = std::make_shared<ImRoomClient>(core);
    std::shared_ptr<ImAgentClient> agents = std::make_shared<ImAgentClient>(core);
    std::shared_ptr<ImReactionClient> reactionClient = std::make_shared<ImReactionClient>(core);
    std::shared_ptr<ImGovernanceClient> governance = std::make_shared<ImGovernanceClient>(core);
    std::shared_ptr<ImRoomMembershipClient> membership = std::make_shared<ImRoomMembershipClient>(core);

    // Filled by the hooks from `setup()`, and not cleared when a second controller is made.
    std::vector<qint64> resumes;
    std::vector<qint64> sunk;
    std::vector<qint64> visibleReads;
    std::vector<QString> storeTitles;
    int flushes = 0;
    int restores = 0;
    // Declared last, so it would be destroyed before everything it uses even without the reset in
    // the destructor.
    std::unique_ptr<RoomChatController> controller;
};

} // namespace pelican::test
