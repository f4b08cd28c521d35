/*
 * Exercises sign-in by the serial of a work phone over HTTP against a fake server. Without a
 * serial, login answers with nothing and sends no request. With one, the serial is posted to the
 * gateway as a form, and the answer must carry an app session and a staff identity. Bad answers, a
 * gateway that is not allowed and a timeout are all reported with one exception kind or text, so
 * the user sees the same message whatever went wrong.
 */
#include "auth/signin/business_auth_exception.h"
#include "auth/signin/internal_work_phone_login.h"
#include "auth/signin/phone_serial_source.h"
#include "core/http_client.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include "auth/auth_test_helpers.h"
#include "auth/identity/identity_fixtures.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;

// A well-formed identity whose principal is not a staff member; it serves as a login answer that
// is wrong in this one respect.
constexpr auto kReviewMe
    = R"({"principal":{"sub":"review:7","principal_type":"app_review","staff_id":9},)"
      R"("roles":["app_review"],"capabilities":{"im":true,"compass":false}})";

/// A work phone whose serial is known; counts detections.
class FixedSerialSource final : public PhoneSerialSource {
public:
    explicit FixedSerialSource(std::optional<QString> serial)
        : m_serial(std::move(serial))
    {
    }
    // Hands out a copy and keeps the serial, so a repeated detection would give the same answer
    // and show up only in the count.
    Task<std::optional<QString>> detect() override
    {
        ++detections;
        co_return m_serial;
    }
    int detections = 0;

private:
    std::optional<QString> m_serial;
};

class InternalWorkPhoneLoginTest : public ::testing::Test {
protected:
    // An empty list stands for the default, which includes the fake server's own address. A test
    // that wants the gateway refused passes a list without it. The current serials pointer is
    // handed over here, so a test that replaces the source has to do so first.
    InternalWorkPhoneLogin makeLogin(QStringList allowed = {})
    {
        if (allowed.isEmpty())
            allowed = { u"https://crm.example/vantor/api.do"_s, gateway() };
        return InternalWorkPhoneLogin(gateway(), allowed, serials);
    }
    QString gateway() const { return server.url(u"/vantor/api.do"_s).toString(); }
    void answer(FakeHttpReply reply)
    {
        server.route("POST", u"/vantor/api.do"_s, std::move(reply));
    }

    FakeHttpServer server;
    std::shared_ptr<FixedSerialSource> serials = std::make_shared<FixedSerialSource>(u"SN-1"_s);
};

TEST_F(InternalWorkPhoneLoginTest, DesktopHasNoSerialAndSendsNothing)
{
    auto desktop = InternalWorkPhoneLogin::forDesktop();
    EXPECT_FALSE(test::await(desktop->login()));
    EXPECT_FALSE(test::await(desktop->phoneSn()));

    serials = std::make_shared<FixedSerialSource>(std::nullopt);
    auto login = makeLogin();
    EXPECT_FALSE(test::await(login.login()));
    EXPECT_FALSE(test::await(login.phoneSn()));
    // Both login and phoneSn need the serial, and together they cause one detection: the absence
    // of a serial is remembered as well.
    EXPECT_EQ(serials->detections, 1) << "detected once";
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(InternalWorkPhoneLoginTest, PostsTheSerialAndSignsTheStaffMemberIn)
{
    // The staff identity is spliced in as the value of me; the two closing braces end data and the
    // outer object.
    answer(FakeHttpReply::json(200,
        QByteArray(R"({"code":0,"data":{"app_session":"s-9","me":)") + test::kStaffMeJson + "}}"));
    auto login = makeLogin();
    const auto result = test::await(login.login());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->appSession, u"s-9"_s);
    // The answer names no address, so the identity address is the gateway that was called.
    EXPECT_EQ(result->identityApiUrl, gateway());
    EXPECT_EQ(result->me.principal.sub, u"staff:42"_s);

    const auto request = server.lastRequest();
    // The body is compared as a whole, which fixes the order of the two fields and the form
    // encoding of the JSON.
    EXPECT_EQ(request.body,
        "apiKey=obn-vantor-auth-workPhoneLogin&jsonParam="
            + formEncode(u"{\"phone_sn\":\"SN-1\"}"_s));
    EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded; charset=utf-8");
}

TEST_F(InternalWorkPhoneLoginTest, EveryFailureHasTheOneText)
{
    const QByteArray staff = test::kStaffMeJson;
    // The first two bodies are complete, so the HTTP status alone makes them fail: even 201 is
    // refused. The others have a nonzero code, no session, a blank session, a principal that is
    // not staff, text that is not JSON and a byte that is not valid UTF-8.
    const FakeHttpReply replies[] = {
        FakeHttpReply::json(500, R"({"code":0,"data":{"app_session":"s","me":)" + staff + "}}"),
        FakeHttpReply::json(201, R"({"code":0,"data":{"app_session":"s","me":)" + staff + "}}"),
        FakeHttpReply::json(200, R"({"code":1,"data":{"app_session":"s","me":)" + staff + "}}"),
        FakeHttpReply::json(200, R"({"code":0,"data":{"me":)" + staff + "}}"),
        FakeHttpReply::json(200, R"({"code":0,"data":{"app_session":" ","me":)" + staff + "}}"),
        FakeHttpReply::json(
            200, QByteArray(R"({"code":0,"data":{"app_session":"s","me":)") + kReviewMe + "}}"),
        FakeHttpReply::json(200, "not json"),
        FakeHttpReply::json(200, "{\"code\":0,\"data\":{\"app_session\":\"\xff\"}}"),
    };
    // One instance serves all the replies, so a failed attempt must not keep the next from
    // reaching the server.
    auto login = makeLogin();
    for (const auto& reply : replies) {
        answer(reply);
        const auto error = test::failureOf<BusinessAuthException>(login.login());
        ASSERT_TRUE(error) << reply.body.toStdString();
        EXPECT_EQ(error->kind(), BusinessAuthErrorKind::Unavailable);
        EXPECT_EQ(error->message(), InternalWorkPhoneLogin::failureText());
        // The HTTP status is not passed on, not even for the 500.
        EXPECT_FALSE(error->statusCode());
        EXPECT_FALSE(error->sessionConflict());
    }
}

TEST_F(InternalWorkPhoneLoginTest, GatewayOutsideTheAllowedOnesFailsWithoutARequest)
{
    auto login = makeLogin({ u"https://crm.example/vantor/api.do"_s });
    const auto error = test::failureOf<BusinessAuthException>(login.login());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), InternalWorkPhoneLogin::failureText());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(InternalWorkPhoneLoginTest, SlowGatewayFailsAfterFifteenSeconds)
{
    test::FakeClock clock;
    answer(FakeHttpReply::json(200, "{}").held());
    auto login = makeLogin();
    auto task = login.login();
    // The fake clock stands still while the request travels, so the whole limit is still ahead
    // when it is first advanced.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // 14999 ms and one more make exactly 15000, which pins the limit from both sides.
    clock.advance(14999);
    EXPECT_FALSE(task.isReady());
    clock.advance(1);
    const auto error = test::failureOf<BusinessAuthException>(std::move(task));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), BusinessAuthErrorKind::Unavailable);
    EXPECT_EQ(error->toString(),
        u"BusinessAuthException(kind: BusinessAuthErrorKind.unavailable): "_s
            + InternalWorkPhoneLogin::failureText());
}

} // namespace
} // namespace pelican
