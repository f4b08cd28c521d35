/*
 * Runs the assistant service against a scripted HTTP server and a clock that the tests move by
 * hand, so chunk cuts, silences and time limits can be replayed exactly. A turn opens the event
 * stream, waits for "connected", posts its question, and takes as its answer the stream event
 * whose token ends in the message id returned by that post. A typical test therefore sets its
 * routes, starts a turn, waits until the post is answered, then releases held chunks or advances
 * the clock and checks the reply or the failure.
 */
#include "net/assistant/birch_sse_assistant_service.h"

#include "core/json_object.h"
#include "log/log.h"
#include "net/assistant/birch_assistant_transport.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include <stdexcept>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::FakeHttpReply;
using test::FakeHttpServer;

// The service holds its question back until this event has come, so a stream scripted without it
// ends in a timeout with nothing posted.
const QByteArray kConnected = "event: connected\ndata: {}\n\n";
// Keeps a scripted stream open after its last event.
const QByteArray kStayOpen = ": open\n";

// The part of the token after its last colon is what pairs an answer with a question: "ctx:m1"
// belongs to the post answered with "m1". `extra` is spliced in raw before the closing brace, so
// it has to bring its own leading comma, and `text` must already be valid inside a JSON string.
QByteArray answerEvent(const QByteArray& messageId, const QByteArray& text, const QByteArray& extra = {})
{
    return "event: message\ndata: {\"contextToken\":\"ctx:" + messageId + "\",\"text\":\"" + text
        + "\"" + extra + "}\n\n";
}

// The id given here must match the token of a scripted event, or the turn goes on waiting on the
// stream.
FakeHttpReply messageIdAnswer(const QByteArray& id)
{
    return FakeHttpReply::json(200, R"({"code":0,"data":{"messageId":")" + id + R"("}})");
}

// The client id is the handle for cancelRequest and comes back in the reply; it is separate from
// the message id the server assigns. The conversation is fixed to "c1", so an event naming another
// one can be told apart.
AssistantRequest question(const QString& id, const QString& text = u"本月销量"_s)
{
    AssistantRequest request;
    request.clientMessageId = id;
    request.conversationId = u"c1"_s;
    request.text = text;
    return request;
}

// Uses up the task. A task that succeeds ends in the runtime_error below, so a missing failure
// breaks the test instead of passing unnoticed, and an exception of another type passes straight
// through.
template<typename T>
AssistantException failureOf(Task<T>&& task)
{
    try {
        test::await(std::move(task));
    } catch (const AssistantException& e) {
        return e;
    }
    throw std::runtime_error("no AssistantException");
}

// Kind and retriable are checked separately because the same kind occurs with both values:
// Unavailable is retriable after a silent stream but not after close(). `what` names the table
// case in the output.
template<typename T>
void expectFailure(Task<T>&& task, AssistantErrorKind kind, bool retriable, const char* what = "")
{
    const AssistantException e = failureOf(std::move(task));
    EXPECT_EQ(e.kind(), kind) << what;
    EXPECT_EQ(e.retriable(), retriable) << what;
}

/// The HTTP transport, counting the question posts that have been answered: once the count
/// moves, the turn has registered its wait for the answer.
class CountingTransport final : public BirchAssistantTransport {
public:
    explicit CountingTransport(std::shared_ptr<int> answered)
        : m_answered(std::move(answered))
    {
    }
    Task<BirchRestResponse> postJson(QUrl url, Json body) override
    {
        // The copy lives in the coroutine frame, so counting after the co_await needs no member of
        // a transport that may be gone by then.
        const auto answered = m_answered;
        auto response = co_await m_inner.postJson(std::move(url), std::move(body));
        // A post that throws skips this step, so timeouts and aborted calls are not counted.
        ++*answered;
        co_return response;
    }
    Task<BirchRestResponse> getJson(QUrl url) override { return m_inner.getJson(std::move(url)); }
    Task<AssistantStreamHead> openStream(QUrl url) override
    {
        return m_inner.openStream(std::move(url));
    }
    void close() override { m_inner.close(); }

private:
    IoBirchAssistantTransport m_inner;
    std::shared_ptr<int> m_answered;
};

class BirchServiceTest : public ::testing::Test {
protected:
    // Some tests check the exact set of pending log lines, so lines left by an earlier test must
    // be gone.
    void SetUp() override { Log::resetForTesting(); }

    // Takes the address of the current server, so newServer() has to come first in a loop. The
    // session values hold a plus sign and a space on purpose: both go wrong in a query that is not
    // percent-encoded properly. Services made in one test share the `answered` count, which is why
    // the loops set it back to zero.
    std::unique_ptr<BirchSseAssistantService> makeService()
    {
        return std::make_unique<BirchSseAssistantService>(
            BirchBusinessSession::make(u"acc"_s, server->url(u"/"_s).toString(),
                u"https://erp.example:8443/sable/"_s, u"s+1"_s, u"sim 1"_s),
            std::make_unique<CountingTransport>(answered));
    }

    /// A stream that sends `first` after "connected", then each of `later` after a release,
    /// then stays open.
    void routeStream(QByteArray first, QList<QByteArray> later = {})
    {
        // `first` shares a chunk with "connected", so it reaches the client before a question can
        // be posted; entries of `later` can be timed to come after the post.
        QList<QByteArray> chunks { kConnected + first };
        chunks.append(later);
        chunks.append(kStayOpen);
        // The trailing comment chunk is the one left unreleased, which is what keeps the
        // connection open. With three entries in `later`, release(3) sends them and stops just
        // before it.
        server->route("GET", u"/api/sse/stream"_s, FakeHttpReply::sse(chunks).heldBetweenChunks());
    }

    // Matches the path without its query, which the server records separately.
    int count(const QByteArray& method, const QString& path) const
    {
        int n = 0;
        for (const auto& r : server->requests())
            n += r.method == method && r.path == path;
        return n;
    }
    int posts() const { return count("POST", u"/api/sse/messages"_s); }
    bool waitFor(const std::function<bool()>& done) { return test::runUntil(done); }
    /// Waits until the client heard that the requests issued at `issuedAt` went out: it hears it
    /// on its network thread's time, maybe after the server has them, and until then their
    /// socket bound would fail them as unconnected when time jumps past it.
    bool waitWentOut(qint64 issuedAt)
    {
        // The connect bound is in milliseconds and the clock counts microseconds, hence the factor
        // 1000. `issuedAt` has to be the clock's time when the requests were started; with another
        // value no timer would match and the wait would end at once.
        return waitFor([&] {
            return clock.timersDueAt(issuedAt + IoBirchAssistantTransport::kSocketConnectTimeoutMs * 1000) == 0;
        });
    }
    /// Waits until the posts answered reach `n` (the turns then wait on the stream).
    bool waitAnswered(int n) { return waitFor([&] { return *answered == n; }); }

    // Drops the old routes and recorded requests too. In the loops the service is local to the
    // body, so it is destroyed before its server is replaced here.
    void newServer() { server = std::make_unique<FakeHttpServer>(); }

    std::unique_ptr<FakeHttpServer> server = std::make_unique<FakeHttpServer>();
    std::shared_ptr<int> answered = std::make_shared<int>(0);
    test::FakeClock clock;
};

TEST_F(BirchServiceTest, AnAnswerSplitAcrossChunksCompletesThePostedQuestion)
{
    // "你" is E4 BD A0: cut inside the character, and a CR and its LF fall into two chunks.
    const QByteArray event = "event: message\r\ndata:{\"contextToken\":\"a:b:m1\",\r\n"
                             "data:  \"text\":\" \xE4\xBD\xA0\xE5\xA5\xBD \", \"at\": 1767225600000}\r\n\r\n";
    // Finds the second byte of the character, so the first chunk ends in E4 and the second starts
    // with BD A0.
    const qsizetype cut = event.indexOf("\xBD\xA0");
    // The search gives the position of the CR that ends the data line; one further is its LF. The
    // second chunk thus ends in CR and the third begins with LF, which must not be taken as an
    // extra empty line that ends the event early.
    const qsizetype cr = event.indexOf("\r\n\r\n") + 1;
    routeStream({}, { event.left(cut), event.mid(cut, cr - cut), event.mid(cr) });
    server->route("POST", u"/api/sse/messages"_s, messageIdAnswer("m1"));
    auto service = makeService();
    AssistantRequest request = question(u"q1"_s, u"  本月销量 "_s);
    request.inputArtifactIds = { u"a1"_s };
    auto turn = service->respond(request);
    // Without this wait the answer could arrive before its post returns and take the parking path,
    // which the next test covers.
    ASSERT_TRUE(waitAnswered(1));
    server->release(3);
    const AssistantReply reply = test::await(std::move(turn));
    EXPECT_EQ(reply.clientMessageId(), u"q1"_s);
    // The answer's text arrives with a space on both sides and is trimmed.
    EXPECT_EQ(reply.markdown(), u"你好"_s);
    // "at" is in milliseconds and the reply in microseconds: 1767225600000 becomes
    // 1767225600000000.
    EXPECT_EQ(reply.dataAsOf(), 1767225600000000);
    EXPECT_EQ(reply.sourceLabels(), QStringList { u"桦树 ERP"_s });
    EXPECT_EQ(reply.resultState(), AssistantResultState::Success);

    const auto requests = server->requests();
    // The stream is opened before the question is posted, so the order of the recorded requests is
    // part of what is checked.
    const auto& open = requests.at(0);
    EXPECT_EQ(open.path, u"/api/sse/stream"_s);
    EXPECT_EQ(open.header("accept"), "text/event-stream");
    EXPECT_EQ(open.header("cache-control"), "no-cache");
    const QUrlQuery query(QString::fromLatin1(open.query));
    // Decoding fully shows that the plus sign and the space survived the query: a bare "+" sent
    // for a space, or a "+" left ambiguous, would show up as a mismatch.
    EXPECT_EQ(query.queryItemValue(u"baseUrl"_s, QUrl::FullyDecoded), u"https://erp.example:8443/sable/"_s);
    EXPECT_EQ(query.queryItemValue(u"sessionId"_s, QUrl::FullyDecoded), u"s+1"_s);
    EXPECT_EQ(query.queryItemValue(u"simSessionId"_s, QUrl::FullyDecoded), u"sim 1"_s);
    const auto& post = requests.at(1);
    EXPECT_EQ(post.header("accept"), "application/json");
    // The body is compared byte for byte, so the order of the keys counts as well. The question
    // keeps its outer spaces here, unlike the text of an answer.
    EXPECT_EQ(post.body,
        R"({"baseUrl":"https://erp.example:8443/sable/","sessionId":"s+1","simSessionId":"sim 1",)"
        R"("conversationId":"c1","text":"  本月销量 ","input_artifact_ids":["a1"]})");
    EXPECT_TRUE(Log::pendingLines().isEmpty());
}

TEST_F(BirchServiceTest, AnswersBeforeTheirPostReturnsAreParkedAndANinthDropsTheOldest)
{
    // All nine come with "connected", before the first question is even posted.
    QByteArray early;
    // Makes m0 to m8, in order of arrival. Eight can be parked, so the arrival of m8 pushes out
    // m0.
    for (int i = 0; i < 9; ++i)
        early += answerEvent("m" + QByteArray::number(i), "早" + QByteArray::number(i));
    routeStream(early);
    // The posts are answered with the newest id, then the oldest one still parked, then the
    // dropped one. Getting m1 shows that no more than one answer was lost.
    server->routeSequence("POST", u"/api/sse/messages"_s,
        { messageIdAnswer("m8"), messageIdAnswer("m1"), messageIdAnswer("m0") });
    auto service = makeService();
    EXPECT_EQ(test::await(service->respond(question(u"q1"_s))).markdown(), u"早8"_s);
    EXPECT_EQ(test::await(service->respond(question(u"q2"_s))).markdown(), u"早1"_s);
    // m0 was dropped: its turn waits until the silent stream is given up.
    auto dropped = service->respond(question(u"q3"_s));
    ASSERT_TRUE(waitAnswered(3));
    // The idle limit is noticed at a run of the watchdog, so five seconds are added to be sure
    // that one falls after the limit.
    clock.advance(BirchSseAssistantService::kStreamIdleLimitMs + 5000);
    expectFailure(std::move(dropped), AssistantErrorKind::Unavailable, true);
}

TEST_F(BirchServiceTest, EventsThatFailTheTurnOrAreLeftAside)
{
    // An event without a name counts as "message", as in the event stream format, and one without
    // a conversation is taken as belonging to the current one. The token "m1:" has nothing after
    // its last colon and is refused instead of being matched by the part before it.
    const struct {
        const char* name;
        QByteArray events;
        std::optional<AssistantErrorKind> failure; // none: left aside, the next answer counts
    } cases[] = {
        { "another conversation",
            "data: {\"conversationId\":\"c9\",\"contextToken\":\"x:m1\",\"text\":\"别的\"}\n\n",
            std::nullopt },
        { "no event name, no conversation", "data: {\"contextToken\":\"x:m1\",\"text\":\"好\"}\n\n",
            std::nullopt },
        { "an event without data", "event: message\n\n", std::nullopt },
        { "blank text without artifacts", answerEvent("m1", "  "), AssistantErrorKind::BadResponse },
        { "heartbeat that is not an object", "event: heartbeat\ndata: [1]\n\n",
            AssistantErrorKind::BadResponse },
        { "token without an id", "data: {\"contextToken\":\"m1:\",\"text\":\"x\"}\n\n",
            AssistantErrorKind::BadResponse },
        { "error event", "event: error\ndata: {\"messageId\":\" m1 \"}\n\n",
            AssistantErrorKind::Unavailable },
    };
    for (const auto& c : cases) {
        newServer();
        *answered = 0;
        // The tested event and a good answer come in one chunk. An event that is left aside must
        // let the good answer through, while a failing one must decide the turn although a good
        // answer follows.
        routeStream({}, { c.events + answerEvent("m1", "好", R"(,"conversationId":"c1")") });
        server->route("POST", u"/api/sse/messages"_s, messageIdAnswer("m1"));
        auto service = makeService();
        auto turn = service->respond(question(u"q1"_s));
        ASSERT_TRUE(waitAnswered(1)) << c.name;
        server->release(1);
        // Of the two kinds in the table, Unavailable is expected to be retriable and BadResponse
        // is not, so the flag is derived from the kind.
        if (c.failure)
            expectFailure(std::move(turn), *c.failure, *c.failure == AssistantErrorKind::Unavailable, c.name);
        else
            EXPECT_EQ(test::await(std::move(turn)).markdown(), u"好"_s) << c.name;
    }
}

TEST_F(BirchServiceTest, ACardWithOnlyArtifactsAndAnUnreadableTimeIsAnAnswerOfNow)
{
    // A complete descriptor, with a 64-character hash, so that it passes validation and the broken
    // entry beside it is the one dropped.
    const QByteArray descriptor = R"({"schema_version":1,"artifact_id":"a1","name":"报价.xlsx",)"
                                  R"("mime":"application/vnd.ms-excel","size":2048,"sha256":")"
        + QByteArray(64, 'a') + R"(","render_type":"spreadsheet","capabilities":["download"]})";
    // The typing event comes first and must neither answer nor fail the turn. The card has no
    // text, which is accepted because one valid artifact remains; blank text without artifacts is
    // a BadResponse.
    routeStream({}, { "event: typing\ndata: {}\n\nevent: message_card\ndata: {\"contextToken\":\"x:m1\","
                      "\"at\":\"昨天\",\"artifacts\":[" + descriptor + ",{\"bad\":1}]}\n\n" });
    server->route("POST", u"/api/sse/messages"_s, messageIdAnswer("m1"));
    auto service = makeService();
    auto turn = service->respond(question(u"q1"_s));
    ASSERT_TRUE(waitAnswered(1));
    // Moves time between question and answer, so the check below can tell the time of arrival from
    // the time of asking.
    clock.advance(1000);
    server->release(1);
    const AssistantReply reply = test::await(std::move(turn));
    EXPECT_EQ(reply.markdown(), u""_s);
    ASSERT_EQ(reply.artifacts().size(), 1);
    EXPECT_EQ(reply.dataAsOf(), clock.nowMicros());
    // One line for the artifact at index 1 and none for the unreadable time, which falls back to
    // now silently.
    EXPECT_EQ(Log::pendingLines().size(), 1);
    EXPECT_TRUE(Log::pendingLines().value(0).contains(
        u"dropped invalid Birch artifact at index 1 (invalidDescriptor)"_s));
}

TEST_F(BirchServiceTest, AStoppedTurnsAnswerIsDroppedAndTheNextTurnGetsItsOwn)
{
    // Both answers come in one chunk, the stopped turn's first, so the second turn has to match by
    // message id and not by order of arrival.
    routeStream({}, { answerEvent("m1", "旧") + answerEvent("m2", "新") });
    server->routeSequence("POST", u"/api/sse/messages"_s, { messageIdAnswer("m1"), messageIdAnswer("m2") });
    auto service = makeService();
    auto first = service->respond(question(u"q1"_s));
    ASSERT_TRUE(waitAnswered(1));
    // The stop comes after the post, so the server still answers m1. The turn must fail at once,
    // without waiting for that event.
    service->cancelRequest(u"q1"_s);
    expectFailure(std::move(first), AssistantErrorKind::Interrupted, true);
    auto second = service->respond(question(u"q2"_s));
    ASSERT_TRUE(waitAnswered(2));
    server->release(1);
    EXPECT_EQ(test::await(std::move(second)).markdown(), u"新"_s);
}

// The second question is queued behind the first and is stopped before its turn comes, so it must
// end without a post.
TEST_F(BirchServiceTest, TurnsRunOneAfterAnotherAndAQueuedStopSendsNothing)
{
    routeStream({}, { answerEvent("m1", "一") });
    server->route("POST", u"/api/sse/messages"_s, messageIdAnswer("m1"));
    auto service = makeService();
    auto first = service->respond(question(u"q1"_s));
    auto second = service->respond(question(u"q2"_s));
    ASSERT_TRUE(waitAnswered(1));
    service->cancelRequest(u"q2"_s);
    // An id that belongs to no turn is ignored and must not disturb the running one.
    service->cancelRequest(u"unknown"_s);
    server->release(1);
    EXPECT_EQ(test::await(std::move(first)).markdown(), u"一"_s);
    expectFailure(std::move(second), AssistantErrorKind::Interrupted, true);
    EXPECT_EQ(posts(), 1);
}

TEST_F(BirchServiceTest, ASilentStreamFailsTheWaitingTurnAfterFortyFiveSeconds)
{
    // A comment is no event.
    routeStream({}, { ": ping\n" });
    server->route("POST", u"/api/sse/messages"_s, messageIdAnswer("m1"));
    auto service = makeService();
    auto turn = service->respond(question(u"q1"_s));
    ASSERT_TRUE(waitAnswered(1));
    clock.advance(20000);
    server->release(1);
    ASSERT_TRUE(waitFor([&] { return server->waiting() == 1; }));
    // The total is now four seconds past the limit, counted from "connected", and the turn still
    // waits; one second more brings the watchdog run that notices the silence.
    clock.advance(BirchSseAssistantService::kStreamIdleLimitMs - 20000 + 4000);
    EXPECT_FALSE(turn.isReady());
    clock.advance(1000);
    expectFailure(std::move(turn), AssistantErrorKind::Unavailable, true);
}

TEST_F(BirchServiceTest, NoConnectedEventWithinThirtySecondsIsATimeout)
{
    // A comment line opens the stream without the "connected" event, so the head arrives in time
    // and the wait for that event is the limit under test.
    server->route("GET", u"/api/sse/stream"_s,
        FakeHttpReply::sse({ ": hello\n", kStayOpen }).heldBetweenChunks());
    auto service = makeService();
    auto turn = service->respond(question(u"q1"_s));
    // The head has been read once the watchdog runs.
    const qint64 start = clock.nowMicros();
    ASSERT_TRUE(waitFor([&] { return clock.nextDueMicros() == start + 5000000; }));
    // Stops one millisecond short of the limit and then steps onto it, which pins the exact moment
    // of the timeout.
    clock.advance(BirchSseAssistantService::kConnectedTimeoutMs - 1);
    EXPECT_FALSE(turn.isReady());
    clock.advance(1);
    expectFailure(std::move(turn), AssistantErrorKind::Timeout, true);
    // The question was not sent, so asking again cannot post it twice.
    EXPECT_EQ(posts(), 0);
}

TEST_F(BirchServiceTest, AHeldQuestionOrStreamOpeningFreesTheChainAtThirtySecondsAndOnStop)
{
    // Four cases: the stream opening or the post is held, and the first turn ends by timeout or by
    // a stop. In each, a second turn is queued from the start and can go on only if the first one
    // gives the chain free.
    for (const bool stop : { false, true }) {
        for (const bool heldOpen : { false, true }) {
            const std::string name = std::string(heldOpen ? "held open" : "held post")
                + (stop ? ", stopped" : ", thirty seconds");
            newServer();
            *answered = 0;
            if (heldOpen)
                server->route("GET", u"/api/sse/stream"_s,
                    FakeHttpReply::sse({ kConnected, kStayOpen }).held());
            else
                routeStream({});
            server->route("POST", u"/api/sse/messages"_s, messageIdAnswer("m1").held());
            auto service = makeService();
            auto first = service->respond(question(u"q1"_s));
            auto second = service->respond(question(u"q2"_s));
            const qint64 start = clock.nowMicros();
            // With a held post the server holds two replies: the stream, paused between its
            // chunks, and the post itself.
            ASSERT_TRUE(waitFor([&] {
                // A held opening: once the request went out only the head limit is left.
                return heldOpen ? clock.nextDueMicros() == start + 30000000
                                : posts() == 1 && server->waiting() == 2;
            })) << name;
            ASSERT_TRUE(waitWentOut(start)) << name;
            if (stop) {
                service->cancelRequest(u"q1"_s);
                expectFailure(std::move(first), AssistantErrorKind::Interrupted, true, name.c_str());
            } else {
                // The same step serves both cases, since the limit on a stream's head and the
                // limit on a call are both thirty seconds.
                clock.advance(IoBirchAssistantTransport::kCallTimeoutMs - 1);
                EXPECT_FALSE(first.isReady()) << name;
                clock.advance(1);
                expectFailure(std::move(first), AssistantErrorKind::Timeout, true, name.c_str());
            }
            // The next turn runs; bounded by the same limits, it does not hang either.
            if (heldOpen) {
                // After a timeout a second opening joins the first, which the server still holds,
                // so two are waiting and the new limit runs from now. After a stop the old opening
                // goes on with its own limit, and no time has passed since it began, so the same
                // thirty seconds end both.
                const qint64 now = clock.nowMicros();
                // Stopped, the first opening is still the one waited for; else a new one.
                ASSERT_TRUE(waitFor([&] {
                    return stop || (server->waiting() == 2 && clock.nextDueMicros() == now + 30000000);
                })) << name;
                clock.advance(IoBirchAssistantTransport::kStreamHeadTimeoutMs);
                expectFailure(std::move(second), AssistantErrorKind::Timeout, true, name.c_str());
            } else {
                // The second post is the proof that the chain was freed. It is held as well, so
                // the turn is stopped instead of waiting for an answer.
                ASSERT_TRUE(waitFor([&] { return posts() == 2; })) << name;
                service->cancelRequest(u"q2"_s);
                expectFailure(std::move(second), AssistantErrorKind::Interrupted, true, name.c_str());
            }
        }
    }
}

TEST_F(BirchServiceTest, SupersededOrInvalidSessionsStayUnusable)
{
    // Both events end the session for good, but with different kinds: another connection taking
    // over is Unavailable, a session no longer valid is Unauthenticated.
    const struct {
        QByteArray event;
        AssistantErrorKind kind;
    } cases[] = {
        { "event: connection_superseded\ndata: {}\n\n", AssistantErrorKind::Unavailable },
        { "event: session_invalid\ndata: {}\n\n", AssistantErrorKind::Unauthenticated },
    };
    for (const auto& c : cases) {
        newServer();
        *answered = 0;
        routeStream({}, { c.event });
        server->route("POST", u"/api/sse/messages"_s, messageIdAnswer("m1"));
        auto service = makeService();
        auto turn = service->respond(question(u"q1"_s));
        ASSERT_TRUE(waitAnswered(1));
        server->release(1);
        expectFailure(std::move(turn), c.kind, false, c.event.constData());
        // Read after the first failure, so the comparison shows that later calls repeat the same
        // failure without a request.
        const int before = server->requestCount();
        expectFailure(service->respond(question(u"q2"_s)), c.kind, false, c.event.constData());
        expectFailure(service->listConversations(), c.kind, false, c.event.constData());
        EXPECT_EQ(server->requestCount(), before);
    }
}

TEST_F(BirchServiceTest, MalformedUtf8EndsTheStreamAndAnOversizedEventDropsIt)
{
    // C3 28 lacks the continuation byte that C3 calls for, and C0 AF is an overlong form of a
    // slash; broken bytes are worth a retry, oversized input is not. The last case has no line
    // end, so the limit must act while the line is still growing instead of waiting for it to
    // finish.
    const struct {
        const char* name;
        QByteArray chunk;
        AssistantErrorKind kind;
        bool retriable;
    } cases[] = {
        { "malformed UTF-8", "data: {\"text\":\"\xC3\x28\"}\n\n", AssistantErrorKind::Unavailable, true },
        { "overlong form", "data: \xC0\xAF\n\n", AssistantErrorKind::Unavailable, true },
        { "oversized event",
            "data: " + QByteArray(BirchSseAssistantService::kMaxEventDataBytes, 'a') + "\n\n",
            AssistantErrorKind::BadResponse, false },
        { "oversized line without end",
            "data: " + QByteArray(BirchSseAssistantService::kMaxEventDataBytes + 10, 'a'),
            AssistantErrorKind::BadResponse, false },
    };
    for (const auto& c : cases) {
        newServer();
        *answered = 0;
        routeStream({}, { c.chunk });
        server->route("POST", u"/api/sse/messages"_s, messageIdAnswer("m1"));
        auto service = makeService();
        auto turn = service->respond(question(u"q1"_s));
        ASSERT_TRUE(waitAnswered(1)) << c.name;
        server->release(1);
        expectFailure(std::move(turn), c.kind, c.retriable, c.name);
    }
}

TEST_F(BirchServiceTest, AnAnswerBeforeAFaultInItsOwnChunkStillCompletesTheQuestion)
{
    // The answer and a fault after it come in one chunk, as they may in any cut: the answer
    // counts, as it would had it come alone.
    const QByteArray answer = "event: message\ndata:{\"contextToken\":\"a:b:m1\",\"text\":\"你好\"}\n\n";
    // The second fault is a comment line: its content would be ignored, but its length still falls
    // under the limit.
    const QByteArray faults[] = {
        "data: \xC3\x28\n\n",
        ": " + QByteArray(BirchSseAssistantService::kMaxEventDataBytes + 1, 'a') + "\n\n",
    };
    for (const QByteArray& fault : faults) {
        newServer();
        *answered = 0;
        routeStream({}, { answer + fault });
        server->route("POST", u"/api/sse/messages"_s, messageIdAnswer("m1"));
        auto service = makeService();
        auto turn = service->respond(question(u"q1"_s));
        ASSERT_TRUE(waitAnswered(1));
        server->release(1);
        EXPECT_EQ(test::await(std::move(turn)).markdown(), u"你好"_s);
    }
}

TEST_F(BirchServiceTest, ABlankQuestionOrABadConversationIdFailsBeforeAnyRequest)
{
    auto service = makeService();
    AssistantRequest blank = question(u"q1"_s, u" \n "_s);
    expectFailure(service->respond(blank), AssistantErrorKind::BadResponse, false);
    // Refused are an empty id, one of 33 characters, a dot and letters outside ASCII.
    for (const QString& id : { u""_s, QString(33, u'a'), u"a.b"_s, u"中文"_s }) {
        AssistantRequest request = question(u"q2"_s);
        request.conversationId = id;
        expectFailure(service->respond(request), AssistantErrorKind::BadResponse, false);
        expectFailure(service->loadConversationMessages(id), AssistantErrorKind::BadResponse, false);
    }
    expectFailure(service->renameRemoteConversation(u"c1"_s, u"  "_s), AssistantErrorKind::BadResponse, false);
    // No routes were set and nothing reached the server, so these checks run before the stream is
    // opened.
    EXPECT_EQ(server->requestCount(), 0);
}

TEST_F(BirchServiceTest, ConversationListAndHistoryAreReadStrictly)
{
    // The two entries differ on purpose: times as a number of milliseconds or as ISO text, and the
    // revision under one spelling or under both.
    server->route("GET", u"/api/sse/conversations"_s, FakeHttpReply::json(200, R"({"code":0,"data":{"conversations":[
        {"id":" c_1 ","turnCount":2,"title":" 周报 ","createdAt":"2026-01-01T08:00:00Z",
         "lastActiveAt":1767258000000,"historyRevision":3},
        {"id":"c-2","turnCount":0,"title":"月报","createdAt":"2026-01-01T08:00:00Z",
         "lastActiveAt":"2026-01-01T09:00:00Z","history_revision":0,"historyRevision":4}]}})"));
    server->route("GET", u"/api/sse/history"_s, FakeHttpReply::json(200, R"({"code":0,"data":{"messages":[
        {"id":"u1","role":"user","createdAt":"2026-01-01T08:00:00Z","text":" 问 "},
        {"id":"a1","role":"assistant","createdAt":"2026-01-01T08:00:01Z","text":"答"}]}})"));
    auto service = makeService();
    const auto conversations = test::await(service->listConversations());
    ASSERT_EQ(conversations.size(), 2);
    EXPECT_EQ(conversations[0].id, u"c_1"_s);
    EXPECT_EQ(conversations[0].title, u"周报"_s);
    EXPECT_EQ(conversations[0].messageCount, 2);
    EXPECT_FALSE(conversations[0].messagesLoaded);
    // Milliseconds become microseconds: 1767258000000 times 1000.
    EXPECT_EQ(conversations[0].updatedAt, 1767258000000000);
    EXPECT_EQ(conversations[0].historyRevision, 3);
    // "history_revision" is there, so its 0 stands: no revision.
    EXPECT_EQ(conversations[1].historyRevision, std::nullopt);

    // The id is trimmed before use, so both the query and the loaded messages carry "c1".
    const auto messages = test::await(service->loadConversationMessages(u" c1 "_s));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].markdown, u"问"_s);
    EXPECT_EQ(messages[0].conversationId, u"c1"_s);
    // Reply details belong to the assistant's messages; a user's message has none.
    EXPECT_FALSE(messages[0].replyMeta.has_value());
    ASSERT_TRUE(messages[1].replyMeta.has_value());
    EXPECT_EQ(messages[1].replyMeta->sourceLabels, QStringList { u"桦树 ERP"_s });
    const QUrlQuery history(QString::fromLatin1(server->lastRequest().query));
    EXPECT_EQ(history.queryItemValue(u"conversationId"_s), u"c1"_s);
    EXPECT_EQ(history.queryItemValue(u"limit"_s), u"50"_s);
    // The session's own fields come first in the query, ahead of the parameters of the call.
    EXPECT_EQ(history.queryItems().first().first, u"baseUrl"_s);
}

TEST_F(BirchServiceTest, BadAnswersAndStatusesMapToTheirKinds)
{
    // Replies of the wrong shape and a 404 are final, while 429, 503 and a body that is not UTF-8
    // may succeed on another try.
    const struct {
        const char* name;
        QString path;
        FakeHttpReply reply;
        AssistantErrorKind kind;
        bool retriable;
    } cases[] = {
        { "code 1", u"/api/sse/conversations"_s, FakeHttpReply::json(200, R"({"code":1,"data":{}})"),
            AssistantErrorKind::BadResponse, false },
        { "data a list", u"/api/sse/conversations"_s, FakeHttpReply::json(200, R"({"code":0,"data":[]})"),
            AssistantErrorKind::BadResponse, false },
        { "negative turn count", u"/api/sse/conversations"_s,
            FakeHttpReply::json(200, R"({"code":0,"data":{"conversations":[{"id":"c1","turnCount":-1,
                "title":"t","createdAt":1,"lastActiveAt":1}]}})"),
            AssistantErrorKind::BadResponse, false },
        { "unknown role", u"/api/sse/history"_s,
            FakeHttpReply::json(200, R"({"code":0,"data":{"messages":[{"id":"m","role":"system",
                "createdAt":1,"text":"x"}]}})"),
            AssistantErrorKind::BadResponse, false },
        { "history 404", u"/api/sse/history"_s, FakeHttpReply::json(404, "{}"),
            AssistantErrorKind::BadResponse, false },
        { "history 503", u"/api/sse/history"_s, FakeHttpReply::json(503, "{}"),
            AssistantErrorKind::Unavailable, true },
        { "429", u"/api/sse/conversations"_s, FakeHttpReply::json(429, "{}"),
            AssistantErrorKind::Unavailable, true },
        { "not UTF-8", u"/api/sse/conversations"_s, FakeHttpReply::json(200, "{\"code\":0,\"x\":\"\xFF\"}"),
            AssistantErrorKind::Unavailable, true },
    };
    for (const auto& c : cases) {
        // The cases share one server, so routing a path again has to replace its earlier reply.
        // The service is made anew, so no state of a failed call carries over.
        server->route("GET", c.path, c.reply);
        auto service = makeService();
        if (c.path == u"/api/sse/history"_s)
            expectFailure(service->loadConversationMessages(u"c1"_s), c.kind, c.retriable, c.name);
        else
            expectFailure(service->listConversations(), c.kind, c.retriable, c.name);
    }
}

TEST_F(BirchServiceTest, A401MakesEveryLaterCallFailWithoutARequest)
{
    // The archive call is the only one with a route, as the calls after the 401 must not reach the
    // server.
    server->route("POST", u"/api/sse/conversations/c1"_s, FakeHttpReply::json(401, "{}"));
    auto service = makeService();
    expectFailure(service->archiveRemoteConversation(u"c1"_s), AssistantErrorKind::Unauthenticated, false);
    EXPECT_EQ(server->lastRequest().body,
        R"({"baseUrl":"https://erp.example:8443/sable/","sessionId":"s+1","simSessionId":"sim 1","archived":true})");
    expectFailure(service->respond(question(u"q1"_s)), AssistantErrorKind::Unauthenticated, false);
    expectFailure(service->renameRemoteConversation(u"c1"_s, u"新"_s), AssistantErrorKind::Unauthenticated, false);
    // Still the one archive request: the 401 is remembered by the service, for questions as well
    // as for conversation calls.
    EXPECT_EQ(server->requestCount(), 1);
}

TEST_F(BirchServiceTest, AHeldCallTimesOutAfterThirtySeconds)
{
    server->route("POST", u"/api/sse/conversations/c1"_s, FakeHttpReply::json(200, R"({"code":0,"data":{}})").held());
    auto service = makeService();
    const qint64 start = clock.nowMicros();
    auto rename = service->renameRemoteConversation(u"c1"_s, u" 新名 "_s);
    ASSERT_TRUE(waitFor([&] { return server->waiting() == 1; }));
    ASSERT_TRUE(waitWentOut(start));
    // The new title was given with outer spaces and is sent trimmed.
    EXPECT_EQ(server->lastRequest().body,
        R"({"baseUrl":"https://erp.example:8443/sable/","sessionId":"s+1","simSessionId":"sim 1","title":"新名"})");
    clock.advance(IoBirchAssistantTransport::kCallTimeoutMs);
    expectFailure(std::move(rename), AssistantErrorKind::Timeout, true);
}

TEST_F(BirchServiceTest, CloseAbortsACallInFlight)
{
    server->route("POST", u"/api/sse/conversations/c1"_s, FakeHttpReply::json(200, R"({"code":0,"data":{}})").held());
    auto service = makeService();
    auto rename = service->renameRemoteConversation(u"c1"_s, u"新名"_s);
    ASSERT_TRUE(waitFor([&] { return server->waiting() == 1; }));
    test::await(service->close());
    // No time passes: the call ends with the service, not at its own bound.
    ASSERT_TRUE(waitFor([&] { return rename.isReady(); }));
    // Checks the type of the exception alone, without fixing a kind.
    EXPECT_THROW(test::await(std::move(rename)), AssistantException);
}

TEST_F(BirchServiceTest, CloseEndsTheWaitingTurnAndEverythingAfter)
{
    routeStream({});
    server->route("POST", u"/api/sse/messages"_s, messageIdAnswer("m1"));
    auto service = makeService();
    auto turn = service->respond(question(u"q1"_s));
    ASSERT_TRUE(waitAnswered(1));
    test::await(service->close());
    // A second close must complete quietly.
    test::await(service->close());
    // The turn that was waiting may be asked again elsewhere, so it is retriable; a question put
    // to a closed service is not.
    expectFailure(std::move(turn), AssistantErrorKind::Interrupted, true);
    expectFailure(service->respond(question(u"q2"_s)), AssistantErrorKind::Unavailable, false);
}

} // namespace
} // namespace pelican
