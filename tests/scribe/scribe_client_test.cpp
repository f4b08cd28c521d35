/*
 * Drives the scribe client against local HTTP and WebSocket servers under a fake clock. Gateway
 * calls go out as forms and AI calls as JSON, both answered by an envelope of code, msg and data,
 * while a question is answered by an event stream that the test reads with next(). The fixture's
 * current flag plays the login session, which the client consults before sending and again after
 * waiting. To act while a call is in flight, a test holds the reply, runs the loop until the
 * server reports one waiting request, changes something and then releases it.
 */
#include "core/spawn.h"
#include "core/json_object.h"
#include "core/ws_connection.h"
#include "scribe/scribe_ask_stream.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_readers.h"
#include "support/fake_clock.h"
#include "support/fake_ws_server.h"

#include <QUrlQuery>

#include "scribe_test_support.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;

// Form encoding may write a space as a plus, which QUrlQuery does not decode. The pluses are
// replaced before the percent escapes are decoded, so a real plus, sent as %2B, survives.
QString jsonParamOf(const test::FakeHttpRecord& record)
{
    const QUrlQuery form(QString::fromUtf8(record.body).replace(u'+', u' '));
    return form.queryItemValue(u"jsonParam"_s, QUrl::FullyDecoded);
}

// The session callback captures the fixture and reads current at the time of the call, so a test
// can end the session by clearing the flag. The client is declared last and is therefore destroyed
// before the server and the clock.
class ScribeClientTest : public ::testing::Test {
protected:
    // The client is built on first use, which lets a test install its own one beforehand.
    ScribeClient& client()
    {
        if (!m_client)
            m_client = std::make_unique<ScribeClient>(u"sess-1"_s,
                server.url(test::kScribeGatewayPath), [this] { return current; }, u"staff:42"_s,
                test::scribeLoopbackHosts(server));
        return *m_client;
    }
    void gateway(FakeHttpReply reply)
    {
        // The table tests call this once per case and count on the newest reply being the one
        // served.
        server.route("POST", test::kScribeGatewayPath, std::move(reply));
    }
    void aiRoute(const QString& path, FakeHttpReply reply)
    {
        server.route("POST", test::kScribeAiPath + path, std::move(reply));
    }
    // Waits for one event. An empty result means the stream has ended, and a failure comes out as
    // an exception.
    std::optional<Json> nextEvent(ScribeAskStream& stream) { return test::await(stream.next()); }
    /// The client with its AI base on `ws`, where the voice socket goes.
    void useVoiceServer(const test::FakeWsServer& ws)
    {
        ScribeHostInputs hosts = test::scribeLoopbackHosts(server);
        // Just the port changes. The path stays the one of the AI service, so a test can check the
        // full path the socket asked for.
        hosts.aiBase = QUrl(u"http://127.0.0.1:%1/api/v1/scribe-app/"_s.arg(ws.port()));
        // This replaces an existing client, so a reference taken from client() earlier must not be
        // used afterwards.
        m_client = std::make_unique<ScribeClient>(u"sess-1"_s, server.url(test::kScribeGatewayPath),
            [this] { return current; }, u"staff:42"_s, hosts);
    }

    test::FakeClock clock;
    // The gateway address is refused unless it is https, so a plain server would not do.
    FakeHttpServer server { FakeHttpServer::Scheme::Https };
    bool current = true;
    std::unique_ptr<ScribeClient> m_client;
};

TEST(ScribeReadersTest, LenientReadersFollowTheServicesLooseTypes)
{
    struct Case {
        const char* json;
        qint64 integer;
        QString text;
    };
    // Numbers are cut toward zero, -2.5 to -2. Text counts as an integer when it is whole decimal
    // digits: "08" gives 8, while "1e3" and "12.5" give 0. The text reader keeps what was written,
    // and null reads as empty.
    const Case cases[] = {
        { "3.9", 3, u"3.9"_s },
        { "-2.5", -2, u"-2.5"_s },
        { "12", 12, u"12"_s },
        { R"("08")", 8, u"08"_s },
        { R"("42")", 42, u"42"_s },
        { R"("1e3")", 0, u"1e3"_s },
        { R"("12.5")", 0, u"12.5"_s },
        { R"("abc")", 0, u"abc"_s },
        { "true", 0, u"true"_s },
        { "null", 0, QString() },
    };
    for (const Case& c : cases) {
        const Json value = Json::parse(c.json);
        EXPECT_EQ(scribeInt(value), c.integer) << c.json;
        EXPECT_EQ(scribeText(value), c.text) << c.json;
    }
    // A value that is not an object is replaced by an object, so members can be looked up without
    // a check.
    EXPECT_TRUE(scribeMap(Json::parse("[1]")).is_object());
    EXPECT_EQ(scribeMap(Json::parse(R"({"a":1})")).dump(), R"({"a":1})");
}

TEST(ScribeEnvironmentTest, GatewayHostChoosesTheEnvironment)
{
    // The two environments get different audio addresses, since comparing equal records would not
    // show which one was chosen.
    ScribeHostInputs hosts;
    hosts.testGatewayHost = u"crm-test.example"_s;
    hosts.productionGatewayHost = u"crm.example"_s;
    hosts.aiBase = QUrl(u"https://ai.example/api/v1/scribe-app/"_s);
    hosts.testEnvironment.audioBase = QUrl(u"https://t.example:8905/doc/stream/"_s);
    hosts.productionEnvironment.audioBase = QUrl(u"https://p.example/doc/stream/"_s);
    const auto envOf = [&](const char* url) {
        return ScribeEnvironment::forGateway(QUrl(QString::fromUtf8(url)), hosts);
    };
    EXPECT_EQ(envOf("https://CRM-TEST.example/x/api.do"), hosts.testEnvironment);
    EXPECT_EQ(envOf("https://crm.example/x/api.do"), hosts.productionEnvironment);
    // The host of the AI base is accepted as a gateway too and selects production.
    EXPECT_EQ(envOf("https://ai.example/x/api.do"), hosts.productionEnvironment);
    // An unknown host is an error and does not fall back to either environment.
    EXPECT_EQ(test::messageOf([&] { envOf("https://other.example/x/api.do"); }),
        u"当前登录环境尚未配置笔录文件服务"_s);
    // The slash in the name is escaped as %2F, so the name stays a single path segment.
    EXPECT_EQ(hosts.productionEnvironment.audioUrl(u"a b/c"_s).toString(QUrl::FullyEncoded),
        u"https://p.example/doc/stream/a%20b%2Fc"_s);
}

TEST(ScribeEnvironmentTest, BuildHostsAreHttpsWithTheFixedPortsAndPaths)
{
    const ScribeHostInputs hosts = ScribeHostInputs::fromBuild();
    // The size is asserted first because the next lines index the list. The order counts as well:
    // port 8909 comes before 7401.
    ASSERT_EQ(hosts.testEnvironment.uploadBases.size(), 2);
    EXPECT_EQ(hosts.testEnvironment.uploadBases[0].port(), 8909);
    EXPECT_EQ(hosts.testEnvironment.uploadBases[1].port(), 7401);
    EXPECT_EQ(hosts.testEnvironment.audioBase.port(), 8905);
    EXPECT_EQ(hosts.testEnvironment.audioBase.path(), u"/doc/stream/"_s);
    ASSERT_EQ(hosts.productionEnvironment.uploadBases.size(), 2);
    for (const QUrl& url : hosts.productionEnvironment.uploadBases + hosts.testEnvironment.uploadBases) {
        EXPECT_EQ(url.scheme(), u"https"_s);
        EXPECT_EQ(url.path(), u"/doc/"_s);
    }
    EXPECT_EQ(hosts.aiBase.scheme(), u"https"_s);
    EXPECT_EQ(hosts.aiBase.path(), u"/api/v1/scribe-app/"_s);
}

TEST_F(ScribeClientTest, GatewayAddressMustBeHttpsApiDoWithoutExtras)
{
    // The constructor does the checking, so building a temporary is enough. No request is made,
    // which is why an empty session callback will do.
    const auto make = [](const char* url) {
        ScribeClient(u"s"_s, QUrl(QString::fromUtf8(url)), {}, u"staff:1"_s);
    };
    EXPECT_EQ(test::messageOf([&] { make("https://gw.example/x/api.do"); }), u"<no failure>"_s);
    // One rule is broken per address: the scheme, a query, user information, a fragment, and a
    // path that does not end in api.do.
    for (const char* bad : { "http://gw.example/x/api.do", "https://gw.example/x/api.do?a=1",
             "https://u:p@gw.example/x/api.do", "https://gw.example/x/api.do#f",
             "https://gw.example/x/api.doc" })
        EXPECT_EQ(test::messageOf([&] { make(bad); }), u"笔录登录地址无效"_s) << bad;
}

TEST_F(ScribeClientTest, GatewayPostsTheActionFormWithOrderedJsonParam)
{
    gateway(test::scribeOk(R"({"rows":[],"total":0})"));
    Json params = Json::object();
    params["pageNo"] = 1;
    params["pageSize"] = 30;
    const Json data = test::await(client().call(u"list"_s, params));
    // The call returns the data member alone, without the envelope around it.
    EXPECT_EQ(data.dump(), R"({"rows":[],"total":0})");
    const auto request = server.lastRequest();
    EXPECT_TRUE(request.body.startsWith("apiKey=obn-vantor-meetingNoteApp-call&jsonParam="));
    // The comparison is on the exact text, so the order of the keys counts as well as their
    // values.
    EXPECT_EQ(jsonParamOf(request),
        uR"({"app_session":"sess-1","operation":"list","params":{"pageNo":1,"pageSize":30}})"_s);
    EXPECT_TRUE(request.header("content-type").startsWith("application/x-www-form-urlencoded"));
}

TEST_F(ScribeClientTest, GatewayAnswersAreCheckedPerOperation)
{
    struct Case {
        const char* operation;
        int status;
        QByteArray body;
        QString failure; // empty: success
    };
    // A list needs an array of rows and a total, and an upload or a creation needs a non-zero id,
    // where the text "7" will do. The code must be a number: 0.0 is success, the text "0" is not.
    // A failure shows the server's msg, or a general message when that is empty. One invalid UTF-8
    // byte makes the body as unreadable as text that is not JSON.
    const Case cases[] = {
        { "list", 200, R"({"code":0,"data":{"rows":[],"total":12.0}})", {} },
        { "list", 200, R"({"code":0,"data":{"rows":[]}})", u"笔录响应不完整，请重试"_s },
        { "list", 200, R"({"code":0,"data":{"rows":{},"total":1}})", u"笔录响应不完整，请重试"_s },
        { "upload", 200, R"({"code":0,"data":{"id":"7"}})", {} },
        { "upload", 200, R"({"code":0,"data":{"id":0}})", u"笔录响应不完整，请重试"_s },
        { "create", 200, R"({"code":0,"data":{}})", u"笔录响应不完整，请重试"_s },
        { "detail", 200, R"({"code":0.0,"data":{"id":3}})", {} },
        { "delete", 200, R"({"code":"0","data":{}})", u"操作未完成，请重试"_s },
        { "delete", 200, R"({"code":5,"msg":"","data":{}})", u"操作未完成，请重试"_s },
        { "delete", 200, R"({"code":5,"msg":"会议不存在"})", u"会议不存在"_s },
        { "delete", 200, R"({"code":0,"data":[1]})", u"笔录响应格式错误，请重试"_s },
        { "delete", 200, "not json", u"网络连接中断，请重试"_s },
        { "delete", 200, QByteArray("{\"code\":0,\"msg\":\"\xff\"}"), u"网络连接中断，请重试"_s },
        { "delete", 502, "<html><body>Bad Gateway</body></html>", u"笔录服务暂不可用，请稍后重试"_s },
    };
    for (const Case& c : cases) {
        // The 502 page is no JSON either, yet it must get the message about the service and not
        // the one for an unreadable body.
        gateway(c.status == 502 ? FakeHttpReply::text(502, c.body, "text/html")
                                : FakeHttpReply::json(c.status, c.body));
        const QString got = test::scribeFailure(client().call(QString::fromUtf8(c.operation)));
        EXPECT_EQ(got, c.failure.isEmpty() ? u"<no failure>"_s : c.failure)
            << c.operation << " " << c.body.constData();
    }
}

TEST_F(ScribeClientTest, LostSessionClosesTheClientForEveryLaterCall)
{
    // This code in an ordinary 200 answer means the login is gone. The call reports that, and the
    // client closes itself.
    gateway(FakeHttpReply::json(200, R"({"code":46101,"msg":"expired"})"));
    EXPECT_EQ(test::scribeFailure(client().call(u"list"_s)), u"登录状态已失效，请重新登录"_s);
    EXPECT_TRUE(client().isClosed());
    // The count is taken after the first call, so the check below proves that the second one was
    // refused without sending anything.
    const int sent = server.requestCount();
    EXPECT_EQ(test::scribeFailure(client().call(u"list"_s)), u"账号已切换，请重新打开奥贝笔录"_s);
    EXPECT_EQ(server.requestCount(), sent);
}

TEST_F(ScribeClientTest, SessionChangeIsCheckedBeforeSendingAndAfterTheWait)
{
    // The session is already over when the call starts, so nothing may reach the server.
    current = false;
    EXPECT_EQ(test::scribeFailure(client().call(u"list"_s)), u"账号已切换，请重新打开奥贝笔录"_s);
    EXPECT_EQ(server.requestCount(), 0);

    // The same client works again once the flag is back, so a refusal by the session check does
    // not close it for good.
    current = true;
    gateway(test::scribeOk(R"({"rows":[],"total":0})").held());
    auto call = client().call(u"list"_s);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The session ends while a valid answer is on its way. The answer must be thrown away, since
    // it belongs to the earlier account.
    current = false;
    server.release();
    EXPECT_EQ(test::scribeFailure(std::move(call)), u"账号已切换，请重新打开奥贝笔录"_s);
}

TEST_F(ScribeClientTest, CloseAbortsACallInFlight)
{
    gateway(test::scribeOk(R"({"rows":[],"total":0})").held());
    auto call = client().call(u"list"_s);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The reply is never released, so the failure can come from close() alone and not from an
    // answer.
    client().close();
    EXPECT_EQ(test::scribeFailure(std::move(call)), u"账号已切换，请重新打开奥贝笔录"_s);
}

TEST_F(ScribeClientTest, GatewayHeadWaitIsBoundedLikeTheBodyRead)
{
    gateway(test::scribeOk(R"({"rows":[],"total":0})").held());
    auto call = client().call(u"list"_s);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // Moving the fake clock past the limit fires the timeout at once, with the server still
    // holding the head.
    clock.advance(ScribeClient::kCallTimeoutMs + 1);
    EXPECT_EQ(test::scribeFailure(std::move(call)), u"网络连接中断，请重试"_s);
}

TEST_F(ScribeClientTest, GatewayBodyReadHasTheLimitAgainFromTheHead)
{
    // The body comes in two chunks, so the server can send the head and the first part and then
    // stall.
    auto reply = FakeHttpReply::chunked(
        { QByteArrayLiteral("{\"code\":0,"), QByteArrayLiteral("\"data\":{}}") },
        QByteArrayLiteral("application/json"));
    gateway(reply.held().heldBetweenChunks());
    auto call = client().call(u"delete"_s);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // One millisecond of the first limit is left when the head goes out. If both phases shared a
    // limit, the call would fail almost at once.
    clock.advance(ScribeClient::kCallTimeoutMs - 1);
    server.release();
    // The due time expected of the second timer, a full limit from now in microseconds. Waiting
    // until the clock shows it proves the timer is armed. Advancing earlier could move time on
    // before the body wait had begun.
    const qint64 bodyDue = clock.nowMicros() + ScribeClient::kCallTimeoutMs * 1000;
    ASSERT_TRUE(test::runUntil([&] { return clock.nextDueMicros() == bodyDue; }));
    clock.advance(ScribeClient::kCallTimeoutMs - 1);
    EXPECT_FALSE(call.isReady());
    clock.advance(1);
    EXPECT_EQ(test::scribeFailure(std::move(call)), u"网络连接中断，请重试"_s);
    server.release();
}

TEST_F(ScribeClientTest, AiPostsJsonWithTheSessionHeadersAndChecksTheEnvelope)
{
    aiRoute(u"items"_s, test::scribeOk(R"({"items":[]})"));
    Json body = Json::object();
    body["recordId"] = 9;
    EXPECT_EQ(test::await(client().ai(u"items"_s, body, 3000)).dump(), R"({"items":[]})");
    const auto request = server.lastRequest();
    EXPECT_EQ(request.header("X-App-Session"), "sess-1");
    // The environment follows from the gateway's host, and the address the fixture uses is mapped
    // to the test one.
    EXPECT_EQ(request.header("X-Vantor-Environment"), "test");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body, R"({"recordId":9})");

    struct Case {
        int status;
        QByteArray body;
        QString failure;
    };
    // A 500 fails even though its envelope reports success. Data that is no object is a format
    // error, and a code other than 0 shows the server's msg. The 502 body cannot be parsed, so
    // here it reads as a broken connection, unlike at the gateway.
    const Case cases[] = {
        { 200, R"({"code":0,"data":"x"})", u"AI 响应格式错误"_s },
        { 200, R"({"code":3,"msg":"排队中"})", u"排队中"_s },
        { 500, R"({"code":0,"data":{}})", u"AI 服务暂不可用"_s },
        { 502, "<html>Bad Gateway</html>", u"AI 连接中断，请重试"_s },
    };
    for (const Case& c : cases) {
        aiRoute(u"items"_s, FakeHttpReply::json(c.status, c.body));
        EXPECT_EQ(test::scribeFailure(client().ai(u"items"_s, body)), c.failure) << c.body.constData();
    }
    // The 401 stays out of the table because it closes the client, and later cases would then be
    // refused before sending.
    aiRoute(u"items"_s, FakeHttpReply::json(401, R"({"code":401})"));
    EXPECT_EQ(test::scribeFailure(client().ai(u"items"_s, body)), u"登录状态已失效，请重新登录"_s);
    EXPECT_TRUE(client().isClosed());
}

TEST_F(ScribeClientTest, ProductionGatewayIsTheReleaseEnvironment)
{
    // This is the same server under its localhost name, which the test hosts map to production.
    // The header then says release and not production.
    m_client = std::make_unique<ScribeClient>(u"sess-1"_s,
        server.localhostUrl(test::kScribeGatewayPath), [] { return true; }, u"staff:42"_s,
        test::scribeLoopbackHosts(server));
    aiRoute(u"items"_s, test::scribeOk("{}"));
    test::await(client().ai(u"items"_s, Json::object()));
    EXPECT_EQ(server.lastRequest().header("X-Vantor-Environment"), "release");
}

TEST_F(ScribeClientTest, TranscribeSendsOneFilePartAndReadsTheText)
{
    test::TempDir dir;
    // The space in the file name checks that the name comes through the part's header intact.
    const QString path = dir.filePath(u"voice 1.wav"_s);
    test::writeBytes(path, 300);
    aiRoute(u"transcribe"_s, test::scribeOk(R"({"text":"你好"})"));
    EXPECT_EQ(test::await(client().transcribe(path)), u"你好"_s);
    const auto request = server.lastRequest();
    ASSERT_EQ(request.parts.size(), 1);
    EXPECT_EQ(request.parts[0].name, "file");
    EXPECT_EQ(request.parts[0].fileName, u"voice 1.wav"_s);
    // The part is sent with the general binary type although the file name ends in .wav.
    EXPECT_EQ(request.parts[0].contentType, "application/octet-stream");
    EXPECT_EQ(request.parts[0].data.size(), 300);
    EXPECT_EQ(request.header("X-App-Session"), "sess-1");
}

TEST_F(ScribeClientTest, VoiceSocketCarriesTheSessionHeaders)
{
    test::FakeWsServer ws;
    // The voice server has to be set before the first client() call below, which would otherwise
    // build a client for the HTTP server.
    useVoiceServer(ws);
    auto socket = test::await(client().voiceSocket());
    ASSERT_TRUE(socket->isOpen());
    EXPECT_EQ(ws.requestUrl().path(), u"/api/v1/scribe-app/transcribe-stream"_s);
    EXPECT_EQ(ws.requestHeader("X-App-Session"), "sess-1");
    EXPECT_EQ(ws.requestHeader("X-Vantor-Environment"), "test");
    EXPECT_TRUE(socket->sendBinary(QByteArray(320, '\0')));
    EXPECT_TRUE(socket->sendText(u"stop"_s));
    // Delivery is checked at the server's end. The return values above do not show that the text
    // has arrived.
    ASSERT_TRUE(test::runUntil([&] { return ws.received().contains(u"stop"_s); }));
    socket->close();
}

TEST_F(ScribeClientTest, VoiceSocketOpenedAfterTheSessionEndedIsClosedAndRefused)
{
    test::FakeWsServer ws;
    useVoiceServer(ws);
    // The server holds back the connection, so the opening is still pending when the session ends.
    ws.setAccepting(false);
    auto opening = client().voiceSocket();
    // Lets the opening get under way while the session is still valid, so the refusal must come
    // from the check after the wait.
    test::drainEvents();
    current = false;
    ws.setAccepting(true);
    EXPECT_EQ(test::scribeFailure(std::move(opening)), u"账号已切换，请重新打开奥贝笔录"_s);
    // The connection did come about, so refusing the caller is not enough: the client also has to
    // close the socket, or it would stay open with no owner.
    ASSERT_EQ(ws.connectionCount(), 1);
    EXPECT_TRUE(test::runUntil([&] { return !ws.isConnected(); }));
}

// Question stream.

TEST_F(ScribeClientTest, AskYieldsEventsUntilDoneAndSendsOnlyWhenRead)
{
    // The first event has no space after its colon. The second chunk opens with a comment and an
    // event line, which yield nothing, and its JSON is spread over two data lines that are joined
    // before parsing.
    aiRoute(u"qa/ask"_s,
        FakeHttpReply::sse({ "data:{\"type\":\"text\",\"content\":\"会\"}\n\n",
            ": keep-alive\nevent: x\ndata: {\"type\":\"done\",\n", "data: \"answer\":\"a\"}\n\n" }));
    auto stream = client().ask(12, u"结论？"_s, true);
    // Running the loop gives an eager request the chance to show itself. The question is sent by
    // the first next() and not by ask().
    test::drainEvents();
    EXPECT_EQ(server.requestCount(), 0);
    const auto first = nextEvent(*stream);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dump(), R"({"type":"text","content":"会"})");
    const auto done = nextEvent(*stream);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->dump(), R"({"type":"done","answer":"a"})");
    // After the done event the stream reports its end with an empty result, not with an error.
    EXPECT_FALSE(nextEvent(*stream));
    const auto request = server.lastRequest();
    EXPECT_EQ(request.body, uR"({"recordId":12,"question":"结论？","deepThink":true})"_s.toUtf8());
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    EXPECT_EQ(request.header("X-App-Session"), "sess-1");
}

TEST_F(ScribeClientTest, AskLinesEndAtALoneCarriageReturnToo)
{
    // No "\n" but the last: the "\r" at the first chunk's end waits for the next byte.
    aiRoute(u"qa/ask"_s,
        FakeHttpReply::sse({ "data: {\"type\":\"text\",\"content\":\"a\"}\r\rdata: {\"type\":\"done\"}\r",
                               "\r\n" })
            .heldBetweenChunks());
    auto stream = client().ask(1, u"q"_s, false);
    const auto text = nextEvent(*stream);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->dump(), R"({"type":"text","content":"a"})");
    // The next bytes are CR LF. The CR shows that the waiting one ended its line alone, and the
    // pair then forms the blank line that completes the done event.
    server.release();
    const auto done = nextEvent(*stream);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->dump(), R"({"type":"done"})");
    EXPECT_FALSE(nextEvent(*stream));
}

TEST_F(ScribeClientTest, AskEndingWithoutDoneIsAnInterruption)
{
    aiRoute(u"qa/ask"_s, FakeHttpReply::sse({ "data: {\"type\":\"text\",\"content\":\"a\"}\n\n" }));
    auto stream = client().ask(1, u"q"_s, false);
    EXPECT_TRUE(nextEvent(*stream));
    // The connection closes normally after a complete event. The missing done event alone makes
    // this a failure, so a cut-off answer is not taken for a finished one.
    EXPECT_EQ(test::scribeFailure(stream->next()), u"回答中断，请重试"_s);
}

TEST_F(ScribeClientTest, AskStaysOpenOnCommentsAndEndsAfterSilence)
{
    aiRoute(u"qa/ask"_s,
        FakeHttpReply::sse({ "data: {\"type\":\"text\",\"content\":\"a\"}\n\n", ": ping\n", ": ping\n",
                               ": ping\n", "data: {\"type\":\"done\"}\n\n" })
            .heldBetweenChunks());
    auto stream = client().ask(1, u"q"_s, false);
    EXPECT_TRUE(nextEvent(*stream));
    // Three steps of 60 s make 180 s without an event, more than the 120 s gap allows. The stream
    // lives on because each released comment line restarts the wait.
    for (int i = 0; i < 3; ++i) {
        clock.advance(60000);
        server.release();
        // Each comment line re-arms the 120 s gap from now.
        ASSERT_TRUE(test::runUntil([&] {
            return clock.nextDueMicros() == clock.nowMicros() + ScribeClient::kAskLineTimeoutMs * 1000;
        }));
        EXPECT_FALSE(stream->isFinished());
    }
    // The fifth chunk holds the done event, which is still accepted after the long quiet spell.
    server.release();
    const auto done = nextEvent(*stream);
    ASSERT_TRUE(done);
    EXPECT_EQ(scribeText((*done)["type"]), u"done"_s);

    // The second chunk is never released, so nothing arrives after the first event and the gap
    // runs out.
    aiRoute(u"qa/ask"_s,
        FakeHttpReply::sse({ "data: {\"type\":\"text\",\"content\":\"a\"}\n\n", "never" }).heldBetweenChunks());
    auto silent = client().ask(1, u"q"_s, false);
    EXPECT_TRUE(nextEvent(*silent));
    // One millisecond before the limit the stream is still open, and the next one ends it.
    clock.advance(ScribeClient::kAskLineTimeoutMs - 1);
    EXPECT_FALSE(silent->isFinished());
    clock.advance(1);
    EXPECT_EQ(test::scribeFailure(silent->next()), u"回答中断，请重试"_s);
}

TEST_F(ScribeClientTest, AskRefusesAnOversizeEventAndAnEndlessLineHoweverTheBytesArrive)
{
    // With the "data: " prefix a line built from this is six characters over the limit.
    const QByteArray big(ScribeClient::kMaxEventChars, 'x');
    // A text event whose one line is `units` long, line end not counted.
    const auto eventOf = [](qint64 units) {
        // The filler takes what head and tail leave over, so the line is exactly as long as asked.
        const QByteArray head = R"(data: {"type":"text","content":")";
        const QByteArray tail = R"("})";
        return head + QByteArray(units - head.size() - tail.size(), 'x') + tail;
    };
    const QByteArray exact = eventOf(ScribeClient::kMaxEventChars);
    const QByteArray over = eventOf(ScribeClient::kMaxEventChars + 1);
    const QByteArray done = "data: {\"type\":\"done\"}\r\n\r\n";
    struct Case {
        const char* name;
        QList<QByteArray> chunks;
        bool taken;
    };
    // The limit applies to the line without its end, so how CR and LF fall into chunks must not
    // change the verdict. The first case has no line end at all and must be refused while the line
    // is still being collected, or the buffer could grow without bound.
    const Case cases[] = {
        { "endless line", { "data: " + big }, false },
        { "oversize line", { "data: " + big + "\n" }, false },
        { "exact, CRLF whole", { exact + "\r\n\r\n" + done }, true },
        { "exact, CRLF split", { exact + "\r", "\n\r\n" + done }, true },
        { "exact, lone CR at a chunk end", { exact + "\r", "\r" + done }, true },
        { "one over, CRLF whole", { over + "\r\n\r\n" + done }, false },
        { "one over, CRLF split", { over + "\r", "\n\r\n" + done }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        aiRoute(u"qa/ask"_s, FakeHttpReply::sse(c.chunks).heldBetweenChunks());
        const std::shared_ptr<ScribeAskStream> stream = client().ask(1, u"q"_s, false);
        // Read at once, so the client takes the first chunk alone before the rest is let through.
        struct Read {
            bool done = false;
            std::optional<Json> event;
            QString failure;
        };
        // The result is shared with the spawned read, which may still be running if an assertion
        // leaves the test early.
        const auto read = std::make_shared<Read>();
        // The stream and the result are passed as parameters because the coroutine frame keeps its
        // own copies of those. Captures would live in the lambda object, which is gone after this
        // statement while the read may still be suspended.
        spawn([](std::shared_ptr<ScribeAskStream> st, std::shared_ptr<Read> r) -> Task<> {
            try {
                r->event = co_await st->next();
            } catch (const ScribeException& e) {
                r->failure = e.message();
            }
            r->done = true;
        }(stream, read));
        if (c.chunks.size() > 1) {
            // Either the server has sent the first chunk and is holding the next, or the read has
            // already failed on the first one. Waiting for the server alone could hang in the
            // second case.
            ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1 || read->done; }));
            test::drainEvents();
        }
        // Releasing as many times as there are chunks is enough to let the rest of the answer
        // through.
        server.release(int(c.chunks.size()));
        ASSERT_TRUE(test::runUntil([&] { return read->done; }));
        if (!c.taken) {
            EXPECT_EQ(read->failure, u"回答内容过长"_s);
            continue;
        }
        ASSERT_TRUE(read->event) << read->failure.toStdString();
        // The fixed parts of the line are 32 characters before the content and 2 after it, so 34
        // are taken off and the content must be complete.
        EXPECT_EQ(scribeText((*read->event)["content"]).size(), exact.size() - 34);
        const auto end = nextEvent(*stream);
        ASSERT_TRUE(end);
        EXPECT_EQ(scribeText((*end)["type"]), u"done"_s);
    }
}

TEST_F(ScribeClientTest, AskCancelledWhileSendingEndsQuietlyAndDropsTheAnswer)
{
    aiRoute(u"qa/ask"_s, FakeHttpReply::sse({ "data: {\"type\":\"done\"}\n\n" }).held());
    ScribeCancelSignal cancel;
    auto stream = client().ask(1, u"q"_s, false, cancel);
    auto pending = stream->next();
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The request has reached the server but has no answer yet. Cancelling ends the read with an
    // empty result, the same as a normal end, so the caller sees no error.
    cancel.cancel();
    EXPECT_FALSE(test::await(std::move(pending)));
    server.release();
    test::drainEvents();
    // The late answer holds a done event, yet a further read still reports the end: a cancelled
    // stream does not come back to life.
    EXPECT_FALSE(test::await(stream->next()));
}

TEST_F(ScribeClientTest, AskWaitsFortySecondsForTheHead)
{
    aiRoute(u"qa/ask"_s, FakeHttpReply::sse({ "data: {\"type\":\"done\"}\n\n" }).held());
    auto stream = client().ask(1, u"q"_s, false);
    auto pending = stream->next();
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    clock.advance(ScribeClient::kAskHeadTimeoutMs);
    // This timeout is passed on as an HttpException and is not turned into a ScribeException as
    // the line timeout is, so a reader of next() has to expect both kinds.
    EXPECT_EQ(test::scribeFailure(std::move(pending)), u"<other: HttpException>"_s);
}

TEST_F(ScribeClientTest, AskEndsAtTheNextLineOnceTheSessionChanged)
{
    aiRoute(u"qa/ask"_s,
        FakeHttpReply::sse({ "data: {\"type\":\"text\",\"content\":\"a\"}\n\n", "data: {\"type\":\"done\"}\n\n" })
            .heldBetweenChunks());
    auto stream = client().ask(1, u"q"_s, false);
    EXPECT_TRUE(nextEvent(*stream));
    // The session ends between two chunks. The check runs when the next line arrives, so even a
    // valid done event gives the account message and not a normal end.
    current = false;
    server.release();
    EXPECT_EQ(test::scribeFailure(stream->next()), u"账号已切换，请重新打开奥贝笔录"_s);
}

TEST_F(ScribeClientTest, AskAnsweredWithoutAStreamFailsByTheEnvelope)
{
    struct Case {
        int status;
        QByteArray body;
        QString failure;
    };
    // A JSON body in place of a stream is a failure even when its code is 0, because no answer can
    // be read from it. Another code shows the server's msg, and status 401 decides by itself, as
    // its body is an empty object.
    const Case cases[] = {
        { 200, R"({"code":0,"data":{}})", u"问答服务响应格式错误"_s },
        { 200, R"({"code":7,"msg":"会议不存在"})", u"会议不存在"_s },
        { 401, R"({})", u"登录状态已失效，请重新登录"_s },
    };
    for (const Case& c : cases) {
        aiRoute(u"qa/ask"_s, FakeHttpReply::json(c.status, c.body));
        auto stream = client().ask(1, u"q"_s, false);
        EXPECT_EQ(test::scribeFailure(stream->next()), c.failure) << c.body.constData();
    }
}

} // namespace
} // namespace pelican
