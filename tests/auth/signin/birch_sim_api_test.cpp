/*
 * Tests the password login of BirchSimApi and the BirchBusinessAuthClient on top of it against a
 * fake server. Input is trimmed and checked first, then one POST is made, and its answer becomes
 * either a session or a BirchSimException with kind, text and optional status. The timing tests
 * replace the clock, wait until the expected limit is armed and then step to one millisecond
 * before and exactly onto it. The last test follows a conflict through the sign-in client to a
 * forced login.
 */
#include "auth/signin/birch_business_auth_client.h"
#include "auth/signin/birch_sim_api.h"
#include "auth/signin/birch_sim_exception.h"
#include "core/http_client.h"
#include "auth/signin/business_auth_exception.h"
#include "core/json_object.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <stdexcept>

#include <gtest/gtest.h>

#include "auth/auth_test_helpers.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;
using BirchKind = BirchSimFailureKind;

// The address is padded with spaces on purpose: the session must hold it trimmed, equal to kErp.
constexpr auto kOk = R"({"code":0,"data":{"status":"ok","baseUrl":" https://erp.example:8443/sable/ ",)"
                     R"("sessionId":"b-1","simSessionId":"sim-1"}})";
// Travels inside the request body as baseUrl. The request itself goes to the address given as the
// first constructor argument.
const QString kErp = u"https://erp.example:8443/sable/"_s;

class BirchSimApiTest : public ::testing::Test {
protected:
    // An empty base means the fake server. Its URL has a path and a query that the client must
    // discard, which the first test checks through the request's path and empty query.
    BirchSimApi api(QString base = {})
    {
        return BirchSimApi(base.isEmpty() ? server.url(u"/ignored?x=1"_s).toString() : base, kErp);
    }
    void answer(FakeHttpReply reply) { server.route("POST", u"/api/sim/login"_s, std::move(reply)); }
    // Throws when there is no exception to return, so callers may dereference the result without
    // asserting it first.
    std::optional<BirchSimException> failure(Task<BirchBusinessSession> task)
    {
        auto error = test::failureOf<BirchSimException>(std::move(task));
        if (!error) // already reported; stop the test before anything reads the value
            throw std::runtime_error("no BirchSimException");
        return error;
    }

    FakeHttpServer server;
};

TEST_F(BirchSimApiTest, LoginPostsTrimmedInputAndReadsTheSession)
{
    answer(FakeHttpReply::json(200, kOk));
    // The password is trimmed of a zero-width space and a newline at its ends, while the space
    // inside stays: "pa ss".
    const auto session = test::await(api().login(u" shop01 "_s, u"\u200Bpa ss\n"_s));

    const auto request = server.lastRequest();
    EXPECT_EQ(request.path, u"/api/sim/login"_s);
    EXPECT_TRUE(request.query.isEmpty());
    EXPECT_EQ(request.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(request.header("accept"), "application/json");
    // Compared as parsed JSON, so key order is free, but an extra key would fail. This also shows
    // that force is left out unless asked for.
    EXPECT_EQ(Json::parse(request.body.toStdString()),
        Json::parse(R"({"baseUrl":"https://erp.example:8443/sable/","account":"shop01","password":"pa ss"})"));
    EXPECT_EQ(session.account, u"shop01"_s);
    EXPECT_EQ(session.erpBaseUrl, kErp);
    EXPECT_EQ(session.simSessionId, u"sim-1"_s);
    EXPECT_FALSE(session.shopName);
    // The subject joins the ERP address and the trimmed account, so the same account name on
    // another ERP address gives a different subject.
    EXPECT_EQ(session.stableSubject(), u"erp-account:"_s + kErp + u":shop01"_s);

    test::await(api().login(u"shop01"_s, u"p"_s, true));
    EXPECT_EQ(Json::parse(server.lastRequest().body.toStdString())["force"], true);
}

TEST_F(BirchSimApiTest, InputAndAddressAreCheckedBeforeAnyRequest)
{
    EXPECT_EQ(failure(api().login(u"  "_s, u"p"_s))->message(), u"请输入桦树账号"_s);
    // A byte order mark, a space and a zero-width space all count as blank, so nothing is left of
    // this password.
    const auto noPassword = failure(api().login(u"a"_s, u"\uFEFF \u200B"_s));
    EXPECT_EQ(noPassword->message(), u"请输入密码"_s);
    EXPECT_EQ(noPassword->statusCode(), 400);
    const auto badBase = failure(api(u"ftp://birch.example"_s).login(u"a"_s, u"p"_s));
    EXPECT_EQ(badBase->kind(), BirchKind::Unavailable);
    EXPECT_EQ(badBase->message(), u"桦树服务地址配置错误"_s);
    // A bad service address has no status, whereas missing input reports 400 although no request
    // was made.
    EXPECT_EQ(badBase->statusCode(), std::nullopt);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(BirchSimApiTest, AnswersMapToKindTextAndStatus)
{
    const QString bad = u"桦树登录服务返回数据异常，请稍后再试"_s;
    const QString fallback = u"桦树登录失败，请稍后再试"_s;
    // At 201 characters the message is too long to be shown, so the 404 case below expects the
    // fallback text.
    const QByteArray longText = QByteArray(R"({"message":")") + QByteArray(201, 'x') + "\"}";
    struct Case {
        int status;
        QByteArray body;
        BirchKind kind;
        QString message;
        std::optional<int> code;
    };
    // A body that is not JSON becomes 502 whatever the HTTP status, as "oops" with 500 shows; a
    // readable error keeps its status and trimmed message. A 200 counts as success only with code
    // 0, a known status and a usable ERP address: blank or without a scheme is refused.
    // session_kicked becomes a conflict with 409, using the server's text if there is one.
    const QList<Case> cases = {
        { 500, "oops", BirchKind::BadResponse, bad, 502 },
        { 500, R"({"message":" 维护中 "})", BirchKind::Unavailable, u"维护中"_s, 500 },
        { 401, R"({"message":"密码错误"})", BirchKind::Unauthorized, u"密码错误"_s, 401 },
        { 429, "{}", BirchKind::RateLimited, fallback, 429 },
        { 404, longText, BirchKind::InvalidInput, fallback, 404 },
        { 200, R"({"code":1,"data":{}})", BirchKind::BadResponse, bad, 502 },
        { 200, R"({"code":0,"data":{"status":"other"}})", BirchKind::BadResponse, bad, 502 },
        { 200, R"({"code":0,"data":{"status":"ok","baseUrl":"  ","sessionId":"s","simSessionId":"t"}})",
            BirchKind::BadResponse, bad, 502 },
        { 200, R"({"code":0,"data":{"status":"ok","baseUrl":"erp.example","sessionId":"s","simSessionId":"t"}})",
            BirchKind::BadResponse, bad, 502 },
        { 200, R"({"code":0,"data":{"status":"session_kicked"}})", BirchKind::SessionConflict,
            u"该账号已在其他设备登录，是否强制接管？"_s, 409 },
        { 200, R"({"code":0,"data":{"status":"session_kicked","message":"已在A设备登录"}})",
            BirchKind::SessionConflict, u"已在A设备登录"_s, 409 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        answer(FakeHttpReply::json(c.status, c.body));
        const auto error = failure(api().login(u"a"_s, u"secret-pw"_s));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(error->statusCode(), c.code);
        // The password must not appear in the exception's text, which may end up in logs. A
        // distinctive value is used so that a match cannot be chance.
        EXPECT_FALSE(error->toString().contains(u"secret-pw"_s));
    }
}

TEST_F(BirchSimApiTest, TimeOutsAndTransportFailuresAreUnavailable)
{
    {
        // Lives only in this block, so the refused connection and the unreadable answer below do
        // not run on the fake clock.
        test::FakeClock clock;
        answer(FakeHttpReply::json(200, kOk).held());
        auto task = api().login(u"a"_s, u"p"_s);
        ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
        // The client learns of the connection on its own event path, after the server has the
        // request; until then the nearest limit is the 20 s connect one.
        ASSERT_TRUE(test::runUntil([&] {
            // The clock counts in microseconds and the limit in milliseconds, hence the factor:
            // 45000 ms is 45,000,000.
            return clock.nextDueMicros() - clock.nowMicros() == IoBirchJsonTransport::kOverallTimeoutMs * 1000;
        }));
        clock.advance(44999);
        EXPECT_FALSE(task.isReady());
        clock.advance(1);
        // Running out of time has its own text, different from the one for a service that cannot
        // be reached.
        EXPECT_EQ(failure(std::move(task))->message(), u"桦树登录超时，请稍后再试"_s);
    }
    const auto refused = failure(api(test::refusedUrl(u"/"_s).toString()).login(u"a"_s, u"p"_s));
    EXPECT_EQ(refused->message(), u"桦树服务暂不可用，请稍后再试"_s);
    EXPECT_EQ(refused->statusCode(), std::nullopt);

    // The UTF-8 sequence is cut short, so the body fails as transport and not as a bad response.
    answer(FakeHttpReply::json(200, QByteArray("{\"code\":0,\"x\":\"\xc3\"}")));
    EXPECT_EQ(failure(api().login(u"a"_s, u"p"_s))->message(), u"桦树服务暂不可用，请稍后再试"_s);
}

TEST_F(BirchSimApiTest, StalledBodyEndsAfterThirtySecondsOfSilence)
{
    test::FakeClock clock;
    FakeHttpReply slowBody = FakeHttpReply::chunked({ "{\"code\":0,", "\"data\":{}}" }, "application/json");
    // The second piece is held back, so the client has the head and part of the body and then
    // hears nothing more.
    answer(slowBody.heldBetweenChunks());
    auto task = api().login(u"a"_s, u"p"_s);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The head reaches the client on its own event path; the body's 30 s count from there.
    constexpr qint64 kSilenceMicros = 30'000'000;
    // Waiting for this exact distance proves that the body limit is armed; moving the clock
    // earlier would measure another limit.
    ASSERT_TRUE(test::runUntil(
        [&] { return clock.nextDueMicros() - clock.nowMicros() == kSilenceMicros; }));
    clock.advance(29999);
    EXPECT_FALSE(task.isReady());
    clock.advance(1);
    // The end of the task arrives through the event loop, so moving the clock alone is not enough.
    ASSERT_TRUE(test::runUntil([&] { return task.isReady(); }));
    EXPECT_EQ(failure(std::move(task))->message(), u"桦树登录超时，请稍后再试"_s);
}

TEST_F(BirchSimApiTest, ABodyThatKeepsTricklingEndsThirtySecondsAfterItsHead)
{
    test::FakeClock clock;
    // The trickle helper uses this manager to follow what the client has read, which is why the
    // test builds its own transport instead of calling api().
    test::ReadCountingManager manager;
    BirchSimApi trickled(server.url(u"/"_s).toString(), kErp,
        std::make_shared<IoBirchJsonTransport>(std::make_shared<HttpClient>(&manager)));
    // Sent as octets: the fake server would compress JSON and hold the pieces back.
    answer(FakeHttpReply::chunked({ "{\"code\":0,", " ", " ", " ", "\"data\":{}}" }).heldBetweenChunks());
    auto task = trickled.login(u"a"_s, u"p"_s);
    // Three pieces 9000 ms apart use up 27 s. The remaining 3 s complete the 30, so incoming data
    // does not restart the limit.
    ASSERT_TRUE(test::trickleBody(clock, server, manager, 10, 3, 9000));
    clock.advance(2999);
    EXPECT_FALSE(task.isReady()) << "27 s and a piece every 9 s";
    clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return task.isReady(); }));
    EXPECT_EQ(failure(std::move(task))->message(), u"桦树登录超时，请稍后再试"_s);
}

TEST_F(BirchSimApiTest, AConnectionThatNeverComesUpIsUnavailableAfterTwentySeconds)
{
    test::FakeClock clock;
    test::SilentListener silent;
    // An https address is used since such a connection is up only after the TLS handshake, which
    // needs an answer from the other side.
    auto task = api(silent.httpsUrl(u"/"_s).toString()).login(u"a"_s, u"p"_s);
    // No wait for the server is needed here, as the connect limit already runs when login returns.
    clock.advance(IoBirchJsonTransport::kConnectTimeoutMs - 1);
    EXPECT_FALSE(task.isReady());
    clock.advance(1);
    const auto error = failure(std::move(task));
    // A failed connect reads as unavailable and not as a timeout, although a time limit ended it.
    EXPECT_EQ(error->message(), u"桦树服务暂不可用，请稍后再试"_s);
    EXPECT_EQ(error->statusCode(), std::nullopt);
}

TEST_F(BirchSimApiTest, AHugeErrorBodyIsCutOffAtTheBound)
{
    // Only the first piece is ever sent: the client must stop on its own once past 1 MiB.
    const QByteArray huge = "{\"message\":\"" + QByteArray(IoBirchJsonTransport::kMaxAnswerBytes, 'x');
    FakeHttpReply reply = FakeHttpReply::chunked({ huge, "\"}" }).heldBetweenChunks();
    // The bound holds for error answers too: the result is the transport text, not a message taken
    // from the 500.
    reply.status = 500;
    answer(reply);
    const auto error = failure(api().login(u"a"_s, u"p"_s));
    EXPECT_EQ(error->message(), u"桦树服务暂不可用，请稍后再试"_s);
    EXPECT_TRUE(test::runUntil([&] { return server.waiting() == 1; })) << "the rest was never sent";
}

TEST_F(BirchSimApiTest, SignInClientTurnsAConflictIntoATakeoverQuestion)
{
    BirchBusinessAuthClient client(std::make_shared<BirchSimApi>(api()));
    // This provider signs in with a password, so asking for a captcha fails at once without a
    // request.
    const auto noCode = test::failureOf<BusinessAuthException>(client.sendCaptcha(u"13800000000"_s));
    EXPECT_EQ(noCode->message(), u"桦树使用账号密码登录，无需发送验证码"_s);
    EXPECT_EQ(server.requestCount(), 0);

    answer(FakeHttpReply::json(200, R"({"code":0,"data":{"status":"session_kicked"}})"));
    const auto conflict = test::failureOf<BusinessAuthException>(client.login(u"a"_s, u"p"_s));
    EXPECT_EQ(conflict->kind(), BusinessAuthErrorKind::Unauthorized);
    // The kind alone would look like a wrong password. Callers need this flag to know that a
    // takeover can be offered.
    EXPECT_TRUE(conflict->sessionConflict());
    EXPECT_EQ(conflict->statusCode(), 409);
    EXPECT_EQ(conflict->message(), u"该账号已在其他设备登录，是否强制接管？"_s);

    answer(FakeHttpReply::json(200, kOk));
    // The last argument asks for the takeover, the step that follows once the user has agreed to
    // the question.
    const auto outcome = test::await(client.loginWithPassword(u"a"_s, u"p"_s, true));
    EXPECT_EQ(providerCodeOf(outcome), BusinessProviderCode::Birch);
    EXPECT_EQ(stableSubjectOf(outcome), u"erp-account:"_s + kErp + u":a"_s);

    answer(FakeHttpReply::json(429, "{}"));
    const auto limited = test::failureOf<BusinessAuthException>(client.login(u"a"_s, u"p"_s));
    EXPECT_EQ(limited->kind(), BusinessAuthErrorKind::RateLimited);
    // Other failures must leave the flag unset, or a rate limit would be presented as a takeover
    // question.
    EXPECT_FALSE(limited->sessionConflict());
}

} // namespace
} // namespace pelican
