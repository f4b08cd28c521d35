/*
 * Runs a session page's controller against a hub on a loopback socket, so that a test can play the
 * hub and look at what the page asked for and shows. SetUp() brings the link up; a test then feeds
 * the store through live(), makes a page with open() or watch(), and answers its requests. The
 * answer helpers take the correlation id from the frames the server has received. Timers follow
 * the fake clock, while socket traffic is awaited with runUntil().
 */
#pragma once

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/platform_paths.h"
#include "media/files/sent_image_store.h"
#include "net/agents/hub_client.h"
#include "protocol/agents/hub_envelope.h"
#include "state/agents/session_detail_controller.h"
#include "state/agents/transcript_cache.h"
#include "state/agents/transcript_controller.h"
#include "state/agents/truth_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_ws_server.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace pelican::test {

/// A session page's controller over the real hub link (against a loopback hub), truth store,
/// transcript cache and sent-image store, on the fake clock.
class SessionDetailFixture : public ::testing::Test {
protected:
    // Static because inputs() and open() use it as a default argument, which a non-static member
    // can't be. The store and the transcript cache are bound to it too, so all three agree unless
    // a test passes another namespace for the images.
    static inline const PrincipalCacheNamespace kNs
        = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, QStringLiteral("u"));

    // Follows the order of the handshake: the link's first frame must reach the server before
    // hub_ready is sent, and the test body starts only once the link reports itself connected.
    void SetUp() override
    {
        // The store is bound before the link starts, since the two callbacks given to the hub
        // client read it.
        store.bindNamespace(kNs);
        HubConfig config;
        config.hubUrl = server.url(QStringLiteral("/ws")).toString();
        config.clientId = QStringLiteral("mobile-1");
        hub = std::make_unique<HubClient>(
            config, [this](const QString& d) { return store.canControlDevice(d); },
            [this](const QString& d) { return store.canObserveDevice(d); });
        hub->connect([] {}, [](const Envelope&) {}, [](const QString&) {});
        ASSERT_TRUE(runUntil([&] { return server.received().size() == 1; }));
        server.sendText(QStringLiteral(R"({"device_id":"","kind":"hub_ready"})"));
        ASSERT_TRUE(runUntil([&] { return hub->isConnected(); }));
    }

    // Goes from the borrower to the lender: the page holds a raw pointer to the hub, so it has to
    // be destroyed first.
    void TearDown() override
    {
        closePage();
        owned.reset();
        hub.reset();
    }

    // The offset is read from sessionOffset at the time of the call, so a test that needs another
    // size sets the field before it calls live(), inputs() or open().
    Json sessionJson(const char* source = "claude", const char* state = "idle") const
    {
        return { { "session_id", "s1" }, { "cwd", "/w" }, { "source", source }, { "state", state },
            { "mtime", 1 }, { "offset", sessionOffset } };
    }

    /// A live snapshot of device d1 listing `sessions`.
    void live(Json sessions, bool controllable = true)
    {
        // The frame goes straight into the store and not over the socket, so its effect is there
        // when the call returns.
        Envelope e;
        e.kind = QStringLiteral("full_snapshot");
        e.deviceId = QStringLiteral("d1");
        const Json device = { { "device_id", "d1" }, { "label", "Mac" }, { "controllable", controllable },
            { "session_file_read", true } };
        e.payload = std::make_shared<const Json>(Json { { "device", device }, { "sessions", std::move(sessions) } });
        store.applyFullSnapshot(e);
    }

    // Replaces images on each call. The returned struct borrows the hub, the store and the image
    // store by raw pointer and shares ownership of the transcript cache alone.
    SessionDetailInputs inputs(const char* source = "claude", const PrincipalCacheNamespace& imagesNs = kNs)
    {
        images = std::make_unique<SentImageStore>(imagesNs, dir.path());
        SessionDetailInputs in {
            .hub = hub.get(),
            .truthStore = &store,
            .session = SessionSnapshot::fromJson(sessionJson(source)),
            .transcriptCache = cache,
            .sentImageStore = images.get(),
        };
        in.device.deviceId = QStringLiteral("d1");
        return in;
    }

    void open(const char* source = "claude", const PrincipalCacheNamespace& imagesNs = kNs)
    {
        // compact is read here, so setting it after open() has no effect on this page.
        owned = std::make_unique<SessionDetailController>(inputs(source, imagesNs), compact);
        // Connected before start(), so that a notice raised while starting is collected as well.
        watch(owned.get());
        owned->start();
    }

    /// Collects the notices of `controller` and makes it the one the helpers use.
    void watch(SessionDetailController* controller)
    {
        page = controller;
        // With the page as context object the connection ends with the page, and the lambda can't
        // run for a destroyed one.
        QObject::connect(page, &SessionDetailController::notice, page,
            [this](const QString& text, bool, int) { notices.append(text); });
    }

    // Parses the server's received texts again on each call and keeps their order, so last() is
    // the newest frame of that kind. Texts that don't parse are skipped.
    QList<Json> sentOf(const char* kind) const
    {
        QList<Json> out;
        for (const QString& text : server.received()) {
            const auto frame = json::parseJsonText(text);
            if (frame && frame->value("kind", std::string()) == kind)
                out.append(*frame);
        }
        return out;
    }
    // Gives an empty string when no such frame has arrived; wait for the frame first if the id is
    // needed.
    QString lastCorrOf(const char* kind) const
    {
        const auto frames = sentOf(kind);
        return frames.isEmpty() ? QString() : json::stringText(frames.last()["corr_id"]);
    }

    void sendFrame(const Json& frame) { server.sendText(QString::fromStdString(frame.dump())); }

    static QString claudeLine(const char* uuid, const char* role, const QString& text)
    {
        // One transcript record per line. The newline ends the record, so results can be joined to
        // make a longer transcript.
        const Json line = { { "type", role }, { "uuid", uuid },
            { "message", { { "role", role }, { "content", json::toStd(text) } } } };
        return QString::fromStdString(line.dump()) + QLatin1Char('\n');
    }

    /// Drops the hub's socket and lets the link come back (1 s back-off).
    void reconnect()
    {
        // The count tells the new socket from the dropped one, as isConnected() alone could still
        // describe the old one.
        const int before = server.connectionCount();
        server.drop();
        ASSERT_TRUE(runUntil([&] { return !hub->isConnected(); }));
        clock.advance(1000);
        ASSERT_TRUE(runUntil([&] { return server.connectionCount() > before && server.isConnected(); }));
        const auto frames = server.received().size();
        // A wait that can't fail the test: the link's first frame may already be included in the
        // count above, and then no further one comes before hub_ready.
        ASSERT_TRUE(runUntil([&] { return server.received().size() > frames || hub->isConnected(); }, 2000) || true);
        server.sendText(QStringLiteral(R"({"device_id":"","kind":"hub_ready"})"));
        ASSERT_TRUE(runUntil([&] { return hub->isConnected(); }));
    }

    /// Answers the latest transcript request with `text` starting at `offset`.
    void answerTranscript(const QString& text, qint64 offset = 0, bool ok = true)
    {
        // Needs page to be set and a request to be on its way. The chunk goes out before the
        // command_result that closes the request, both under the request's own correlation id.
        ASSERT_TRUE(runUntil([&] { return !sentOf("request_transcript").isEmpty(); }));
        const QString corr = lastCorrOf("request_transcript");
        // Copied before the answer, to recognise its effect below.
        const auto beforeMessages = page->transcript()->messages();
        const auto beforeStatus = page->transcript()->status();
        sendFrame({ { "device_id", "d1" }, { "session_id", "s1" }, { "kind", "transcript_chunk" },
            { "corr_id", json::toStd(corr) }, { "payload", { { "offset", offset }, { "bytes", json::toStd(text) } } } });
        sendFrame({ { "device_id", "d1" }, { "session_id", "s1" }, { "kind", "command_result" },
            { "corr_id", json::toStd(corr) }, { "payload", { { "op", "request_transcript" }, { "ok", ok } } } });
        // Waits for a visible change, not just for idleness, because the page may look idle before
        // the frames arrive. An answer that changes neither messages nor status would therefore
        // run into the time limit.
        ASSERT_TRUE(runUntil([&] {
            const auto* t = page->transcript();
            return t->status() != TranscriptStatus::Loading && !t->parsing()
                && (t->messages() != beforeMessages || t->status() != beforeStatus);
        }));
    }

    /// The hub's answer to the latest reply.
    void answerReply(Json payload)
    {
        // Takes the id of the newest reply_inject, so the reply must have reached the server. The
        // caller gives the outcome fields and op is filled in here.
        const QString corr = lastCorrOf("reply_inject");
        payload["op"] = "reply_inject";
        sendFrame({ { "device_id", "d1" }, { "session_id", "s1" }, { "kind", "command_result" },
            { "corr_id", json::toStd(corr) }, { "payload", std::move(payload) } });
    }

    QStringList keys() const
    {
        // Item keys in display order, a short form for comparing the whole page with one list.
        QStringList out;
        for (const auto& item : page->items())
            out.append(item.key);
        return out;
    }

    // Declared first because paths is built from it; members are destroyed in reverse, so the
    // directory outlives everything that uses it.
    TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    FakeClock clock;
    FakeWsServer server;
    TruthStore store;
    std::unique_ptr<HubClient> hub;
    std::shared_ptr<TranscriptCache> cache = std::make_shared<TranscriptCache>(kNs);
    std::unique_ptr<SentImageStore> images;
    /// Screens tear their page down here, before the hub goes.
    virtual void closePage() { }

    // Stays null when a test builds its own page and only passes it to watch(); closePage() is
    // then the place to destroy that page.
    std::unique_ptr<SessionDetailController> owned;
    // Not owned and not cleared when the page goes, so the helpers must not be used after that.
    SessionDetailController* page = nullptr;
    bool compact = false;
    qint64 sessionOffset = 100;
    QStringList notices;
};

} // namespace pelican::test
