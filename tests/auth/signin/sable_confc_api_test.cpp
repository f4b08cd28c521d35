/*
 * Tests the client of the confc form API and, above it, the Sable sign-in client, over HTTP
 * against a fake server. SableConfcApi posts an API name with a JSON payload, checks the status,
 * the envelope and then the data, and throws an exception with a kind and an optional code. When a
 * login lists several account sets, a second request fetches them, and choosing one regenerates
 * the session. SableBusinessAuthClient checks the input before anything is sent and turns each
 * kind into a text for the user. The timeout tests move a fake clock and first wait for the
 * network side to reach the right point.
 */
#include "auth/signin/business_auth_exception.h"
#include "auth/signin/confc_form_post.h"
#include "auth/signin/sable_business_auth_client.h"
#include "auth/signin/sable_confc_api.h"
#include "auth/signin/sable_confc_exception.h"
#include "core/http_client.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include "auth/auth_test_helpers.h"
#include "auth/confc_test_helpers.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;
using ConfcKind = SableConfcFailureKind;

// Deliberately uneven data that the login test expects to come out normalised: the padded session
// id becomes s-1, the number 42 becomes text, the text 7 becomes a number, and the padded second
// copy of an address disappears.
constexpr auto kLoginData
    = R"({"sessionId":" s-1 ","userId":42,"userName":"王芳",)"
      R"("extProps":{"bizUnitId":"7","bizTenantSn":"T1",)"
      R"("sableUrls":["http://sable-a.example/x","https://sable-b.example/y",)"
      R"(" https://sable-b.example/y "]}})";

class SableConfcApiTest : public ::testing::Test {
protected:
    // Built on first use, so a test that creates a FakeClock at its start has it in place before
    // the client exists.
    SableConfcApi& api()
    {
        if (!m_api)
            m_api = std::make_unique<SableConfcApi>(server.url(u"/confc/"_s).toString());
        return *m_api;
    }
    void answer(FakeHttpReply reply) { server.route("POST", u"/confc/api.do"_s, std::move(reply)); }
    // Answers successive requests in the order given, for calls that post more than once.
    void answerSequence(QList<FakeHttpReply> replies)
    {
        server.routeSequence("POST", u"/confc/api.do"_s, std::move(replies));
    }
    // Fits login alone, because the parameter type is that of its task; the other calls use
    // failureOf directly.
    std::optional<SableConfcException> failure(Task<SableLoginExchange> task)
    {
        return test::failureOf<SableConfcException>(std::move(task));
    }

    FakeHttpServer server;
    std::unique_ptr<SableConfcApi> m_api;
};

TEST_F(SableConfcApiTest, LoginPostsTheFormAndReadsTheSession)
{
    answer(FakeHttpReply::json(200, test::confcOk(kLoginData)));
    const auto exchange = test::await(api().login(u"13800000000"_s, u" 1234"_s));

    const auto request = server.lastRequest();
    EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");
    // The blank before 1234 is still there: at this level the captcha goes out as it was given.
    EXPECT_EQ(request.body,
        test::confcForm("obn-confc-obnUserAuthc-userCaptchaLogin",
            R"({"saasId":15,"code":"13800000000","captcha":" 1234","productCode":"zenithSable"})"));
    const auto& session = exchange.session;
    EXPECT_EQ(session.sessionId, u"s-1"_s);
    EXPECT_EQ(session.userId, u"42"_s);
    EXPECT_EQ(session.displayName, u"王芳"_s);
    EXPECT_EQ(session.bizUnitId, 7);
    EXPECT_EQ(session.bizTenantSn, u"T1"_s);
    // Padded duplicates become one entry; the first https entry is selected.
    EXPECT_EQ(session.sableBaseUrls,
        (QStringList { u"http://sable-a.example/x"_s, u"https://sable-b.example/y"_s }));
    // The first address in the list is plain http, so the second one is selected although both are
    // kept.
    EXPECT_EQ(session.selectedSableBaseUrl, u"https://sable-b.example/y"_s);
    EXPECT_TRUE(exchange.accessibleTenants.isEmpty());
}

TEST_F(SableConfcApiTest, SeveralAccountSetsAreListedOnceEachAndChosenByRegeneration)
{
    // Here extProps is itself a JSON text, and allErpItems inside it is text once more, so the
    // client has to unwrap both. The second reply answers the request for the account sets that
    // follows the login.
    answerSequence({
        FakeHttpReply::json(200,
            test::confcOk(
                R"({"sessionId":"s-1","userId":"u9","extProps":"{\"bizUnitId\":1,)"
                R"(\"sableUrls\":[\"https://sable-a.example/\"],\"allErpItems\":\"[1,2]\"}"})")),
        FakeHttpReply::json(200,
            test::confcOk(
                R"({"rows":[{"bizUnitId":3,"tenantName":" 三号 "},{"bizUnitId":3,"name":"重复"},)"
                R"({"bizUnitId":"4"}]})")),
    });
    const auto exchange = test::await(api().login(u"13800000000"_s, u"1234"_s));
    // The answer has no userName, so a default name takes its place.
    EXPECT_EQ(exchange.session.displayName, u"黑貂用户"_s);
    EXPECT_EQ(server.lastRequest().body,
        test::confcForm(
            "obn-confc-obnUserTenant-findAccessibleTenants", R"({"sessionId":"s-1","appBits":1})"));
    // Three rows give two entries. The first row of an account set wins, so 3 keeps its own
    // trimmed name and the repeated row is dropped. Account set 4 comes as text and without a
    // name, so its label is made from the number.
    ASSERT_EQ(exchange.accessibleTenants.size(), 2);
    EXPECT_EQ(exchange.accessibleTenants[0].label, u"三号"_s);
    EXPECT_EQ(exchange.accessibleTenants[1].label, u"账套 4"_s);

    answer(FakeHttpReply::json(200,
        test::confcOk(R"({"sessionId":"s-2","userId":"u9","extProps":{"bizUnitId":4,)"
                      R"("sableUrls":["https://sable-a.example/"]}})")));
    const auto next
        = test::await(api().regenerateSession(exchange.session, exchange.accessibleTenants[1]));
    EXPECT_EQ(next.sessionId, u"s-2"_s);
    // The chosen account set is sent twice: as the number 4 at the top, and as the text 4 inside
    // extProps, which is again JSON within a string.
    EXPECT_EQ(server.lastRequest().body,
        test::confcForm("obn-confc-obnAuthc-regenSession",
            R"({"sessionId":"s-1","bizUnitId":4,"extProps":"{\"bizUnitId\":\"4\"}"})"));

    // An answer for another account set is refused.
    auto other = test::failureOf<SableConfcException>(
        api().regenerateSession(exchange.session, exchange.accessibleTenants[0]));
    // The server still answers for account set 4 while 3 was asked for.
    EXPECT_EQ(other->kind(), ConfcKind::BadResponse);
}

TEST_F(SableConfcApiTest, AnswersMapToKindsAndCodes)
{
    // code is what the exception should carry: the HTTP status when that is the failure, otherwise
    // the code of the envelope, or nothing when there is no usable one.
    struct Case {
        int status;
        QByteArray body;
        ConfcKind kind;
        std::optional<int> code;
    };
    // Some rows are close neighbours. A code of 0 with success false still fails and keeps its 0,
    // while the text 0 does not count as a code at all. A code of 7.9 is cut to 7, but an account
    // set of 1.5 is refused, not rounded. A message about captchas sent too often gives
    // Unauthorized; RateLimited comes from the 429 status or the RATE_LIMIT id.
    const QList<Case> cases = {
        { 429, "{}", ConfcKind::RateLimited, 429 },
        { 502, "{}", ConfcKind::Unavailable, 502 },
        { 200, "[]", ConfcKind::BadResponse, std::nullopt },
        { 200, "not json", ConfcKind::BadResponse, std::nullopt },
        { 200, R"({"code":0,"success":false,"msg":"x"})", ConfcKind::Unavailable, 0 },
        { 200, R"({"code":"0","data":{}})", ConfcKind::Unavailable, std::nullopt },
        { 200, R"({"code":7.9,"msg":"验证码发送频繁"})", ConfcKind::Unauthorized, 7 },
        { 200, R"({"code":1,"msgId":"RATE_LIMIT"})", ConfcKind::RateLimited, 1 },
        { 200, R"({"code":1,"msg":"mobile 参数错误"})", ConfcKind::InvalidInput, 1 },
        { 200, R"({"code":0,"data":null})", ConfcKind::BadResponse, std::nullopt },
        { 200,
            R"({"code":0,"data":{"sessionId":"s","userId":1,"extProps":{"bizUnitId":1,)"
            R"("sableUrls":["https://short.x/",1]}}})",
            ConfcKind::BadResponse, std::nullopt },
        { 200,
            R"({"code":0,"data":{"sessionId":"s","userId":1,"extProps":{"bizUnitId":1,)"
            R"("sableUrls":["https://a.b/"]}}})",
            ConfcKind::BadResponse, std::nullopt },
        { 200,
            R"({"code":0,"data":{"sessionId":"s","userId":1,"extProps":{"bizUnitId":1.5,)"
            R"("sableUrls":["https://sable-a.example/"]}}})",
            ConfcKind::BadResponse, std::nullopt },
    };
    for (const auto& c : cases) {
        // The rows share the checks below, so the body is added to any failure message to show
        // which row it was.
        SCOPED_TRACE(c.body.toStdString());
        answer(FakeHttpReply::json(c.status, c.body));
        const auto error = failure(api().login(u"13800000000"_s, u"1"_s));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(error->code(), c.code);
    }
}

TEST_F(SableConfcApiTest, SendCaptchaAcceptsEmptyDataAndTransportFailuresAreUnavailable)
{
    // There is no data at all, which is enough for sendCaptcha; a login with null data is a
    // BadResponse in the table above.
    answer(FakeHttpReply::json(200, R"({"code":0})"));
    test::await(api().sendCaptcha(u"13800000000"_s));
    EXPECT_EQ(server.lastRequest().body,
        test::confcForm("obn-confc-obnSmsCaptcha-sendCaptcha",
            R"({"mobile":"13800000000","productCode":"zenithSable"})"));

    // The byte 0xff cannot occur in UTF-8. Such a body counts as Unavailable, unlike readable text
    // that is not JSON, which is a BadResponse.
    answer(FakeHttpReply::json(200, QByteArray("{\"code\":0,\"data\":\"\xff\"}")));
    const auto notUtf8 = failure(api().login(u"13800000000"_s, u"1"_s));
    EXPECT_EQ(notUtf8->kind(), ConfcKind::Unavailable);
    EXPECT_EQ(notUtf8->code(), std::nullopt);
    EXPECT_EQ(notUtf8->toString(),
        u"SableConfcException(kind: SableConfcFailureKind.unavailable, code: null)"_s);

    // Nothing accepts the connection here, so there is no answer to take a code from.
    SableConfcApi refused(test::refusedUrl(u"/confc/"_s).toString());
    EXPECT_EQ(test::failureOf<SableConfcException>(refused.sendCaptcha(u"1"_s))->kind(),
        ConfcKind::Unavailable);
}

TEST_F(SableConfcApiTest, SlowHeadTimesOutAfterThirtySeconds)
{
    test::FakeClock clock;
    answer(FakeHttpReply::json(200, test::confcOk(kLoginData)).held());
    // Taken before the request is issued, because the connect timer is due at this instant plus
    // its limit. The clock counts in microseconds, hence the factor of 1000 on the limit below.
    const qint64 issuedAt = clock.nowMicros();
    auto task = api().login(u"13800000000"_s, u"1"_s);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The client drops its connect limit when it hears the request went out, which may be after
    // the server has it.
    ASSERT_TRUE(test::runUntil([&] { return clock.timersDueAt(issuedAt + kConfcConnectTimeoutMs * 1000) == 0; }));
    // The clock has not moved since the request was issued, so 29999 and 1 add up to exactly 30000
    // ms.
    clock.advance(29999);
    EXPECT_FALSE(task.isReady());
    clock.advance(1);
    EXPECT_EQ(failure(std::move(task))->kind(), ConfcKind::Unavailable);
}

TEST_F(SableConfcApiTest, TheConnectionAndTheBodyHaveLimitsOfTheirOwn)
{
    test::FakeClock clock;
    {
        // The request gets no further than connecting, so the connect limit ends it and not the
        // longer one for the head. The block closes the listener before the second half begins.
        test::SilentListener silent;
        SableConfcApi unreachable(silent.httpsUrl(u"/confc/"_s).toString());
        auto task = unreachable.sendCaptcha(u"13800000000"_s);
        clock.advance(kConfcConnectTimeoutMs - 1);
        EXPECT_FALSE(task.isReady()) << "connecting";
        clock.advance(1);
        EXPECT_EQ(test::failureOf<SableConfcException>(std::move(task))->kind(), SableConfcFailureKind::Unavailable);
    }

    // A body that keeps coming, a piece every 9 s, still ends 30 s after the head.
    test::ReadCountingManager manager;
    // The client is given a plain pointer to manager, which is declared first and so outlives it.
    SableConfcApi trickled(server.url(u"/confc/"_s).toString(), std::make_shared<HttpClient>(&manager));
    // Sent as octets: the fake server would compress JSON and hold the pieces back.
    answer(FakeHttpReply::chunked({ "{\"code\":0,", " ", " ", " ", "\"data\":{}}" }).heldBetweenChunks());
    auto task = trickled.sendCaptcha(u"13800000000"_s);
    ASSERT_TRUE(test::trickleBody(clock, server, manager, 10, 3, 9000));
    // Three pieces 9000 ms apart have used 27000 of the 30000 ms, so 2999 stops one short of the
    // limit. Were the limit restarted by each piece, the task would not end here.
    clock.advance(2999);
    EXPECT_FALSE(task.isReady());
    clock.advance(1);
    EXPECT_EQ(test::failureOf<SableConfcException>(std::move(task))->kind(), SableConfcFailureKind::Unavailable);
}

// --- the Sable sign-in client ---

TEST_F(SableConfcApiTest, SignInClientChecksInputFirstAndShowsTheTextOfEachKind)
{
    SableBusinessAuthClient client(
        std::make_shared<SableConfcApi>(server.url(u"/confc/"_s).toString()));
    // A country prefix, ten digits and a trailing blank: the number is not trimmed or repaired,
    // only refused.
    for (const QString& mobile : { u"+8613800000000"_s, u"1380000000"_s, u"13800000000 "_s }) {
        const auto error = test::failureOf<BusinessAuthException>(client.sendCaptcha(mobile));
        EXPECT_EQ(error->message(), u"请输入正确的手机号"_s);
        EXPECT_EQ(error->statusCode(), 400);
    }
    EXPECT_EQ(
        test::failureOf<BusinessAuthException>(client.login(u"13800000000"_s, u"  "_s))->message(),
        u"请输入验证码"_s);
    // The 400 above was set by the client itself; nothing has reached the server so far.
    EXPECT_EQ(server.requestCount(), 0);

    answer(FakeHttpReply::json(200, R"({"code":3,"msg":"验证码错误"})"));
    const auto wrong
        = test::failureOf<BusinessAuthException>(client.login(u"13800000000"_s, u"1"_s));
    EXPECT_EQ(wrong->kind(), BusinessAuthErrorKind::Unauthorized);
    EXPECT_EQ(wrong->message(), u"验证码不正确或已过期"_s);
    // The status is the code from the envelope, 3, and not the HTTP status, which was 200. The
    // text is the client's own as well, not the server's msg.
    EXPECT_EQ(wrong->statusCode(), 3);
    EXPECT_FALSE(wrong->sessionConflict());

    // mapFailure is static and can be checked without a server. Unauthorized is left out because
    // the wrong captcha above covers it.
    const QList<std::pair<ConfcKind, QString>> texts = {
        { ConfcKind::InvalidInput, u"请求参数有误"_s },
        { ConfcKind::RateLimited, u"操作太频繁，请稍后再试"_s },
        { ConfcKind::Unavailable, u"黑貂服务暂不可用，请稍后再试"_s },
        { ConfcKind::BadResponse, u"服务返回数据异常，请稍后再试"_s },
    };
    for (const auto& [kind, text] : texts)
        EXPECT_EQ(SableBusinessAuthClient::mapFailure(SableConfcException(kind)).message(), text);

    answer(FakeHttpReply::json(200, test::confcOk(kLoginData)));
    const auto outcome = test::await(client.login(u"13800000000"_s, u"1"_s));
    const auto& sable = std::get<SableBusinessLoginOutcome>(outcome);
    EXPECT_EQ(stableSubjectOf(outcome), u"sable-user:42"_s);
    // This login offered no account sets, so 99 cannot be among them and the selection is refused.
    const auto tenant = SableAccessibleTenant::make(99, u"外"_s, Json::object());
    const auto notOffered
        = test::failureOf<BusinessAuthException>(client.selectTenant(sable, tenant));
    EXPECT_EQ(notOffered->message(), u"请选择有效账套"_s);
}

} // namespace
} // namespace pelican
