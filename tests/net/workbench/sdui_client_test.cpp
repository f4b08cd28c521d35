/*
 * Drives a client for server-described pages through a fake HTTP server, checking the addresses it
 * builds, the requests it sends and the payloads or exceptions it returns. Each fixture client
 * shares one token log and one disk template store, so a second client stands for a restart that
 * keeps the disk but loses memory. A page answer may leave its template out, in which case the
 * client fills it in by hash from memory or disk, or asks again in full. Failures surface as
 * SduiRequestException, which failureOf catches for inspection. Time-limit tests freeze the clock
 * and wait for timers to appear or vanish before advancing it.
 */
#include "core/json_object.h"
#include "net/workbench/sdui_client.h"

#include "core/errors.h"
#include "core/platform_paths.h"
#include "log/log.h"
#include "net/workbench/sdui_disk_template_store.h"
#include "net/workbench/sdui_request_exception.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>

#include <stdexcept>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::FakeHttpReply;
using test::FakeHttpServer;

// Records every call and answers "t1", "t2", ...; fails while `failing` is set.
struct TokenLog {
    // One entry per call, holding whether a forced refresh was asked for, in call order.
    QList<bool> calls;
    bool failing = false;
};

Task<QString> issueToken(std::shared_ptr<TokenLog> log, bool forceRefresh)
{
    // The call is recorded before the failure check, so failed calls count too, and the list's new
    // size becomes the token number: the first call yields t1, the second t2.
    log->calls.append(forceRefresh);
    if (log->failing)
        throw StateError(u"identity_changed"_s);
    co_return u"t"_s + QString::number(log->calls.size());
}

// Returns a copy of the exception so that a test can check several of its properties. A run that
// throws nothing ends in runtime_error, and other exception types pass straight through, so
// neither can be mistaken for the expected failure.
SduiRequestException failureOf(std::function<void()> run)
{
    try {
        run();
    } catch (const SduiRequestException& e) {
        return e;
    }
    throw std::runtime_error("no SduiRequestException");
}

bool logged(const QString& text)
{
    for (const QString& line : Log::pendingLines()) {
        if (line.contains(text))
            return true;
    }
    return false;
}

// This answer and kDataOnly name the same page and the same hash h1. The second has no root, so it
// can be shown only with the template kept from the first.
const QByteArray kFullPage = R"({"page_id": "order/detail?id=7", "title": "订单",
    "template": {"hash": "h1", "root": {"w": "column", "c": [{"w": "text"}]}},
    "data": {"n": 1}})";
const QByteArray kDataOnly = R"({"page_id": "order/detail?id=7",
    "template": {"hash": "h1"}, "data": {"n": 2}})";
const QString kPagePath = u"/wf/api/wb/page/order/detail"_s;

class SduiClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::resetForTesting();
    }

    std::unique_ptr<SduiClient> makeClient()
    {
        // The provider holds its own reference to the token log, so it stays valid for as long as
        // the client keeps the function, and numbering runs on across clients made in one test.
        return std::make_unique<SduiClient>(base(),
            [log = tokens](bool force) { return issueToken(log, force); }, store);
    }
    QString base() const { return server.url(u"/wf"_s).toString(); }
    QString templateFile(const QString& hash) const
    {
        // Repeats the store's file layout, one JSON file per hash, so that tests can look for
        // files or plant damaged ones without going through the store.
        return QDir(PlatformPaths::applicationSupportDir()).filePath(u"sdui_templates/"_s + hash + u".json"_s);
    }

    FakeHttpServer server;
    test::TempDir root;
    // Sends PlatformPaths into the temporary directory. It must be declared after root, whose path
    // it takes; members are destroyed in reverse, so the override also ends before the directory
    // goes.
    PlatformPathsOverride paths{root.path()};
    std::shared_ptr<TokenLog> tokens = std::make_shared<TokenLog>();
    std::shared_ptr<SduiDiskTemplateStore> store = std::make_shared<SduiDiskTemplateStore>();
};

TEST_F(SduiClientTest, PageAddressesUnderTheBasePath)
{
    // An empty token provider and a null store are enough here, since the test only builds
    // addresses and sends nothing.
    const SduiClient client(u"https://wb.example:8443/wf"_s, {}, nullptr);
    const struct {
        // The id is a path with an optional query. wb.home has an address of its own, and other
        // ids go below page/. Empty, "." and ".." segments are dropped, so "../../admin/./x"
        // becomes admin/x and cannot climb out of the base path. A repeated key keeps its first
        // place and its last value: a=1, b=2, a=3 gives a=3&b=2. One bad escape discards the whole
        // query, the good k=1 included.
        const char* pageId;
        // When set, template=0 asks the server to leave the template out. It replaces a template
        // key the id already has, in the same place, and is otherwise appended.
        bool templateKnown;
        const char* expected;
    } cases[] = {
        { "wb.home", false, "https://wb.example:8443/wf/api/wb/apps" },
        { "wb.home?tab=2", true, "https://wb.example:8443/wf/api/wb/apps?tab=2&template=0" },
        { "order/detail?id=7", false, "https://wb.example:8443/wf/api/wb/page/order/detail?id=7" },
        { "order/detail?id=7", true,
            "https://wb.example:8443/wf/api/wb/page/order/detail?id=7&template=0" },
        { "a//b/", false, "https://wb.example:8443/wf/api/wb/page/a/b" },
        { "x?template=9", false, "https://wb.example:8443/wf/api/wb/page/x?template=9" },
        { "x?template=9&k=1", true, "https://wb.example:8443/wf/api/wb/page/x?template=0&k=1" },
        { "x?a=1&b=2&a=3", false, "https://wb.example:8443/wf/api/wb/page/x?a=3&b=2" },
        { "x?n=a+b%20c&&flag&=v", false, "https://wb.example:8443/wf/api/wb/page/x?n=a+b+c&flag=" },
        { "x?bad=%zz&k=1", false, "https://wb.example:8443/wf/api/wb/page/x" },
        { "x?bad=%FF", false, "https://wb.example:8443/wf/api/wb/page/x" },
        { "订单/a b", false,
            "https://wb.example:8443/wf/api/wb/page/%E8%AE%A2%E5%8D%95/a%20b" },
        { "../../admin/./x", false, "https://wb.example:8443/wf/api/wb/page/admin/x" },
    };
    // The fully encoded form is compared because the default one would show some escapes as
    // readable characters and hide differences in what is sent.
    for (const auto& c : cases)
        EXPECT_EQ(client.pageUri(QString::fromUtf8(c.pageId), c.templateKnown).toString(QUrl::FullyEncoded),
            QString::fromLatin1(c.expected))
            << c.pageId;
    // A leading slash makes no difference: the path is added below /wf. Ordinary URL resolution
    // would let "/api/x" replace the base path.
    EXPECT_EQ(client.apiUri(u"api/x"_s).toString(), u"https://wb.example:8443/wf/api/x"_s);
    EXPECT_EQ(client.apiUri(u"/api/x?y=1"_s).toString(), u"https://wb.example:8443/wf/api/x?y=1"_s);
    const SduiClient bare(u"http://wb.example"_s, {}, nullptr);
    EXPECT_EQ(bare.pageUri(u"wb.home"_s, false).toString(), u"http://wb.example/api/wb/apps"_s);
}

TEST_F(SduiClientTest, PollsLeaveTheTemplateOutOnceItsHashIsKnown)
{
    server.routeSequence("GET", kPagePath,
        { FakeHttpReply::json(200, kFullPage), FakeHttpReply::json(200, kDataOnly) });
    auto client = makeClient();

    // A poll before anything is known asks for the whole page.
    const auto first = test::await(client->loadPage(u"order/detail?id=7"_s, true));
    ASSERT_NE(first.root, nullptr);
    EXPECT_EQ(first.title, u"订单"_s);
    const auto poll = test::await(client->loadPage(u"order/detail?id=7"_s, true));
    ASSERT_NE(poll.root, nullptr);
    // Pointer equality shows that the poll reused the very template tree from the first load,
    // while the data below is new.
    EXPECT_EQ(poll.root, first.root);
    EXPECT_EQ(poll.data->at("n"), 2);
    const auto reload = test::await(client->loadPage(u"order/detail?id=7"_s, false));
    EXPECT_NE(reload.root, nullptr);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    // The first load already allowed the template to be left out, but no hash was known yet, so
    // the query has no template=0. The third load did not allow it and asks in full although the
    // hash is known.
    EXPECT_EQ(requests[0].query, "id=7");
    EXPECT_EQ(requests[1].query, "id=7&template=0");
    EXPECT_EQ(requests[2].query, "id=7");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer t1");
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    EXPECT_FALSE(requests[0].hasHeader("content-type"));
}

TEST_F(SduiClientTest, TemplatesComeFromDiskAfterARestart)
{
    server.route("GET", kPagePath, FakeHttpReply::json(200, kFullPage));
    // The client is a temporary that dies with this statement, taking its memory of the template
    // along. What the next client finds must come from the file.
    test::await(makeClient()->loadPage(u"order/detail?id=7"_s, false));
    ASSERT_TRUE(QFile::exists(templateFile(u"h1"_s)));

    server.route("GET", kPagePath, FakeHttpReply::json(200, kDataOnly));
    const auto fresh = test::await(makeClient()->loadPage(u"order/detail?id=7"_s, true));
    ASSERT_NE(fresh.root, nullptr);
    EXPECT_EQ(fresh.root->w, u"column"_s);
    // One request per load: the template read from disk spares the second fetch in full.
    EXPECT_EQ(server.requestCount(), 2);
}

// The route gives the same incomplete answer to the repeat, so the payload ends without a root.
// The count of exactly 2 shows that the client asks once more and then gives up instead of
// looping.
TEST_F(SduiClientTest, AMissingTemplateIsFetchedOnceMoreInFull)
{
    const struct {
        const char* name;
        QByteArray answer;
        QByteArray onDisk;
    } cases[] = {
        { "hash unknown", kDataOnly, {} },
        { "no template", R"({"data": {}})", {} },
        { "corrupt file", kDataOnly, "{\"w\": " },
        { "file without a node", kDataOnly, R"({"w": ""})" },
    };
    for (const auto& c : cases) {
        // Rows without a planted file come first, as a file written here stays for later rows.
        // Opening with WriteOnly truncates it, so the last row fully replaces the corrupt content.
        if (!c.onDisk.isEmpty()) {
            QDir().mkpath(QFileInfo(templateFile(u"h1"_s)).path());
            QFile file(templateFile(u"h1"_s));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.onDisk);
        }
        server.route("GET", kPagePath, FakeHttpReply::json(200, c.answer));
        const int before = server.requestCount();
        // A new client per row has no template in memory, which forces the lookup to the disk.
        const auto payload = test::await(makeClient()->loadPage(u"order/detail?id=7"_s, true));
        EXPECT_EQ(payload.root, nullptr) << c.name;
        EXPECT_EQ(server.requestCount() - before, 2) << c.name;
        EXPECT_EQ(server.lastRequest().query, "id=7") << c.name;
    }
}

TEST_F(SduiClientTest, UnusableHashesNeverTouchTheDisk)
{
    // One character over the longest hash accepted, as the check with 128 characters at the end
    // shows.
    const QString longHash(129, u'a');
    for (const QString& hash : { u"../evil"_s, u"a/b"_s, u"a\\b"_s, longHash, u""_s }) {
        Json page;
        page["template"]["hash"] = hash.toStdString();
        page["template"]["root"]["w"] = "text";
        server.route("GET", u"/wf/api/wb/page/p"_s, FakeHttpReply::json(200, QByteArray::fromStdString(page.dump())));
        const auto payload = test::await(makeClient()->loadPage(u"p"_s, false));
        // A refused hash costs only the caching: the root that came with the answer is still used.
        EXPECT_NE(payload.root, nullptr) << hash.toStdString();
        EXPECT_FALSE(store->read(hash)) << hash.toStdString();
    }
    const QDir support(PlatformPaths::applicationSupportDir());
    EXPECT_TRUE(QDir(support.filePath(u"sdui_templates"_s)).isEmpty());
    // This is where "../evil" would land if it were joined to the template directory unchecked,
    // one level above it.
    EXPECT_FALSE(QFile::exists(support.filePath(u"evil.json"_s)));
    EXPECT_TRUE(SduiDiskTemplateStore::isUsableHash(QString(128, u'Z')));
    EXPECT_TRUE(SduiDiskTemplateStore::isUsableHash(u"a_b.c-9"_s));
}

TEST_F(SduiClientTest, OneForcedTokenRefreshAfter401)
{
    // The first 401 makes the client fetch a token with force set and send the request again, body
    // included. The lower-case method also has to reach the POST route.
    server.routeSequence("POST", u"/wf/api/act"_s,
        { FakeHttpReply::json(401, "{}"), FakeHttpReply::json(200, R"({"result": "ok"})") });
    auto client = makeClient();
    const Json answer = test::await(client->invoke(u"post"_s, u"/api/act"_s, Json { { "a", 1 } }));
    EXPECT_EQ(answer, Json({ { "result", "ok" } }));
    EXPECT_EQ(tokens->calls, (QList<bool> { false, true }));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer t1");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer t2");
    EXPECT_EQ(requests[1].body, R"({"a":1})");
    EXPECT_EQ(requests[1].header("content-type"), "application/json");

    // Now the repeat is refused as well. The total rises from 2 to 4, so this call also made one
    // repeat and then reported the 401.
    server.route("POST", u"/wf/api/act"_s, FakeHttpReply::json(401, "{}"));
    const auto twice = failureOf([&] { test::await(client->invoke(u"POST"_s, u"/api/act"_s, {})); });
    EXPECT_EQ(twice.status(), 401);
    EXPECT_EQ(twice.code(), u"http_401"_s);
    EXPECT_EQ(twice.kind(), SduiErrorKind::Auth);
    EXPECT_EQ(server.requestCount(), 4);
}

TEST_F(SduiClientTest, AFailingTokenProviderSendsNothing)
{
    tokens->failing = true;
    auto client = makeClient();
    const auto failure
        = failureOf([&] { test::await(client->loadPage(u"wb.home"_s, false)); });
    // The status is 401 although no request went out, so callers see a missing token as an
    // authentication failure like a refused one.
    EXPECT_EQ(failure.status(), 401);
    EXPECT_EQ(failure.code(), u"no_token"_s);
    EXPECT_EQ(failure.message(), u"登录状态已刷新，请稍后重试。"_s);
    EXPECT_EQ(failure.kind(), SduiErrorKind::Auth);
    EXPECT_FALSE(failure.isTransient());
    EXPECT_EQ(failure.toString(), u"SduiRequestException(401/no_token)"_s);
    EXPECT_EQ(server.requestCount(), 0);
    // The log names the type of the provider's exception but not its text, which the next check
    // looks for.
    EXPECT_TRUE(logged(u"W [sdui] token exchange failed kind=StateError"_s));
    EXPECT_FALSE(logged(u"identity_changed"_s));

    // A client without a provider reports the same code; calling an empty std::function would
    // throw bad_function_call instead.
    SduiClient noProvider(base(), {}, nullptr);
    EXPECT_EQ(failureOf([&] { test::await(noProvider.invoke(u"GET"_s, u"/x"_s, {})); }).code(),
        u"no_token"_s);
}

TEST_F(SduiClientTest, AnswersAndFailures)
{
    const struct {
        const char* name;
        FakeHttpReply reply;
        // 0 means that no usable HTTP answer came through. That includes a 200 whose body breaks
        // off or is not UTF-8, unlike a readable body that is not JSON, which keeps its 200.
        int status;
        // Taken from the error envelope if it has a non-empty code there, otherwise built from the
        // status, as in http_400. The message falls back separately, so an empty code can go with
        // the envelope's own "m".
        QString code;
        QString message;
        // The status and the code both count: "network" turns a 418 into Network, but a 401 stays
        // Auth even with the code bad_response.
        SduiErrorKind kind;
        // True in the rows of kind Server, Network and Parse, false for Auth and Other.
        bool transient;
    } failures[] = {
        { "envelope", FakeHttpReply::json(503, R"({"error": {"code": "busy", "message": "稍后再试"}})"),
            503, u"busy"_s, u"稍后再试"_s, SduiErrorKind::Server, true },
        { "html 404", FakeHttpReply::text(404, "<html>Not Found</html>", "text/html"), 404,
            u"http_404"_s, u"请求失败（404）"_s, SduiErrorKind::Other, false },
        { "empty envelope texts", FakeHttpReply::json(400, R"({"error": {"code": "", "message": "m"}})"),
            400, u"http_400"_s, u"m"_s, SduiErrorKind::Other, false },
        { "envelope of the wrong shape", FakeHttpReply::json(500, R"({"error": "boom"})"), 500,
            u"http_500"_s, u"请求失败（500）"_s, SduiErrorKind::Server, true },
        { "network code", FakeHttpReply::json(418, R"({"error": {"code": "network"}})"), 418,
            u"network"_s, u"请求失败（418）"_s, SduiErrorKind::Network, true },
        { "bad_response code on 401", FakeHttpReply::json(401, R"({"error": {"code": "bad_response"}})"),
            401, u"bad_response"_s, u"请求失败（401）"_s, SduiErrorKind::Auth, false },
        { "not JSON", FakeHttpReply::text(200, "<html>hi</html>"), 200, u"bad_response"_s,
            u"服务返回的数据无法解析，请稍后重试。"_s, SduiErrorKind::Parse, true },
        { "not UTF-8", FakeHttpReply::json(200, "{\"a\": \"\xff\"}"), 0, u"network"_s,
            u"网络连接失败，请检查网络后重试。"_s, SduiErrorKind::Network, true },
        { "broken body", FakeHttpReply::broken(R"({"a": 1})"), 0, u"network"_s,
            u"网络连接失败，请检查网络后重试。"_s, SduiErrorKind::Network, true },
    };
    auto client = makeClient();
    for (const auto& c : failures) {
        server.route("POST", u"/wf/api/x"_s, c.reply);
        const auto e = failureOf([&] { test::await(client->invoke(u"POST"_s, u"/api/x"_s, {})); });
        EXPECT_EQ(e.status(), c.status) << c.name;
        EXPECT_EQ(e.code(), c.code) << c.name;
        EXPECT_EQ(e.message(), c.message) << c.name;
        EXPECT_EQ(e.kind(), c.kind) << c.name;
        EXPECT_EQ(e.isTransient(), c.transient) << c.name;
    }
    EXPECT_TRUE(logged(u"W [sdui] http error status=503 code=busy"_s));
    EXPECT_TRUE(logged(u"W [sdui] request failed method=POST kind="_s));

    // Successful answers with no JSON object to return, such as a 204, blank text or an array,
    // become an empty object, so callers can look up members without checking the type. A 201
    // counts as success too.
    const struct {
        FakeHttpReply reply;
        Json expected;
    } answers[] = {
        { FakeHttpReply::text(204, ""), Json::object() },
        { FakeHttpReply::json(200, "  \n "), Json::object() },
        { FakeHttpReply::json(200, "[1, 2]"), Json::object() },
        { FakeHttpReply::json(201, R"({"id": 5})"), Json { { "id", 5 } } },
    };
    for (const auto& c : answers) {
        server.route("POST", u"/wf/api/x"_s, c.reply);
        EXPECT_EQ(test::await(client->invoke(u"POST"_s, u"/api/x"_s, {})), c.expected);
    }
}

TEST_F(SduiClientTest, GetAndHeadCarryNoBody)
{
    server.route("GET", u"/wf/api/q"_s, FakeHttpReply::json(200, R"({"ok": true})"));
    auto client = makeClient();
    // The argument object is dropped for GET, and it is not turned into a query or a content type
    // either.
    EXPECT_EQ(test::await(client->invoke(u"get"_s, u"api/q"_s, Json { { "x", 1 } })),
        Json({ { "ok", true } }));
    const auto seen = server.lastRequest();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_TRUE(seen.body.isEmpty());
    EXPECT_FALSE(seen.hasHeader("content-type"));
}

TEST_F(SduiClientTest, RedirectsAreNotFollowed)
{
    // The target has a complete page, so following the redirect would give a root. The 302 raises
    // no exception here and simply yields a payload without one.
    server.route("GET", u"/wf/api/wb/apps"_s, FakeHttpReply::redirect(302, server.localhostUrl(u"/elsewhere"_s).toEncoded()));
    server.route("GET", u"/elsewhere"_s, FakeHttpReply::json(200, kFullPage));
    auto client = makeClient();
    const auto payload = test::await(client->loadPage(u"wb.home"_s, false));
    EXPECT_EQ(payload.root, nullptr);
    // Looks at the whole list because a page that comes without a template may be asked for more
    // than once.
    for (const auto& request : server.requests())
        EXPECT_EQ(request.path, u"/wf/api/wb/apps"_s);
}

TEST_F(SduiClientTest, AConnectOrAHeadThatNeverComesFailsAtItsLimit)
{
    // TCP completes but nothing is ever answered: over TLS the connection is never up.
    QTcpServer silent;
    // Port 0 lets the system pick a free port, which the https address below then uses.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const struct {
        const char* name;
        bool neverConnects;
        qint64 limitMs;
    } cases[] = {
        { "connect never answers", true, SduiClient::kConnectTimeoutMs },
        { "slow head", false, SduiClient::kHeadTimeoutMs },
    };
    for (const auto& c : cases) {
        // A fresh clock per row keeps the timers of one row from being counted in the next.
        test::FakeClock clock;
        server.route("GET", u"/wf/api/wb/apps"_s, FakeHttpReply::json(200, kFullPage).held());
        // The https address points at the plain silent listener, so the TLS handshake hangs and
        // the connect limit applies. The other row reaches the fake server, which holds back its
        // head.
        const QString base = c.neverConnects ? u"https://127.0.0.1:%1/wf"_s.arg(silent.serverPort()) : this->base();
        auto client = std::make_unique<SduiClient>(base,
            [log = tokens](bool force) { return issueToken(log, force); }, store);
        auto task = client->loadPage(u"wb.home"_s, false);
        const qint64 startedAt = clock.nowMicros();
        if (c.neverConnects) {
            // The timer has to exist before the clock moves, since a timer set after the jump
            // would count from the later time.
            ASSERT_TRUE(test::runUntil([&] { return clock.timersDueAt(startedAt + c.limitMs * 1000) == 1; })) << c.name;
        } else {
            ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; })) << c.name;
            // The connect bound is gone once the request went out.
            ASSERT_TRUE(test::runUntil([&] {
                return clock.timersDueAt(startedAt + SduiClient::kConnectTimeoutMs * 1000) == 0;
            })) << c.name;
        }
        // One millisecond short of the limit the task must still be open; the next one ends it.
        clock.advance(c.limitMs - 1);
        EXPECT_FALSE(task.isReady()) << c.name;
        clock.advance(1);
        const auto failure = failureOf([&] { test::await(std::move(task)); });
        EXPECT_EQ(failure.status(), 0) << c.name;
        EXPECT_EQ(failure.code(), u"network"_s) << c.name;
        EXPECT_EQ(failure.kind(), SduiErrorKind::Network) << c.name;
        if (!c.neverConnects)
            server.release();
    }
    EXPECT_TRUE(logged(u"request failed method=GET kind=HttpException"_s));
}

TEST_F(SduiClientTest, ABodyIsReadHoweverLongItPausesOnceTheHeadCame)
{
    test::FakeClock clock;
    server.route("GET", u"/wf/api/wb/apps"_s,
        FakeHttpReply::chunked({ R"({"page_id": "wb.home", "title": "工作台", )",
                                   R"("template": {"hash": "h", "root": {"w": "column"}}})" },
            "application/json")
            .heldBetweenChunks());
    auto client = makeClient();
    const qint64 startedAt = clock.nowMicros();
    auto task = client->loadPage(u"wb.home"_s, false);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The client has read the head once its limits are gone (on its network thread's time).
    ASSERT_TRUE(test::runUntil([&] {
        return clock.timersDueAt(startedAt + SduiClient::kHeadTimeoutMs * 1000) == 0
            && clock.timersDueAt(startedAt + SduiClient::kConnectTimeoutMs * 1000) == 0;
    }));
    // Past every limit the head had: the body is not under them.
    for (int minute = 0; minute < 5; ++minute) {
        clock.advance(60000);
        test::drainEvents();
    }
    EXPECT_FALSE(task.isReady());
    server.release();
    const auto payload = test::await(std::move(task));
    EXPECT_EQ(payload.title, u"工作台"_s);
    EXPECT_NE(payload.root, nullptr);
}

TEST_F(SduiClientTest, AppVisitsOnlyForWellFormedKeys)
{
    server.route("POST", u"/wf/api/wb/apps/crm_2/visit"_s, FakeHttpReply::json(200, "{}"));
    server.route("POST", u"/wf/api/wb/apps/"_s + QString(64, u'a') + u"/visit"_s,
        FakeHttpReply::json(200, "{}"));
    auto client = makeClient();
    // A key starts with a lower-case letter, continues with lower-case letters, digits or
    // underscores, and has 2 to 64 characters. These break one rule or another; the call then
    // returns without an exception and sends nothing.
    for (const QString& key : { u"Crm"_s, u"c"_s, QString(65, u'a'), u"2crm"_s, u"crm-2"_s, u""_s })
        test::await(client->recordAppVisit(key));
    EXPECT_EQ(server.requestCount(), 0);
    test::await(client->recordAppVisit(u"crm_2"_s));
    test::await(client->recordAppVisit(QString(64, u'a')));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[1].path, u"/wf/api/wb/apps/"_s + QString(64, u'a') + u"/visit"_s);
}

TEST_F(SduiClientTest, DirectorySearch)
{
    // The list is found under items, then data, or is the answer itself; items wins by being
    // present, even as null. An entry's id may come from id, staff_id, dept_id or value. An empty
    // id is not replaced by staff_id, so {"id": "", "staff_id": "3"} is dropped, as is the bare 7.
    const struct {
        const char* name;
        QByteArray answer;
        QStringList ids;
    } cases[] = {
        { "items", R"({"items": [{"staff_id": "9", "label": "王芳", "dep_name": "面料"},
            {"id": "", "staff_id": "3"}, {"id": "4"}, 7]})", { u"9"_s, u"4"_s } },
        { "items null wins over data", R"({"items": null, "data": [{"id": "1"}]})", {} },
        { "data", R"({"data": [{"id": "1"}]})", { u"1"_s } },
        { "plain list", R"([{"value": "v"}])", { u"v"_s } },
        { "nothing", R"({"total": 0})", {} },
    };
    auto client = makeClient();
    for (const auto& c : cases) {
        server.route("GET", u"/wf/api/wf/directory/staff"_s, FakeHttpReply::json(200, c.answer));
        QStringList ids;
        for (const auto& entry : test::await(client->searchDirectory(u"staff"_s, u"王 芳"_s)))
            ids.append(entry.id);
        EXPECT_EQ(ids, c.ids) << c.name;
    }
    // The blank between the two characters is sent as a plus sign, the form encoding that page
    // queries use as well.
    EXPECT_EQ(server.lastRequest().query, "q=%E7%8E%8B+%E8%8A%B3");

    server.route("GET", u"/wf/api/wf/directory/dept"_s, FakeHttpReply::json(200, R"({"items": [{"dept_id": "d1", "name": "面料部", "desc": "一楼"}]})"));
    const auto depts = test::await(client->searchDirectory(u"dept"_s, QString()));
    // An empty search text still sends its key, so the server sees a blank search rather than a
    // missing parameter.
    EXPECT_EQ(server.lastRequest().query, "q=");
    ASSERT_EQ(depts.size(), 1u);
    EXPECT_EQ(depts[0], (SduiDirectoryEntry { u"d1"_s, u"面料部"_s, u"一楼"_s }));

    // A kind is one path segment whatever it holds: it never adds to the query.
    try {
        // Whether this call succeeds does not matter, so the exception is swallowed. The check is
        // on the query: with an unescaped kind, x=1 would have slipped into it.
        test::await(client->searchDirectory(u"a/b?x=1"_s, u"q"_s));
    } catch (const SduiRequestException&) {
    }
    EXPECT_EQ(server.lastRequest().query, "q=q");
}

TEST_F(SduiClientTest, DestroyingTheClientEndsItsRequests)
{
    server.route("GET", u"/wf/api/wb/apps"_s, FakeHttpReply::json(200, "{}").held());
    auto client = makeClient();
    auto task = client->loadPage(u"wb.home"_s, false);
    // Waits until the server holds the request, so that the client is destroyed with an exchange
    // truly under way.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The task outlives its client. It must then finish with a network failure, or whoever awaits
    // it would wait forever.
    client.reset();
    EXPECT_EQ(failureOf([&] { test::await(std::move(task)); }).code(), u"network"_s);
}

} // namespace
} // namespace pelican
