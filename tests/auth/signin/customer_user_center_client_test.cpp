/*
 * Tests the user center client, whose operations all post a form to the same api.do path and
 * differ by the action inside it. Arguments are checked before a request is made, answers are
 * decoded strictly and compared with the session that asked, and failures become a
 * CustomerApiException. The last test turns those into the texts shown at sign-in. Since there is
 * one route, an answer stays in force for the following operations until it is replaced.
 */
#include "auth/signin/business_auth_exception.h"
#include "auth/signin/customer_api_exception.h"
#include "auth/signin/customer_user_center_client.h"
#include "support/event_loop.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include "auth/auth_test_helpers.h"
#include "auth/confc_test_helpers.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;
using CentreKind = CustomerApiFailureKind;

// The user id and saasId match those of session(), and a login answer with another saasId is
// refused further down.
constexpr auto kSession = R"({"sessionId":"uc-1","guid":42,"saasId":29,"mobile":"13800000000"})";

class CustomerUserCenterClientTest : public ::testing::Test {
protected:
    void answer(FakeHttpReply reply) { server.route("POST", u"/confc/api.do"_s, std::move(reply)); }
    // A template because the operations return tasks of different result types.
    template <typename T> std::optional<CustomerApiException> failure(Task<T> task)
    {
        return test::failureOf<CustomerApiException>(std::move(task));
    }
    // Gives tests a valid session without a login request, so the recorded requests and counts
    // stay their own.
    CustomerSession session() const { return CustomerSession::make(u"uc-1"_s, 42, 29); }

    FakeHttpServer server;
    // Initialized from the server's URL, so it must stay declared after the server.
    CustomerUserCenterClient client { server.url(u"/confc/"_s).toString() };
};

TEST_F(CustomerUserCenterClientTest, InputIsCheckedBeforeAnyRequest)
{
    // A leading space, ten digits instead of eleven, and a first digit of 2. The number is checked
    // as given and not trimmed.
    for (const QString& mobile : { u" 13800000000"_s, u"1380000000"_s, u"23800000000"_s })
        EXPECT_EQ(failure(client.sendCaptcha(mobile))->kind(), CentreKind::InvalidInput);
    EXPECT_EQ(failure(client.login(u"13800000000"_s, u" \t"_s))->kind(), CentreKind::InvalidInput);
    EXPECT_EQ(failure(client.selectTenant(session(), 0))->kind(), CentreKind::InvalidInput);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(CustomerUserCenterClientTest, OperationsPostTheirActionsAndDecodeStrictly)
{
    answer(FakeHttpReply::json(200, test::confcOk(kSession)));
    const auto signedIn = test::await(client.login(u"13800000000"_s, u" 12 "_s));
    EXPECT_EQ(signedIn.guid, 42);
    // The captcha keeps its spaces although a blank one is refused, and saasId is sent as a
    // string.
    EXPECT_EQ(server.lastRequest().body,
        test::confcForm("obn-confc-obnUserAuthc-userCaptchaLogin",
            R"({"saasId":"29","code":"13800000000","captcha":" 12 ","productCode":"pelican"})"));

    // An answer without data is enough for logout and sendCaptcha, but the same answer is a bad
    // response for accessibleTenants, which has something to decode.
    answer(FakeHttpReply::json(200, R"({"code":0})"));
    test::await(client.logout(signedIn));
    EXPECT_EQ(server.lastRequest().body,
        test::confcForm("obn-confc-obnAuthc-logout", R"({"sessionId":"uc-1"})"));
    test::await(client.sendCaptcha(u"13800000000"_s));
    EXPECT_EQ(failure(client.accessibleTenants(signedIn))->kind(), CentreKind::BadResponse);

    answer(FakeHttpReply::json(
        200, test::confcOk(R"({"sessionId":"uc-2","guid":42,"saasId":29,"tenantId":7})")));
    // Choosing a tenant returns a new session id. signedIn is unchanged, so the calls below still
    // send uc-1.
    EXPECT_EQ(test::await(client.selectTenant(signedIn, 7)).sessionId, u"uc-2"_s);
    EXPECT_EQ(server.lastRequest().body,
        test::confcForm(
            "obn-confc-obnAuthc-selectTenant", R"({"sessionId":"uc-1","tenantId":"7"})"));
    // The routed answer still names tenant 7, so asking for 8 must fail: a session for another
    // tenant is not accepted.
    EXPECT_EQ(failure(client.selectTenant(signedIn, 8))->kind(), CentreKind::BadResponse);
    answer(FakeHttpReply::json(
        200, test::confcOk(R"({"sessionId":"uc-2","guid":43,"saasId":29,"tenantId":7})")));
    // The tenant matches this time but the user is 43 instead of 42, which is refused as well.
    EXPECT_EQ(failure(client.selectTenant(signedIn, 7))->kind(), CentreKind::BadResponse);

    // The counts claim one row while the list is empty, and such a contradiction is not read as
    // "no shops".
    answer(FakeHttpReply::json(200, test::confcOk(R"({"rows":[],"count":1,"total":1})")));
    EXPECT_EQ(failure(client.currentUserShops(signedIn))->kind(), CentreKind::BadResponse);
    answer(FakeHttpReply::json(200, test::confcOk(R"({"sessionId":"s","guid":1,"saasId":15})")));
    EXPECT_EQ(failure(client.login(u"13800000000"_s, u"1"_s))->kind(), CentreKind::BadResponse);
}

TEST_F(CustomerUserCenterClientTest, FailuresMapByTheFirstMatchingRule)
{
    struct Case {
        int status;
        QByteArray body;
        CentreKind kind;
        // The HTTP status for the 429 and 500 cases, otherwise the code in the body, or nothing if
        // that is missing or unreadable.
        std::optional<int> code;
        std::optional<QString> msgId;
    };
    // The order of the rules shows where several could match. HTTP status comes first, and success
    // false fails even with code 0. A known msgId is matched in either case and beats the message,
    // so "session" in msg does not make the enterprise case Unauthorized. Among message texts, 无权
    // wins over session. A msgId that is not a string is ignored.
    const QList<Case> cases = {
        { 429, "{}", CentreKind::RateLimited, 429, std::nullopt },
        { 500, "{}", CentreKind::Unavailable, 500, std::nullopt },
        { 200, "[1]", CentreKind::BadResponse, std::nullopt, std::nullopt },
        { 200, R"({"code":0,"success":false,"msgId":"gateway_sessionid_illegal"})",
            CentreKind::Unauthorized, 0, u"gateway_sessionid_illegal"_s },
        { 200, R"({"code":5,"msgId":"GATEWAY_SESSIONID_ILLEGAL"})", CentreKind::Unauthorized, 5,
            u"GATEWAY_SESSIONID_ILLEGAL"_s },
        { 200, R"({"code":5,"msgId":"pelican_no_business_enterprise","msg":"session"})",
            CentreKind::UnsupportedBusinessProduct, 5, u"pelican_no_business_enterprise"_s },
        { 200, R"({"code":5,"msgId":"external_app_request_invalid"})", CentreKind::InvalidInput, 5,
            u"external_app_request_invalid"_s },
        { 200, R"({"msg":"无权访问 session"})", CentreKind::Forbidden, std::nullopt, std::nullopt },
        { 200, R"({"code":1,"msg":"请求频繁"})", CentreKind::RateLimited, 1, std::nullopt },
        { 200, R"({"code":1,"msg":"参数错误"})", CentreKind::InvalidInput, 1, std::nullopt },
        { 200, R"({"code":1,"msgId":7,"msg":"其他"})", CentreKind::Unavailable, 1, std::nullopt },
        { 200, QByteArray("{\"code\":0,\"data\":\"\xfe\"}"), CentreKind::Unavailable, std::nullopt,
            std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        answer(FakeHttpReply::json(c.status, c.body));
        const auto error = failure(client.accessibleTenants(session()));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->msgId(), c.msgId);
    }
    // Unlike the code in this example, the msgId is absent, and it is printed as null instead of
    // being left out.
    EXPECT_EQ(CustomerApiException(CentreKind::RateLimited, 429).toString(),
        u"CustomerApiException(kind: CustomerApiFailureKind.rateLimited, code: 429, msgId: null)"_s);
}

TEST_F(CustomerUserCenterClientTest, SignInFailuresHaveTheFixedTextOfTheirKind)
{
    // In the first case the msgId overrides the kind: a Forbidden failure is shown as Unavailable
    // with 503 and a text about the enterprises. The others depend on the kind alone, and their
    // status is fixed by it because these exceptions carry no code.
    const QList<std::tuple<CustomerApiException, BusinessAuthErrorKind, int, QString>> cases = {
        { CustomerApiException(CentreKind::Forbidden, 1, u"pelican_no_available_enterprise"_s),
            BusinessAuthErrorKind::Unavailable, 503,
            u"当前手机号关联的企业均暂不可用，请确认账套和员工授权后重试"_s },
        { CustomerApiException(CentreKind::InvalidInput), BusinessAuthErrorKind::InvalidInput, 400,
            u"请检查手机号和验证码"_s },
        { CustomerApiException(CentreKind::UnsupportedBusinessProduct),
            BusinessAuthErrorKind::Unauthorized, 403,
            u"该账号不是桦树日记或黑貂批发版账号，不能登录鹈鹕"_s },
        { CustomerApiException(CentreKind::BadResponse), BusinessAuthErrorKind::BadResponse, 502,
            u"登录服务返回数据异常，请稍后重试"_s },
        { CustomerApiException(CentreKind::Unavailable), BusinessAuthErrorKind::Unavailable, 503,
            u"登录失败，请检查网络后重试"_s },
    };
    for (const auto& [error, kind, status, text] : cases) {
        const auto shown = error.toSignInFailure();
        EXPECT_EQ(shown.kind(), kind);
        EXPECT_EQ(shown.statusCode(), status);
        EXPECT_EQ(shown.message(), text);
    }
}

} // namespace
} // namespace pelican
