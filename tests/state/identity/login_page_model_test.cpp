/*
 * Tests the sign-in page model through what a page would show: permitted actions, labels, error
 * text and the countdown. Some tests use the real CRM client against a local fake HTTP server, to
 * check the request bodies; others use a client whose calls stay open, to look at the model while
 * it is busy. The fixture counts successful logins and hook calls, and a fake clock drives the
 * countdown.
 */
#include "state/identity/login_page_model.h"

#include "auth/signin/auth_api.h"
#include "auth/signin/business_auth_exception.h"
#include "auth/signin/crm_business_auth_client.h"
#include "core/completer.h"
#include "core/http_client.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include "auth/identity/identity_fixtures.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::await;
using test::FakeHttpReply;

/// A sign-in client whose every call waits until the test settles it.
class PendingAuthClient final : public BusinessAuthClient {
public:
    Task<> sendCaptcha(QString mobile) override
    {
        // Noted before the wait, so a test can see the call while it is still open.
        mobiles.push_back(mobile);
        // The future is fetched once, before the wait, so a test can put a new completer in the
        // field without affecting a call already running.
        const auto future = captcha.future();
        co_await future;
    }
    Task<BusinessLoginOutcome> login(QString mobile, QString code) override
    {
        logins.push_back({ mobile, code });
        const auto future = outcome.future();
        co_return co_await future;
    }
    std::vector<QString> mobiles;
    std::vector<std::pair<QString, QString>> logins;
    // One completer serves all calls: once it is completed, later sends finish without waiting
    // until the test puts a new one here.
    Completer<> captcha;
    Completer<BusinessLoginOutcome> outcome;
};

BusinessLoginOutcome crmOutcome()
{
    return BusinessLoginOutcome(CrmBusinessLoginOutcome(test::v2Login(test::kStaffMeJson)));
}

class LoginPageModelTest : public ::testing::Test {
protected:
    // Smallest set of inputs for a CRM login. The success callback counts in the fixture, so a
    // test can tell a finished login from one that was dropped.
    LoginPageInputs crmInputs(std::shared_ptr<BusinessAuthClient> client)
    {
        LoginPageInputs inputs { .authClient = std::move(client) };
        inputs.providerCode = BusinessProviderCode::Crm;
        inputs.onLoginSuccess = [this](BusinessLoginOutcome) -> Task<> {
            ++successes;
            co_return;
        };
        return inputs;
    }
    std::shared_ptr<BusinessAuthClient> realCrmClient()
    {
        QString base = server.url(u"/"_s).toString();
        // Removes the slash that url("/") leaves at the end, so the base carries no path of its
        // own.
        base.chop(1);
        return std::make_shared<CrmBusinessAuthClient>(
            std::make_shared<AuthApi>(base, u"19999999999"_s, std::make_shared<HttpClient>(&manager)));
    }
    // Only these three hooks are set; confirmTakeover is left to the test that needs it.
    LoginPageHooks countingHooks()
    {
        LoginPageHooks hooks;
        hooks.requestLegalConsent = [this] { ++consentRequests; };
        hooks.legalConsentGiven = [this] { ++consentGiven; };
        hooks.focusSecret = [this] { ++secretFocus; };
        return hooks;
    }

    test::FakeClock clock;
    test::FakeHttpServer server;
    // Handed to the HTTP client as a raw pointer, so it lives in the fixture, which outlasts the
    // models made in the test bodies.
    QNetworkAccessManager manager;
    int successes = 0;
    int consentRequests = 0;
    int consentGiven = 0;
    int secretFocus = 0;
};

TEST_F(LoginPageModelTest, SignsInOverTheCrmClientOnceTheDocumentsAreAccepted)
{
    server.route("POST", u"/auth/send-captcha"_s, FakeHttpReply::json(200, "{}"));
    server.route("POST", u"/auth/login"_s,
        FakeHttpReply::json(200,
            QByteArray(R"({"app_session":"s-1","identity_api_url":"https://id.example.com/api.do","me":)")
                + test::kStaffMeJson + "}"));
    LoginPageModel model(crmInputs(realCrmClient()), countingHooks());
    model.setAccountText(u"138 0013 800"_s);
    model.setSecretText(u" 1234 "_s);
    EXPECT_FALSE(model.canAttemptSendCaptcha()); // ten digits
    EXPECT_FALSE(model.canAttemptLogin());
    model.setAccountText(u"138 0013 8000"_s);
    // The form is now complete, but canLogin stays false because the legal documents are not
    // accepted yet.
    EXPECT_TRUE(model.canAttemptLogin());
    EXPECT_FALSE(model.canLogin());

    // Without consent the tap calls the hook that asks for it and sends no request.
    await(model.loginTap());
    EXPECT_EQ(consentRequests, 1);
    EXPECT_EQ(server.requestCount(), 0);
    model.setLegalAccepted(true);
    EXPECT_EQ(consentGiven, 1);

    // A successful send moves the focus to the code field and starts the 60 second countdown,
    // which blocks another send.
    await(model.sendCaptchaTap());
    EXPECT_EQ(secretFocus, 1);
    // The blanks of "138 0013 8000" are for display only; the request carries the eleven digits.
    EXPECT_EQ(server.lastRequest().body, R"({"contract_version":2,"mobile":"13800138000"})");
    EXPECT_EQ(model.sendCaptchaLabel(), u"60s后重试"_s);
    EXPECT_FALSE(model.canAttemptSendCaptcha());

    await(model.loginTap());
    // The code typed as " 1234 " is sent without its outer blanks.
    EXPECT_EQ(server.lastRequest().body, R"({"contract_version":2,"mobile":"13800138000","captcha":"1234"})");
    EXPECT_EQ(successes, 1);
    EXPECT_FALSE(model.isLoggingIn());
    EXPECT_FALSE(model.errorText());
}

TEST_F(LoginPageModelTest, ServerFailuresShowTheirTextAndOtherFailuresTheNetworkText)
{
    server.route("POST", u"/auth/send-captcha"_s, FakeHttpReply::json(429, R"({"message":"操作太频繁"})"));
    // Made without hooks, which are optional.
    LoginPageModel model(crmInputs(realCrmClient()));
    model.setLegalAccepted(true);
    model.setAccountText(u"13800138000"_s);
    await(model.sendCaptchaTap());
    ASSERT_TRUE(model.errorText());
    EXPECT_FALSE(model.errorText()->isEmpty());
    EXPECT_FALSE(model.isSendingCaptcha());
    // A refused send starts no countdown, so the user is not made to wait for a code that was
    // never sent.
    EXPECT_EQ(model.countdown(), 0);

    auto pending = std::make_shared<PendingAuthClient>();
    LoginPageModel other(crmInputs(pending));
    other.setLegalAccepted(true);
    other.setAccountText(u"13800138000"_s);
    other.setSecretText(u"1"_s);
    // The task stays open in the pending client, so the lines up to the failure see the model in
    // its busy state.
    auto running = other.loginTap();
    EXPECT_TRUE(other.isLoggingIn());
    EXPECT_FALSE(other.canAttemptSendCaptcha()); // single flight across both operations
    other.setLegalAccepted(false); // inert while busy
    EXPECT_TRUE(other.legalAccepted());
    // Not a BusinessAuthException, so it has no text meant for the user and the model shows its
    // general network message.
    pending->outcome.fail(std::make_exception_ptr(std::runtime_error("boom")));
    await(std::move(running));
    EXPECT_EQ(other.errorText(), u"网络异常，请检查网络后重试"_s);
}

TEST_F(LoginPageModelTest, CountdownTicksOnTheClockAndATabChangeResetsTheForm)
{
    auto client = std::make_shared<PendingAuthClient>();
    auto inputs = crmInputs(client);
    inputs.businessTab = LoginBusinessTab::Crm;
    // With two tabs on offer, the model shows the selector.
    inputs.businessTabs = { LoginBusinessTab::Garment, LoginBusinessTab::Crm };
    std::vector<LoginBusinessTab> asked;
    inputs.onBusinessTabChanged = [&asked](LoginBusinessTab tab) { asked.push_back(tab); };
    LoginPageModel model(inputs);
    EXPECT_TRUE(model.showProviderSelector());
    model.setLegalAccepted(true);
    model.setAccountText(u"13800138000"_s);
    auto sending = model.sendCaptchaTap();
    // The client has not answered yet, so the label shows sending rather than a countdown.
    EXPECT_EQ(model.sendCaptchaLabel(), u"发送中…"_s);
    client->captcha.complete();
    await(std::move(sending));
    EXPECT_EQ(model.countdown(), 60);
    // One second takes 60 to 59, and the next 59 seconds reach 0, where the timer has to stop as
    // well.
    clock.advance(1000);
    EXPECT_EQ(model.sendCaptchaLabel(), u"59s后重试"_s);
    clock.advance(59000);
    EXPECT_EQ(model.countdown(), 0);
    EXPECT_EQ(model.sendCaptchaLabel(), u"发送验证码"_s);
    EXPECT_EQ(clock.pendingTimers(), 0);

    // A fresh completer, completed in advance, lets the second send finish at once.
    client->captcha = {};
    client->captcha.complete();
    await(model.sendCaptchaTap());
    // The second countdown is at 55 here, so the tab change meets a running timer that it has to
    // stop.
    clock.advance(5000);
    model.selectBusinessTab(LoginBusinessTab::Crm); // the current tab: nothing
    // A choice is passed to the host's callback. The test then plays the host and hands back
    // inputs with the new tab, after which the form is checked.
    model.selectBusinessTab(LoginBusinessTab::Garment);
    EXPECT_EQ(asked, std::vector { LoginBusinessTab::Garment });
    inputs.businessTab = LoginBusinessTab::Garment;
    model.setInputs(inputs);
    EXPECT_EQ(model.countdown(), 0);
    EXPECT_TRUE(model.accountText().isEmpty());
    // Consent outlives the tab change, although the account text and the countdown are cleared.
    EXPECT_TRUE(model.legalAccepted());
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(model.subtitle(), u"用用户中心手机号 + 短信验证码登录"_s);

    // The garment tab without the host's callbacks.
    model.setAccountText(u"13800138000"_s);
    model.setSecretText(u"1234"_s);
    await(model.loginTap());
    EXPECT_EQ(model.errorText(), u"业务方接口未配置"_s);
}

TEST_F(LoginPageModelTest, BirchConflictAsksBeforeTakingTheSessionOver)
{
    struct Attempt {
        QString account;
        QString password;
        bool force;
    };
    // The model's callbacks refer to these locals, so they are declared before the model and
    // outlive it.
    std::vector<Attempt> attempts;
    auto inputs = crmInputs(std::make_shared<PendingAuthClient>());
    inputs.providerCode = BusinessProviderCode::Birch;
    inputs.passwordLogin = [&attempts](QString account, QString password, bool force) -> Task<BusinessLoginOutcome> {
        attempts.push_back({ account, password, force });
        // Each try without force is refused with a conflict; only a forced one returns an outcome.
        if (!force)
            throw BusinessAuthException(BusinessAuthErrorKind::Unauthorized, u"账号已在别处登录"_s, 409, true);
        co_return crmOutcome();
    };
    std::vector<QString> asked;
    // Read by the hook when it is called, so changing it later changes the reply to the next
    // question.
    bool answer = false;
    LoginPageHooks hooks;
    hooks.confirmTakeover = [&](QString message) -> Task<bool> {
        asked.push_back(message);
        co_return answer;
    };
    LoginPageModel model(inputs, hooks);
    EXPECT_TRUE(model.usesPassword());
    EXPECT_FALSE(model.canAttemptSendCaptcha());
    EXPECT_EQ(model.subtitle(), u"用桦树测试环境账号 + 密码登录"_s);
    model.setLegalAccepted(true);
    model.setAccountText(u" birch-1 "_s);
    model.setSecretText(u" pw "_s);

    // One unforced try, one question, answered no: the message of the refusal stays as the error
    // and no forced try follows.
    await(model.loginTap());
    EXPECT_EQ(asked, std::vector { u"账号已在别处登录"_s });
    EXPECT_EQ(model.errorText(), u"账号已在别处登录"_s);
    EXPECT_FALSE(model.isLoggingIn());
    EXPECT_EQ(successes, 0);

    answer = true;
    // This tap makes two tries, unforced and then forced after the yes. With the one from the
    // first tap that makes three, and the forced one has index 2.
    await(model.loginTap());
    ASSERT_EQ(attempts.size(), 3u);
    // The account loses its outer blanks, while the password keeps them, since blanks can be part
    // of it.
    EXPECT_EQ(attempts[2].account, u"birch-1"_s);
    EXPECT_EQ(attempts[2].password, u" pw "_s); // sent as typed
    EXPECT_TRUE(attempts[2].force);
    EXPECT_EQ(successes, 1);
    EXPECT_FALSE(model.errorText());
}

TEST_F(LoginPageModelTest, AnswersAfterDisposeChangeNothing)
{
    auto client = std::make_shared<PendingAuthClient>();
    // Held by pointer so that the test can destroy the model in the middle of a login.
    auto model = std::make_unique<LoginPageModel>(crmInputs(client));
    model->setLegalAccepted(true);
    model->setAccountText(u"13800138000"_s);
    model->setSecretText(u"1234"_s);
    auto running = model->loginTap();
    // The login is still waiting in the client at this point. It resumes after the model is gone,
    // and its success must not reach the host's callback.
    model.reset();
    client->outcome.complete(crmOutcome());
    await(std::move(running));
    EXPECT_EQ(successes, 0);
}

} // namespace
} // namespace pelican
