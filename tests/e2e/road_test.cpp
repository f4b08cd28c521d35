// The main road end to end: the real client, from process start, driven with keys and clicks
// against the stand-in servers, and the faults a user meets on it.

#include "app_root.h"
#include "assembly/home_page.h"
#include "auth/signin/auth_api.h"
#include "home_page_view.h"
#include "road_harness.h"
#include "state/identity/identity_coordinator.h"
#include "support/fake_http_server.h"
#include "ui/busy_spinner.h"
#include "ui/kit/styled_button.h"
#include "ui/signin/login_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::Road;

const QString kNetworkFailure = u"网络异常，请检查网络后重试"_s;

void expectNoSecretInTheLogs(Road& road)
{
    const QStringList leaked = road.leakedSecrets();
    EXPECT_TRUE(leaked.isEmpty()) << leaked.join(u'\n').toStdString();
}

TEST(RoadTest, FromStartThroughSignInToTheSignedInHome)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.start());
    road.shot(u"01_sign_in"_s);

    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    ASSERT_NO_FATAL_FAILURE(road.requestCode());
    road.shot(u"02_code_sent"_s);

    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_NO_FATAL_FAILURE(road.waitForSignedIn());
    // Signed in, the shell follows once the assistant controller of the principal is bound.
    ASSERT_NO_FATAL_FAILURE(road.waitForShell());
    road.shot(u"03_signed_in"_s);

    // Next on the road: the room list of the shell.
    // Next: open a room from the list; its history shows.
    // Next: type "你好"; Shift+Enter breaks the line, Enter sends.
    // Next: the optimistic message settles when the server's echo arrives.
    // Next: a message from another person arrives live and the room's unread count moves.
    // Next: ask the assistant; the streamed answer shows its table and flowchart.
    // Next: sign out (`Road::signOut`), back at sign-in with nobody's state left.

    expectNoSecretInTheLogs(road);
}

TEST(RoadTest, TheNextStartSignsTheStoredSessionInAgainWithoutTheSignInScreen)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    ASSERT_NO_FATAL_FAILURE(road.requestCode());
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_NO_FATAL_FAILURE(road.waitForSignedIn());

    const auto identityCalls = [&] {
        int n = 0;
        for (const auto& request : road.server().http().requests())
            n += request.path == u"/vantor/api.do"_s && request.body.contains("obn-vantor-auth-me");
        return n;
    };
    const int callsBefore = identityCalls();
    ASSERT_NO_FATAL_FAILURE(road.restart());
    bool signInShown = road.view()->shownScreen() == HomeScreen::SignIn;
    QObject::connect(road.home(), &ChangeNotifier::changed, road.home(),
        [&] { signInShown = signInShown || road.home()->screen() == HomeScreen::SignIn; });
    ASSERT_NO_FATAL_FAILURE(road.waitForSignedIn());
    EXPECT_FALSE(signInShown);
    EXPECT_GT(identityCalls(), callsBefore) << "the stored session was checked before it was applied";
    road.shot(u"restart_signed_in"_s);
    expectNoSecretInTheLogs(road);
}

TEST(RoadTest, AStalledSignInEndsInTheNetworkTextAndTheNextTrySignsIn)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    ASSERT_NO_FATAL_FAILURE(road.requestCode());

    road.server().setStalled(true);
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_TRUE(test::runUntil([&] { return road.server().stalledAnswers() == 1; }));
    LoginPage* page = road.loginPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->model()->isLoggingIn());
    EXPECT_TRUE(page->loginSpinner()->isVisible());
    road.shot(u"stall_signing_in"_s);

    road.clock().advance(AuthApi::kTimeoutMs);
    ASSERT_TRUE(test::runUntil([&] { return !page->model()->isLoggingIn(); }));
    EXPECT_EQ(page->errorLabel()->text(), kNetworkFailure);
    EXPECT_TRUE(page->errorLabel()->isVisible());
    EXPECT_EQ(road.loginPage(), page) << "still the sign-in screen";
    road.shot(u"stall_timed_out"_s);

    // The stall ends; the answer held back comes too late to count, the next try signs in.
    road.server().setStalled(false);
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn(/*withEnter=*/true));
    ASSERT_NO_FATAL_FAILURE(road.waitForSignedIn());
    expectNoSecretInTheLogs(road);
}

TEST(RoadTest, ADroppedAnswerOfTheCodeRequestOrOfTheSignInShowsTheNetworkTextAndTheNextTryWorks)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    LoginPage* page = road.loginPage();
    ASSERT_NE(page, nullptr);

    road.server().dropNextAnswer(u"/auth/send-captcha"_s);
    QTest::keyClicks(page->accountField(), road.mobile());
    QTest::mouseClick(page->consentBox(), Qt::LeftButton, {}, page->consentBox()->rect().center());
    QTest::mouseClick(page->sendCaptchaButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return page->model()->errorText().has_value(); }));
    EXPECT_EQ(page->errorLabel()->text(), kNetworkFailure);
    EXPECT_EQ(page->model()->countdown(), 0) << "no code went out, so no countdown";
    EXPECT_EQ(page->sendCaptchaButton()->text(), u"发送验证码"_s);
    road.shot(u"drop_code_request"_s);

    QTest::mouseClick(page->sendCaptchaButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return page->model()->countdown() > 0; }));
    EXPECT_FALSE(page->errorLabel()->isVisible());

    // The sign-in's answer breaks off: nobody is signed in, the page says so and keeps the form.
    road.server().dropNextAnswer(u"/auth/login"_s);
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_TRUE(test::runUntil([&] { return page->model()->errorText().has_value(); }));
    EXPECT_EQ(page->errorLabel()->text(), kNetworkFailure);
    EXPECT_EQ(road.loginPage(), page);
    EXPECT_FALSE(road.home()->identity()->me());
    EXPECT_EQ(page->model()->secretText(), QString::fromLatin1(test::StandInServer::kSignInCode));

    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_NO_FATAL_FAILURE(road.waitForSignedIn());
    expectNoSecretInTheLogs(road);
}

} // namespace
} // namespace pelican
