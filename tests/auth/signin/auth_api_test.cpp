/*
 * Runs AuthApi against a fake HTTP server and checks what it sends and how it reads the answers. A
 * test first routes an answer for the login or captcha path, then runs the call to its end with
 * test::await or test::failureOf, and finally looks at the recorded request, the LoginResult or
 * the AuthException. The fixture's server, network manager and API object are shared within one
 * test, so routing again changes what the next call gets. The hub address rule is tested at the
 * end without a server.
 */
#include "auth/signin/auth_api.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include "auth/auth_test_helpers.h"
#include "auth/identity/identity_fixtures.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;

// Given to AuthApi as its second argument. A request for exactly this mobile carries login_mode
// APP_REVIEW.
const QString kReviewMobile = u"19999999999"_s;
// Expected together with status code 0, which stands for an answer that never came or could not be
// read.
const QString kNetworkText = u"网络异常，请检查网络后重试"_s;
// Expected together with status code 502, when a login answer arrived but has neither of the known
// shapes.
const QString kContractText = u"服务返回数据异常，请稍后再试"_s;

class AuthApiTest : public ::testing::Test {
protected:
    // Creates the client on first use and then returns the same one, so several calls in a test go
    // through one AuthApi.
    AuthApi& api()
    {
        if (!m_api) {
            QString base = server.url(u"/"_s).toString();
            base.chop(1);
            m_api = std::make_unique<AuthApi>(base, kReviewMobile, http);
        }
        return *m_api;
    }
    void answerLogin(FakeHttpReply reply)
    {
        server.route("POST", u"/auth/login"_s, std::move(reply));
    }
    void answerCaptcha(FakeHttpReply reply)
    {
        server.route("POST", u"/auth/send-captcha"_s, std::move(reply));
    }
    // The result is empty when the login did not end in an AuthException, so callers must assert
    // it before dereferencing.
    std::optional<AuthException> loginFailure()
    {
        return test::failureOf<AuthException>(api().login(u"13800000000"_s, u"1234"_s));
    }
    std::optional<AuthException> captchaFailure()
    {
        return test::failureOf<AuthException>(api().sendCaptcha(u"13800000000"_s));
    }
    QString hubBase() const { return u"127.0.0.1:"_s + QString::number(server.port()); }

    FakeHttpServer server;
    QNetworkAccessManager manager;
    // Holds a plain pointer to the manager. Members are destroyed in reverse order, so keep it
    // declared after the manager and before m_api.
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>(&manager);
    std::unique_ptr<AuthApi> m_api;
};

TEST_F(AuthApiTest, RequestsCarryContractVersionAndReviewMode)
{
    answerCaptcha(FakeHttpReply::json(200, R"({"anything":1})"));
    test::await(api().sendCaptcha(u"13800000000"_s));
    auto request = server.lastRequest();
    EXPECT_EQ(request.header("content-type"), "application/json; charset=utf-8");
    // The body is compared as raw text, so the order of the keys and the absence of login_mode are
    // checked too.
    EXPECT_EQ(request.body, R"({"contract_version":2,"mobile":"13800000000"})");

    test::await(api().sendCaptcha(kReviewMobile));
    EXPECT_EQ(server.lastRequest().body,
        R"({"contract_version":2,"mobile":"19999999999","login_mode":"APP_REVIEW"})");

    answerLogin(FakeHttpReply::json(200,
        QByteArray(
            R"({"app_session":"s-1","identity_api_url":"https://id.example.com/api.do","me":)")
            + test::kStaffMeJson + "}"));
    // The captcha goes out as typed: the expected body below still has the spaces around 12.
    test::await(api().login(kReviewMobile, u" 12 "_s));
    EXPECT_EQ(server.lastRequest().body,
        R"({"contract_version":2,"mobile":"19999999999","captcha":" 12 ","login_mode":"APP_REVIEW"})");
    // Only an exact match is the review account.
    test::await(api().login(kReviewMobile + u' ', u"1"_s));
    EXPECT_FALSE(server.lastRequest().body.contains("login_mode"));
}

TEST_F(AuthApiTest, CaptchaAnswersThatAreEmptyOrAnyJsonSucceed)
{
    // Sending a captcha has no result to decode, so an empty body counts as success just like an
    // array, null or an object.
    for (const char* body : { "", "[]", "null", R"({"ok":true})" }) {
        answerCaptcha(FakeHttpReply::json(200, body));
        EXPECT_NO_THROW(test::await(api().sendCaptcha(u"1"_s))) << body;
    }
    // The same status 200 fails once the body is not JSON, and the HTTP status is then replaced by
    // 0.
    answerCaptcha(FakeHttpReply::text(200, "ok"));
    const auto error = captchaFailure();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), 0);
    EXPECT_EQ(error->message(), kNetworkText);
}

TEST_F(AuthApiTest, FailureTextsByStatusEndpointAndServerMessage)
{
    // One answer is served on both endpoints. The two texts are listed separately because a plain
    // 401 reads differently for a captcha request and for a login.
    struct Case {
        int status;
        const char* body;
        const char* captchaText;
        const char* loginText;
    };
    // The server's error text is looked at before the status: a 401 saying 罗盘未开通 gets the text of
    // a 403, and the 500 shows its own message. An error that is empty, not a string or not inside
    // an object falls back to the text for the status. Statuses without a text of their own, such
    // as 418, put the number into a general one.
    const Case cases[] = {
        { 401, "", "该手机号无法登录", "验证码不正确或已过期" },
        { 400, "", "请求参数有误", "请求参数有误" },
        { 403, "", "Agent 能力未开通，请联系管理员", "Agent 能力未开通，请联系管理员" },
        { 403, R"({"error":"该账号罗盘能力未开通"})", "Agent 能力未开通，请联系管理员",
            "Agent 能力未开通，请联系管理员" },
        { 401, R"({"error":"罗盘未开通"})", "Agent 能力未开通，请联系管理员",
            "Agent 能力未开通，请联系管理员" },
        { 500, R"({"error":"数据库维护中"})", "数据库维护中", "数据库维护中" },
        { 401, R"({"error":""})", "该手机号无法登录", "验证码不正确或已过期" },
        { 401, R"({"error":5})", "该手机号无法登录", "验证码不正确或已过期" },
        { 401, R"(["error"])", "该手机号无法登录", "验证码不正确或已过期" },
        { 429, "", "操作太频繁，请稍后再试", "操作太频繁，请稍后再试" },
        { 502, "", "服务暂不可用，请稍后再试", "服务暂不可用，请稍后再试" },
        { 503, "", "服务暂不可用，请稍后再试", "服务暂不可用，请稍后再试" },
        { 504, "", "服务暂不可用，请稍后再试", "服务暂不可用，请稍后再试" },
        { 418, "", "登录失败（418）", "登录失败（418）" },
        { 302, "", "登录失败（302）", "登录失败（302）" },
    };
    for (const auto& c : cases) {
        answerCaptcha(FakeHttpReply::json(c.status, c.body));
        answerLogin(FakeHttpReply::json(c.status, c.body));
        const auto captcha = captchaFailure();
        const auto login = loginFailure();
        // Stops before the dereferences below if either call did not fail.
        ASSERT_TRUE(captcha && login) << c.status;
        EXPECT_EQ(captcha->statusCode(), c.status);
        EXPECT_EQ(captcha->message(), QString::fromUtf8(c.captchaText)) << c.status << c.body;
        EXPECT_EQ(login->statusCode(), c.status);
        EXPECT_EQ(login->message(), QString::fromUtf8(c.loginText)) << c.status << c.body;
    }
    EXPECT_EQ(AuthException(418, u"登录失败（418）"_s).toString(),
        u"AuthException(418): 登录失败（418）"_s);
}

TEST_F(AuthApiTest, UnreadableAnswersAreNetworkFailures)
{
    // In order: an invalid UTF-8 byte, a UTF-8 sequence cut short, malformed JSON, a broken
    // transfer, and a body one byte over the limit. The second is sent with 401 but must still be
    // reported as 0, since an unreadable body outranks the status.
    const FakeHttpReply replies[] = {
        FakeHttpReply::json(200, "{\"app_session\":\"\xff\"}"),
        FakeHttpReply::json(401, "{\"error\":\"\xc3\"}"),
        FakeHttpReply::json(200, "{not json"),
        FakeHttpReply::broken(R"({"app_session":"s"})"),
        FakeHttpReply::json(200, QByteArray(AuthApi::kMaxAnswerBytes + 1, ' ')),
    };
    for (const auto& reply : replies) {
        answerLogin(reply);
        const auto error = loginFailure();
        ASSERT_TRUE(error);
        // Only the first 40 bytes are printed, which keeps the oversized body out of the test log.
        EXPECT_EQ(error->statusCode(), 0) << reply.body.left(40).toStdString();
        EXPECT_EQ(error->message(), kNetworkText);
    }
    // Needs a client of its own, because the fixture's client points at the running server.
    AuthApi refused(test::refusedUrl(u""_s).toString(), kReviewMobile, http);
    const auto error = test::failureOf<AuthException>(refused.sendCaptcha(u"1"_s));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), 0);
    EXPECT_EQ(error->message(), kNetworkText);
}

TEST_F(AuthApiTest, SlowServerEndsAfterThirtySecondsAsNetworkFailure)
{
    test::FakeClock clock;
    answerLogin(FakeHttpReply::json(200, "{}").held());
    auto task = api().login(u"13800000000"_s, u"1234"_s);
    // The clock may move only once the server holds the request, otherwise the limit could pass
    // before anything was sent.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));

    // 29999 ms leaves the task pending and one more makes 30000, which pins the limit to the
    // millisecond.
    clock.advance(29999);
    EXPECT_FALSE(task.isReady());
    clock.advance(1);
    const auto error = test::failureOf<AuthException>(std::move(task));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), 0);
    EXPECT_EQ(error->message(), kNetworkText);
    // Qt objects released with deleteLater go away only when events are processed, so drain first
    // and then check that the timed-out reply is no longer a child of the manager.
    test::drainEvents();
    EXPECT_TRUE(manager.findChildren<QNetworkReply*>().isEmpty());
}

TEST_F(AuthApiTest, CurrentShapeLoginKeepsHubCredentialsOfCompassIdentitiesOnly)
{
    // Ends right after the "me" key, so each answer appends an identity, optional credentials and
    // the closing brace.
    const QByteArray prefix
        = R"({"app_session":" s-1 ","identity_api_url":"https://id.example.com/gw/api.do","me":)";
    answerLogin(FakeHttpReply::json(200,
        prefix + test::kTeamMeJson
            + R"(,"client_id":"c-1","user_id":"u-42","token":"t-1","asr_token":null})"));
    const LoginResult team = test::await(api().login(u"1"_s, u"2"_s));
    // The session was sent as " s-1 " and comes back trimmed.
    EXPECT_EQ(team.appSession, u"s-1"_s);
    EXPECT_EQ(team.identityApiUrl, u"https://id.example.com/gw/api.do"_s);
    ASSERT_TRUE(team.hubConfig);
    // The answer holds no hub address; it is derived from the address of the API. Likewise a null
    // asr_token becomes an empty string instead of an error.
    EXPECT_EQ(team.hubConfig->hubUrl, u"ws://"_s + hubBase() + u"/ws"_s);
    EXPECT_EQ(team.hubConfig->clientId, u"c-1"_s);
    EXPECT_EQ(team.hubConfig->userId, u"u-42"_s);
    EXPECT_EQ(team.hubConfig->token, u"t-1"_s);
    EXPECT_EQ(team.hubConfig->asrToken, u""_s);
    EXPECT_EQ(team.hubConfig->asrBaseUrl, u"http://"_s + hubBase());

    answerLogin(FakeHttpReply::json(200,
        prefix + test::kStaffMeJson + R"(,"client_id":"c-1","user_id":"u-42","token":"t-1"})"));
    // The same credentials beside a staff identity are dropped, and below a team identity without
    // credentials yields no hub configuration either.
    EXPECT_FALSE(test::await(api().login(u"1"_s, u"2"_s)).hubConfig);

    answerLogin(FakeHttpReply::json(200, prefix + test::kTeamMeJson + "}"));
    EXPECT_FALSE(test::await(api().login(u"1"_s, u"2"_s)).hubConfig);
}

TEST_F(AuthApiTest, TeamShapeLoginReadsHubCredentials)
{
    // This shape has no app_session or identity. The result is not V2, and its principal's sub is
    // taken from user_id.
    answerLogin(FakeHttpReply::json(
        200, R"({"client_id":"c-9","user_id":"u-9","token":"t-9","asr_token":"a-9"})"));
    const LoginResult team = test::await(api().login(u"1"_s, u"2"_s));
    EXPECT_FALSE(team.isV2());
    EXPECT_EQ(team.me.principal.sub, u"u-9"_s);
    ASSERT_TRUE(team.hubConfig);
    EXPECT_EQ(team.hubConfig->asrToken, u"a-9"_s);
    EXPECT_EQ(team.hubConfig->hubUrl, u"ws://"_s + hubBase() + u"/ws"_s);
}

TEST_F(AuthApiTest, LoginAnswersOfNeitherShapeAreContractFailures)
{
    const QByteArray team = test::kTeamMeJson;
    // The cases run from bodies that are no object, through a missing, empty or wrongly typed
    // credential, to current-shape answers with a missing or malformed part. One has an identity
    // address that does not end in api.do, another an asr_token without the other three
    // credentials.
    const QByteArray cases[] = {
        "",
        "[]",
        R"({"client_id":"c","token":"t"})",
        R"({"client_id":"c","user_id":"","token":"t"})",
        R"({"client_id":"c","user_id":"u","token":7})",
        R"({"client_id":"c","user_id":"u","token":"t","asr_token":5})",
        R"({"app_session":"s"})",
        R"({"app_session":"s","identity_api_url":"https://id.example.com/api.do","me":[]})",
        R"({"app_session":"s","identity_api_url":"https://id.example.com/x","me":)" + team + "}",
        R"({"app_session":"s","identity_api_url":"https://id.example.com/api.do","me":)" + team
            + R"(,"asr_token":"a"})",
        R"({"app_session":"s","identity_api_url":"https://id.example.com/api.do","me":{"principal":{}}})",
    };
    for (const auto& body : cases) {
        answerLogin(FakeHttpReply::json(200, body));
        const auto error = loginFailure();
        ASSERT_TRUE(error) << body.toStdString();
        // The server answered 200; the client sets 502 itself to tell a wrong shape from a network
        // failure.
        EXPECT_EQ(error->statusCode(), 502) << body.toStdString();
        EXPECT_EQ(error->message(), kContractText);
    }
}

TEST(AuthApiHubAddressTest, HubAddressFollowsTheBaseSchemeAndPort)
{
    // https maps to wss and http to ws, and /ws is appended. An explicit port stays even when it
    // is the default 443, the host is lowercased, and an IPv6 address keeps its brackets.
    const std::pair<QString, QString> cases[] = {
        { u"https://hub.example:8443"_s, u"wss://hub.example:8443/ws"_s },
        { u"http://hub.example"_s, u"ws://hub.example/ws"_s },
        { u"https://HUB.example:443"_s, u"wss://hub.example:443/ws"_s },
        { u"http://[::1]:9000"_s, u"ws://[::1]:9000/ws"_s },
    };
    for (const auto& [base, hub] : cases)
        EXPECT_EQ(AuthApi::hubUrlFor(base), hub) << base.toStdString();
    EXPECT_EQ(AuthApi::fromBuildSettings()->baseUrl(), u"https://hub.orbel.example"_s);
}

} // namespace
} // namespace pelican
