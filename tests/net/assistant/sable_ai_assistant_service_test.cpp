/*
 * Runs the service that reads its answers from a streamed HTTP response against a local fake
 * server, checking what it sends, how it puts the stream together and how a turn ends. A test
 * routes one or more scripted replies to the chat path, starts a turn and awaits either its reply
 * or its failure. Where time matters, a fake clock is moved by hand while the server holds answers
 * back. Such tests must first wait until the sockets have connected, and must start turns one at a
 * time, because routed answers are handed out in arrival order.
 */
#include "net/assistant/sable_ai_assistant_service.h"

#include "net/assistant/sable_ai_transport.h"

#include "core/json_object.h"
#include "log/log.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::FakeHttpReply;
using test::FakeHttpServer;

// Puts the JSON together as plain text without escaping, so id and name must hold no quotes or
// backslashes. It stays on one line, as an event has to.
QByteArray sableArtifact(const QByteArray& id, const QByteArray& name = "报价.xlsx")
{
    return R"({"schema_version":1,"artifact_id":")" + id + R"(","name":")" + name
        + R"(","mime":"application/vnd.ms-excel","size":2048,"sha256":")" + QByteArray(64, 'a')
        + R"(","render_type":"spreadsheet","capabilities":["download"]})";
}

const QByteArray kSableDone = "data: {\"type\":\"done\"}\n";
// One line each: every "data:" line is one event.
const QByteArray kSableTable = R"({"type":"tool_result","data":{"type":"query_result","data":{)"
                               R"("columns":[{"field":"n","display":"名称"}],"rows":[{"n":"A"}]}}})";

// The text goes into the JSON unescaped, which also lets a case send broken bytes. A line break in
// it would split the event.
QByteArray sableDelta(const QByteArray& text)
{
    return "data: {\"type\":\"text_delta\",\"content\":\"" + text + "\"}\n";
}

AssistantRequest sableQuestion(const QString& id)
{
    AssistantRequest request;
    request.clientMessageId = id;
    request.conversationId = u"c1"_s;
    request.text = u" 本月 "_s;
    return request;
}

// Awaits a turn that is expected to fail and returns its failure. The task is moved from and
// cannot be used again. Any exception of another type passes through to the test.
AssistantException sableFailureOf(Task<AssistantReply>&& task)
{
    try {
        test::await(std::move(task));
    } catch (const AssistantException& e) {
        return e;
    }
    // The turn succeeded after all. Throwing ends the test as failed, where returning some made-up
    // failure could happen to match.
    throw std::runtime_error("no AssistantException");
}

// The server is a member while the services are locals of the tests, so a service is gone before
// the server it talks to.
class SableServiceTest : public ::testing::Test {
protected:
    // Clears lines left by earlier tests, so that a check for an empty log speaks for this test
    // alone.
    void SetUp() override { Log::resetForTesting(); }

    // The session offers two base addresses and selects the second, so a request that simply took
    // the first would be noticed in the body.
    std::unique_ptr<SableAiAssistantService> makeService()
    {
        return std::make_unique<SableAiAssistantService>(
            SableBusinessSession::make(u"ss-1"_s, u"42"_s, u"王芳"_s, 7, std::nullopt,
                { u"https://a.example/sable/"_s, u"https://b.example/sable/"_s },
                u"https://b.example/sable/"_s),
            server.url(u"/ai/"_s).toString());
    }
    // The table-driven tests call this again for each case on the same path and rely on the newest
    // reply being served.
    void routeChat(FakeHttpReply reply) { server.route("POST", u"/ai/api/chat"_s, std::move(reply)); }

    FakeHttpServer server;
};

TEST_F(SableServiceTest, DeltasMakeOneAnswerAndTheBodyKeepsItsOrder)
{
    // The lines are cut across chunks; blanks after "data:", "[DONE]", other fields, comments
    // and blank lines are skipped; a delta after "done" still counts.
    routeChat(FakeHttpReply::sse({ "event: x\r\n: c\r\n\r\ndata:   {\"type\":\"text_del",
        "ta\",\"content\":\"A\"}\r", "\n" + sableDelta("B") + kSableDone + "data: [DONE]\n" + sableDelta("C") }));
    // The first two chunks part in the middle of text_delta, the second and third between a
    // carriage return and its line feed, so neither a word nor a line ending may be assumed to
    // arrive whole.
    auto service = makeService();
    AssistantRequest request = sableQuestion(u"q1"_s);
    request.inputArtifactIds = { u"a1"_s };
    // Set here but absent from the body expected below: this service does not send the wish for a
    // title.
    request.generateTitle = true;
    const AssistantReply reply = test::await(service->respond(request));
    // A and B come before the done event and C after it, all joined without a separator.
    EXPECT_EQ(reply.markdown(), u"ABC"_s);
    EXPECT_EQ(reply.resultState(), AssistantResultState::Success);
    EXPECT_EQ(reply.sourceLabels(), QStringList { u"黑貂 AI"_s });
    EXPECT_EQ(reply.clientMessageId(), u"q1"_s);
    const auto sent = server.lastRequest();
    EXPECT_EQ(sent.header("accept"), "text/event-stream");
    EXPECT_EQ(sent.header("content-type"), "application/json; charset=utf-8");
    // The session travels in the body, as sable_session_id, and not in an authorization header.
    EXPECT_FALSE(sent.hasHeader("authorization"));
    // Compared as exact bytes, so key order counts. The question keeps its blanks, the user id is
    // sent as text and epid as a number.
    EXPECT_EQ(sent.body,
        R"({"messages":[{"role":"user","content":" 本月 "}],"conversation_id":"c1","epid":7,)"
        R"("user_id":"42","sable_base_url":"https://b.example/sable/","sable_session_id":"ss-1",)"
        R"("input_artifact_ids":["a1"]})");
    // A turn that succeeds leaves nothing in the log.
    EXPECT_TRUE(Log::pendingLines().isEmpty());
}

TEST_F(SableServiceTest, StreamsGiveTheirAnswerOrTheirFailure)
{
    // Has a column but no rows. Alone it gives a table with a dash as its only cell and the state
    // Empty; after a first table it is ignored.
    const QByteArray emptyTable = R"({"type":"tool_result","data":{"type":"query_result","data":{)"
                                  R"("columns":[{"field":"n","display":"名称"}],"rows":[]}}})";
    // Fields left out take the defaults, so a case with only a name and a body expects a
    // BadResponse without retry. An empty pair of braces merely fills a place where the value is
    // not looked at, such as the state of a failure.
    const struct {
        const char* name;
        QByteArray body;
        QString markdown; // empty: a failure of `kind`
        AssistantResultState state = AssistantResultState::Success;
        AssistantErrorKind kind = AssistantErrorKind::BadResponse;
        bool retriable = false;
        // Above zero, the case is judged by its artifacts alone. One case sends a1, then a2 and a1
        // again, which makes two; another sends three and then a fourth, and that one too many
        // fails the turn.
        int artifacts = 0;
    } cases[] = {
        { "no done", sableDelta("A"), {} },
        { "text and table", sableDelta("看") + "data: " + kSableTable + "\n" + kSableDone,
            u"看\n\n| 名称 |\n| --- |\n| A |"_s },
        { "table alone, the second ignored",
            "data: " + kSableTable + "\ndata: " + emptyTable + "\n" + kSableDone, u"| 名称 |\n| --- |\n| A |"_s },
        { "table without rows", "data: " + emptyTable + "\n" + kSableDone, u"| 名称 |\n| --- |\n| — |"_s,
            AssistantResultState::Empty },
        { "no data in the answer", sableDelta("暂无数据") + kSableDone, u"暂无数据"_s, AssistantResultState::Empty },
        { "session expired", "data: {\"type\":\"error\",\"error\":{\"code\":\"SESSION_EXPIRED\"}}\n",
            {}, {}, AssistantErrorKind::Unauthenticated },
        { "busy", "data: {\"type\":\"error\",\"error\":{\"message\":\"busy\"}}\n", {}, {},
            AssistantErrorKind::Unavailable, true },
        { "error text", "data: {\"type\":\"error\",\"error\":\"请重新登录\"}\n", {}, {},
            AssistantErrorKind::Unauthenticated },
        { "nothing to show", sableDelta("  ") + kSableDone, {} },
        { "data not an object", "data: [1]\n" + kSableDone, {} },
        { "content not text", "data: {\"type\":\"text_delta\",\"content\":1}\n" + kSableDone, {} },
        { "malformed UTF-8", "data: {\"type\":\"text_delta\",\"content\":\"\xE4\xBD\"}\n" + kSableDone, {} },
        { "same artifact twice",
            "data: {\"type\":\"x\",\"artifacts\":[" + sableArtifact("a1", "旧.xlsx") + "]}\ndata: {\"type\":\"done\",\"artifacts\":["
                + sableArtifact("a2") + "," + sableArtifact("a1") + "]}\n",
            u""_s, AssistantResultState::Success, {}, false, 2 },
        { "four artifacts",
            "data: {\"type\":\"x\",\"artifacts\":[" + sableArtifact("a1") + "," + sableArtifact("a2") + ","
                + sableArtifact("a3") + "]}\ndata: {\"type\":\"done\",\"artifacts\":[" + sableArtifact("a4") + "]}\n",
            {} },
    };
    // One service for all cases, so a turn that failed must not spoil the next. Each turn is over
    // before the following one starts, which is why they can share an id.
    auto service = makeService();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        routeChat(FakeHttpReply::sse({ c.body }));
        // Has to be asked first: the artifact case that succeeds has empty markdown too and would
        // otherwise be taken for a failure.
        if (c.artifacts > 0) {
            const AssistantReply reply = test::await(service->respond(sableQuestion(u"q"_s)));
            ASSERT_EQ(reply.artifacts().size(), c.artifacts) << c.name;
            // The later descriptor of a1 keeps the first one's place.
            EXPECT_EQ(reply.artifacts()[0].artifactId(), u"a1"_s) << c.name;
            EXPECT_EQ(reply.artifacts()[0].name(), u"报价.xlsx"_s) << c.name;
        } else if (!c.markdown.isEmpty()) {
            const AssistantReply reply = test::await(service->respond(sableQuestion(u"q"_s)));
            EXPECT_EQ(reply.markdown(), c.markdown) << c.name;
            EXPECT_EQ(reply.resultState(), c.state) << c.name;
        } else {
            const AssistantException e = sableFailureOf(service->respond(sableQuestion(u"q"_s)));
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            EXPECT_EQ(e.retriable(), c.retriable) << c.name;
        }
    }
}

// Checks how an HTTP reply that is no event stream becomes a failure. Of the statuses, only 502
// and 504 offer a retry; 429 is Unavailable like 502 but does not. The last case is a 200 sent
// with the JSON content type.
TEST_F(SableServiceTest, StatusesAndContentTypesMapToTheirKinds)
{
    const struct {
        FakeHttpReply reply;
        AssistantErrorKind kind;
        bool retriable;
    } cases[] = {
        { FakeHttpReply::json(401, "{}"), AssistantErrorKind::Unauthenticated, false },
        { FakeHttpReply::json(403, "{}"), AssistantErrorKind::Forbidden, false },
        { FakeHttpReply::json(429, "{}"), AssistantErrorKind::Unavailable, false },
        { FakeHttpReply::json(502, "{}"), AssistantErrorKind::Unavailable, true },
        { FakeHttpReply::json(504, "{}"), AssistantErrorKind::Timeout, true },
        { FakeHttpReply::json(200, "data: {\"type\":\"done\"}\n"), AssistantErrorKind::BadResponse, false },
    };
    auto service = makeService();
    for (const auto& c : cases) {
        routeChat(c.reply);
        const AssistantException e = sableFailureOf(service->respond(sableQuestion(u"q"_s)));
        // The table has no names, so the status is printed to tell which case failed.
        EXPECT_EQ(e.kind(), c.kind) << c.reply.status;
        EXPECT_EQ(e.retriable(), c.retriable) << c.reply.status;
    }
}

TEST_F(SableServiceTest, StopCloseAndTheTurnLimit)
{
    test::FakeClock clock;
    // Sends the first delta and then keeps the done event back, so the turn is left in the middle
    // of its body.
    const FakeHttpReply stalled = FakeHttpReply::sse({ sableDelta("A"), kSableDone }).heldBetweenChunks();
    // The turn limit, on an answer whose head never comes.
    server.routeSequence("POST", u"/ai/api/chat"_s, { stalled, FakeHttpReply::sse({ kSableDone }).held(), stalled });
    auto service = makeService();
    // Read before any turn starts. The fake time stands still until it is advanced, so both
    // connect timers fall due at this moment plus the connect bound.
    const qint64 issuedAt = clock.nowMicros();
    // One at a time: the server hands its answers out in arrival order.
    auto stopped = service->respond(sableQuestion(u"q1"_s));
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    auto limited = service->respond(sableQuestion(u"q2"_s));
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 2; }));
    ASSERT_TRUE(test::runUntil([&] {
        // The bound is in milliseconds and the clock in microseconds, hence the factor 1000. No
        // timer left at that moment means that both connections are up.
        return clock.timersDueAt(issuedAt + IoSableAiTransport::kSocketConnectTimeoutMs * 1000) == 0;
    }));
    // No turn has this id, so nothing may be stopped by it; the next call ends q1 and leaves q2
    // running.
    service->cancelRequest(u"other"_s);
    service->cancelRequest(u"q1"_s);
    const AssistantException e = sableFailureOf(std::move(stopped));
    EXPECT_EQ(e.kind(), AssistantErrorKind::Interrupted);
    EXPECT_TRUE(e.retriable());
    // No fake time has passed since q2 was issued, so one millisecond before the limit it must
    // still be open, and the next millisecond must end it.
    clock.advance(SableAiAssistantService::kTurnTimeoutMs - 1);
    EXPECT_FALSE(limited.isReady());
    clock.advance(1);
    const AssistantException late = sableFailureOf(std::move(limited));
    EXPECT_EQ(late.kind(), AssistantErrorKind::Timeout);
    EXPECT_TRUE(late.retriable());

    auto closing = service->respond(sableQuestion(u"q3"_s));
    // The count goes on to three although the first two turns are over, so it is not a count of
    // running turns.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 3; }));
    test::await(service->close());
    // Closing ends a running turn in the way a cancel does, as Interrupted.
    EXPECT_EQ(sableFailureOf(std::move(closing)).kind(), AssistantErrorKind::Interrupted);
    // A turn asked for after the close is refused as Unavailable, and a retry is not offered since
    // the service stays closed.
    const AssistantException closed = sableFailureOf(service->respond(sableQuestion(u"q4"_s)));
    EXPECT_EQ(closed.kind(), AssistantErrorKind::Unavailable);
    EXPECT_FALSE(closed.retriable());
}

// The client opens only a few connections per host: a turn that ends must give its own back,
// whether the server never answered or stalled inside the body.
TEST_F(SableServiceTest, EndedTurnsGiveTheirConnectionBack)
{
    test::FakeClock clock;
    // Covers an answer that stops inside its body; the silent one below never even sends its head.
    const FakeHttpReply stalled = FakeHttpReply::sse({ sableDelta("半"), kSableDone }).heldBetweenChunks();
    const FakeHttpReply silent = FakeHttpReply::sse({ kSableDone }).held();
    server.routeSequence("POST", u"/ai/api/chat"_s,
        { silent, silent, stalled, stalled, stalled, stalled,
            FakeHttpReply::sse({ sableDelta("答"), kSableDone }) });
    auto service = makeService();
    const qint64 issuedAt = clock.nowMicros();
    // The server hands its answers out in arrival order: one request at a time, so the stalled
    // answers go to the turns that are left to end by the turn's limit.
    std::vector<Task<AssistantReply>> turns;
    // Gives q1 and q2 the silent answers and q3 to q6 the stalled ones. Waiting for the count
    // after each start keeps that pairing fixed.
    for (int i = 1; i <= 6; ++i) {
        turns.push_back(service->respond(sableQuestion(u"q%1"_s.arg(i))));
        ASSERT_TRUE(test::runUntil([&] { return server.waiting() == i; })) << i;
    }
    // The client hears on its own time that its sockets connected; until then jumping past the
    // connect bound would fail them as unconnected.
    ASSERT_TRUE(test::runUntil([&] {
        return clock.timersDueAt(issuedAt + IoSableAiTransport::kSocketConnectTimeoutMs * 1000) == 0;
    }));

    // Cancels q1 to q4, two silent and two stalled, so both ways of hanging are also ended by
    // hand.
    for (int i = 1; i <= 4; ++i)
        service->cancelRequest(u"q%1"_s.arg(i));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sableFailureOf(std::move(turns[i])).kind(), AssistantErrorKind::Interrupted);
    // A body that goes silent ends at the turn's limit, the one limit past connecting; the
    // ended turn aborts its exchange.
    clock.advance(SableAiAssistantService::kTurnTimeoutMs);
    // The vector counts from zero, so these are q5 and q6, the stalled turns that were not
    // cancelled.
    for (int i = 4; i < 6; ++i) {
        const AssistantException late = sableFailureOf(std::move(turns[i]));
        EXPECT_EQ(late.kind(), AssistantErrorKind::Timeout) << i;
        EXPECT_TRUE(late.retriable());
    }

    auto seventh = service->respond(sableQuestion(u"q7"_s));
    // The seventh request can arrive only if a connection is free for it. Were the six ended turns
    // still holding theirs, it would stay queued in the client and the count would remain at six.
    ASSERT_TRUE(test::runUntil([&] { return server.requestCount() == 7; })) << server.requestCount();
    EXPECT_EQ(test::await(std::move(seventh)).markdown(), u"答"_s);
}

// A model may think long between two pieces: only the turn's limit ends an answer.
TEST_F(SableServiceTest, ABodySilentLongAfterADeltaStillCompletes)
{
    test::FakeClock clock;
    // Three chunks give two places to hold, one after each delta.
    routeChat(FakeHttpReply::sse({ sableDelta("想"), sableDelta("好了"), kSableDone }).heldBetweenChunks());
    auto service = makeService();
    const qint64 issuedAt = clock.nowMicros();
    auto turn = service->respond(sableQuestion(u"q1"_s));
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The connect timer must be gone before time is moved, or the steps below would run into it
    // instead of testing the silent body.
    ASSERT_TRUE(test::runUntil([&] {
        return clock.timersDueAt(issuedAt + IoSableAiTransport::kSocketConnectTimeoutMs * 1000) == 0;
    }));
    // In steps, so a limit armed on the network thread's time when the head is read still fires.
    for (int step = 0; step < 17; ++step) {
        // Seventeen steps of 10 seconds make 170 seconds of silence, which must stay below the
        // turn's limit for this test to hold.
        clock.advance(10000);
        test::drainEvents();
    }
    EXPECT_FALSE(turn.isReady());
    // Frees both held places at once: the second delta, then the done event.
    server.release(2);
    EXPECT_EQ(test::await(std::move(turn)).markdown(), u"想好了"_s);
}

} // namespace
} // namespace pelican
