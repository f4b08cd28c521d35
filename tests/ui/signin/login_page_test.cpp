/*
 * Runs the login page as a user would, with typed keys, clicks, focus changes and resizes, and
 * checks the visible widgets, the page's model and the calls that reach an auth client. The
 * fixture builds each page inside an off-screen window and supplies a fake clock, a fake browser
 * launcher and callbacks that record tab changes and logins. One fake client answers at once, the
 * other keeps its calls pending so that busy states, failures and late answers can be observed.
 * Settling such a call resumes page coroutines, so the tests pump the event loop before checking
 * the outcome.
 */
#include "ui/kit/controls/busy_spinner.h"
#include "ui/signin/login_page.h"

#include "auth/signin/business_auth_exception.h"
#include "core/completer.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/style/target_platform.h"
#include "ui/kit/style/theme.h"

#include "support/event_loop.h"
#include "support/fake_clock.h"

#include "auth/identity/identity_fixtures.h"

#include <QCheckBox>
#include <QDir>
#include <QInputMethodEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

// Answers every call with success and keeps the arguments in call order, so a test can check both
// what was sent and that nothing was sent.
class CountingAuthClient final : public BusinessAuthClient {
public:
    Task<> sendCaptcha(QString mobile) override
    {
        mobiles.push_back(mobile);
        co_return;
    }
    Task<BusinessLoginOutcome> login(QString mobile, QString code) override
    {
        logins.push_back({ mobile, code });
        co_return BusinessLoginOutcome(CrmBusinessLoginOutcome(test::v2Login(test::kStaffMeJson)));
    }
    std::vector<QString> mobiles;
    std::vector<std::pair<QString, QString>> logins;
};

// Holds every call until the test settles it: success, or the given failure.
class HeldAuthClient final : public BusinessAuthClient {
public:
    // The counter goes up before the wait, so a test can tell that a call has arrived while its
    // answer is still outstanding.
    Task<> sendCaptcha(QString) override
    {
        ++sends;
        co_await gate.future();
    }
    Task<BusinessLoginOutcome> login(QString, QString) override
    {
        ++logins;
        co_await gate.future();
        // Reached only when the gate is completed. A gate that fails throws out of the co_await
        // above, and the page sees that exception as the login's result.
        co_return BusinessLoginOutcome(CrmBusinessLoginOutcome(test::v2Login(test::kStaffMeJson)));
    }
    // One gate serves both calls, so a single complete() or fail() settles whichever request the
    // page has made. Each test round needs a new client for a new gate.
    Completer<> gate;
    int sends = 0;
    int logins = 0;
};

// Shared set-up for the page tests. The callbacks and the launcher capture the fixture and write
// to its members, so each test reads its results from there. A test's window is a local of the
// test body and is therefore destroyed before these members.
class LoginPageTest : public ::testing::Test {
protected:
    // Builds the default inputs: captcha login with two business tabs and Crm chosen. Tests change
    // the returned copy and pass it to setInputs() to play a host whose state has changed.
    LoginPageInputs inputs()
    {
        LoginPageInputs in { .authClient = client };
        in.providerCode = BusinessProviderCode::Crm;
        in.businessTab = LoginBusinessTab::Crm;
        in.businessTabs = { LoginBusinessTab::Garment, LoginBusinessTab::Crm };
        in.onBusinessTabChanged = [this](LoginBusinessTab tab) { tabs.push_back(tab); };
        in.onLoginSuccess = [this](BusinessLoginOutcome) -> Task<> {
            ++successes;
            co_return;
        };
        return in;
    }
    // The caller must keep the returned window: it owns the page, and `page` is only a plain
    // pointer into it that dangles once the window is gone.
    std::unique_ptr<QWidget> window(int width, TargetPlatform platform = TargetPlatform::Windows)
    {
        auto root = std::make_unique<QWidget>();
        // The platform scope is a child of the root and is in place before the page is built, so
        // the page is created under the platform being tested.
        new TargetPlatformScope(platform, root.get());
        root->resize(width, 680);
        page = new LoginPage(inputs(), launcher(), root.get());
        // No layout manages the page here, so its size is set by hand. Tests that resize later
        // must resize the page itself, not the root.
        page->resize(width, 680);
        // Lets show() make the widgets count as visible, which the isVisible() checks need,
        // without putting a window on the screen.
        root->setAttribute(Qt::WA_DontShowOnScreen);
        root->show();
        test::drainEvents();
        return root;
    }
    ExternalUrlLauncher launcher()
    {
        // The flags are read when a link is opened, not when the page is built, so a test can
        // change the browser's behaviour on a live page.
        return [this](QUrl url) -> Task<bool> {
            // Recorded before the throw, so failed attempts also appear in `opened`.
            opened.push_back(url);
            if (launchThrows)
                throw std::runtime_error("no browser");
            co_return launchAnswer;
        };
    }
    // A page over a client that holds its calls, a valid number and code typed, consent given.
    std::shared_ptr<HeldAuthClient> heldPage(std::unique_ptr<QWidget>& root,
        std::function<Task<>(BusinessLoginOutcome)> onSuccess = {})
    {
        // The window comes back through `root` because the return value is the client, which the
        // test needs for settling the gate. The page starts with the counting client and is
        // switched by setInputs() before anything is typed or clicked, so all requests go to the
        // held one.
        auto held = std::make_shared<HeldAuthClient>();
        root = window(1000);
        auto in = inputs();
        in.authClient = held;
        if (onSuccess)
            in.onLoginSuccess = std::move(onSuccess);
        page->setInputs(in);
        QTest::keyClicks(page->accountField(), u"13800138000"_s);
        QTest::keyClicks(page->secretField(), u"123456"_s);
        page->consentBox()->click();
        return held;
    }
    // Gives an empty string both when there is no snack bar host and when the host shows nothing.
    QString snackText() const
    {
        auto* host = SnackBarHost::of(page);
        const SnackBarSpec* current = host ? host->controller()->current() : nullptr;
        return current ? current->text : QString();
    }

    // Countdown tests move this clock by hand, so sixty seconds pass without waiting.
    test::FakeClock clock;
    std::shared_ptr<CountingAuthClient> client = std::make_shared<CountingAuthClient>();
    // Set by window() and owned by the window it returns. A test that destroys the window early
    // has to stop using it.
    LoginPage* page = nullptr;
    std::vector<LoginBusinessTab> tabs;
    std::vector<QUrl> opened;
    bool launchAnswer = true;
    bool launchThrows = false;
    int successes = 0;
};

TEST_F(LoginPageTest, LayoutFollowsWidthAndPlatform)
{
    struct Case {
        int width;
        TargetPlatform platform;
        bool desktop;
    };
    // The first two cases pin the breakpoint: 900 is already wide and 899 is not. The last two
    // show that width alone is not enough, since 1200 gives the desktop layout on macOS but the
    // narrow one on Linux.
    for (const Case& c : { Case { 900, TargetPlatform::Windows, true }, Case { 899, TargetPlatform::Windows, false },
             Case { 1200, TargetPlatform::MacOS, true }, Case { 1200, TargetPlatform::Linux, false } }) {
        auto root = window(c.width, c.platform);
        EXPECT_EQ(page->usesDesktopLayout(), c.desktop) << c.width;
        EXPECT_EQ(page->findChild<QWidget*>(u"login-desktop-layout"_s)->isVisible(), c.desktop);
        // The narrow layout is made only once it is needed: a wide start never pays for it.
        EXPECT_EQ(page->findChild<QWidget*>(u"login-mobile-layout"_s) != nullptr, !c.desktop) << c.width;
    }
}

TEST_F(LoginPageTest, TheFirstFrameShowsAScrollBarOnlyWhereTheContentIsTaller)
{
    // Made without a parent and then put in a window, as the home page does. What shows right
    // after show() is what the first frame draws (before anything queued runs), and it stays.
    for (const int height : { 800, 300 }) {
        QWidget root;
        new TargetPlatformScope(TargetPlatform::Windows, &root);
        root.resize(1280, height);
        auto* column = new QVBoxLayout(&root);
        column->setContentsMargins(0, 0, 0, 0);
        // Kept in a local, so the fixture's `page` is not set in this test. Adding it to the
        // column gives it to the root, which deletes it at the end of the round.
        auto* made = new LoginPage(inputs(), launcher());
        column->addWidget(made);
        auto* scroll = made->findChild<QScrollArea*>(u"login-desktop-content-surface"_s);
        ASSERT_NE(scroll, nullptr);
        root.setAttribute(Qt::WA_DontShowOnScreen);
        root.show();
        // 500 merely separates the two heights of this loop: 800 expects no bar and 300 expects
        // one. It is not a limit taken from the page.
        const bool taller = height < 500;
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), taller) << height;
        test::drainEvents();
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), taller) << height;
    }
}

TEST_F(LoginPageTest, NarrowingAWidePageMovesTheFormWithItsTextAndFocus)
{
    auto root = window(1000);
    ASSERT_TRUE(page->usesDesktopLayout());
    QTest::keyClicks(page->accountField(), u"138"_s);
    // A widget reports hasFocus() only inside the active window, so without this the focus checks
    // could not hold.
    QApplication::setActiveWindow(root.get());
    page->accountField()->setFocus();
    ASSERT_TRUE(page->accountField()->hasFocus());
    page->resize(600, 680);
    test::drainEvents();
    EXPECT_FALSE(page->usesDesktopLayout());
    ASSERT_TRUE(page->findChild<QWidget*>(u"login-mobile-layout"_s));
    // The same field object must now sit under the narrow layout. Moving it, rather than building
    // a second form, is what keeps the text and focus, and moving a widget to another parent can
    // easily lose the focus.
    EXPECT_TRUE(page->findChild<QWidget*>(u"login-mobile-layout"_s)->isAncestorOf(page->accountField()));
    EXPECT_EQ(page->accountField()->text(), u"138"_s);
    EXPECT_TRUE(page->accountField()->hasFocus());
    // Widening again must bring the form back, although both layouts exist by now.
    page->resize(1000, 680);
    test::drainEvents();
    EXPECT_TRUE(page->findChild<QWidget*>(u"login-desktop-layout"_s)->isAncestorOf(page->accountField()));
}

TEST_F(LoginPageTest, TypedAndPastedNumbersAreGroupedAndTheButtonsFollow)
{
    auto root = window(1000);
    QLineEdit* account = page->accountField();
    account->setFocus();
    // Ten digits are one short of a full number: they are grouped as 3, 4 and 3, and both buttons
    // stay disabled.
    QTest::keyClicks(account, u"1380013800"_s);
    EXPECT_EQ(account->text(), u"138 0013 800"_s);
    EXPECT_FALSE(page->sendCaptchaButton()->isEnabled());
    EXPECT_FALSE(page->loginButton()->isEnabled());
    QTest::keyClick(account, Qt::Key_0);
    EXPECT_EQ(account->text(), u"138 0013 8000"_s);
    // Eleven digits plus two blanks make 13 characters, so the caret is at the very end and typing
    // can go on.
    EXPECT_EQ(account->cursorPosition(), 13);
    EXPECT_TRUE(page->sendCaptchaButton()->isEnabled());

    account->clear();
    // Only digits survive and only the first eleven are kept: 861380013800099 becomes 86138001380,
    // shown as 861 3800 1380. The country code is not stripped. The model holds the bare digits
    // and only the field holds the blanks.
    account->insert(u"+86 138-0013-8000 99"_s); // a paste
    EXPECT_EQ(account->text(), u"861 3800 1380"_s);
    EXPECT_EQ(page->model()->account(), u"86138001380"_s);

    // A blank typed after three digits keeps the caret after the group's blank.
    account->clear();
    QTest::keyClicks(account, u"138 0"_s);
    EXPECT_EQ(account->text(), u"138 0"_s);
    // Three digits, the blank and the 0 make five characters. The typed blank merges with the
    // group's own blank, so it is not doubled.
    EXPECT_EQ(account->cursorPosition(), 5);

    // While an input method composes, nothing is reformatted.
    account->clear();
    // Preedit text is not yet part of text(), and rewriting the field at this stage would disturb
    // the composition. Grouping is due only after the commit event, which turns 1380 into 138 0.
    QInputMethodEvent preedit(u"1380"_s, {});
    QCoreApplication::sendEvent(account, &preedit);
    EXPECT_TRUE(static_cast<PhoneNumberLineEdit*>(account)->isComposing());
    QInputMethodEvent commit;
    commit.setCommitString(u"1380"_s);
    QCoreApplication::sendEvent(account, &commit);
    EXPECT_FALSE(static_cast<PhoneNumberLineEdit*>(account)->isComposing());
    EXPECT_EQ(account->text(), u"138 0"_s);
}

TEST_F(LoginPageTest, ConsentGateTabOrderAndEnter)
{
    auto root = window(1000);
    QTest::keyClicks(page->accountField(), u"13800138000"_s);
    QTest::keyClicks(page->secretField(), u"123456"_s);
    // Number and code are complete but consent is missing, so Enter must reach the same gate as
    // the button: no call is made and a snack bar asks for consent. Ticking the box then takes
    // that message away.
    QTest::keyClick(page->secretField(), Qt::Key_Return);
    test::drainEvents();
    EXPECT_TRUE(client->logins.empty());
    EXPECT_EQ(snackText(), u"请先勾选并同意《用户协议》和《隐私政策》"_s);
    page->consentBox()->click();
    test::drainEvents();
    EXPECT_TRUE(snackText().isEmpty());

    page->accountField()->setFocus();
    // The expected stops after the account field. Each Tab goes to the widget that has the focus
    // at that moment, so one wrong stop also shifts those after it.
    const std::vector<QString> order { u"login-secret-field-box"_s, u"login-send-captcha-surface"_s,
        u"login-legal-consent"_s };
    for (const QString& key : order) {
        QTest::keyClick(root->focusWidget(), Qt::Key_Tab);
        ASSERT_NE(root->focusWidget(), nullptr);
        EXPECT_EQ(root->focusWidget()->objectName(), key);
    }

    page->secretField()->setFocus();
    // Key_Enter is the keypad key, while the attempt above used Key_Return, so both are covered.
    QTest::keyClick(page->secretField(), Qt::Key_Enter);
    ASSERT_TRUE(test::runUntil([&] { return successes == 1; }));
    // The refused attempt left no entry, so index 0 is this login. The number arrives without the
    // blanks shown in the field.
    EXPECT_EQ(client->logins.at(0), std::pair(u"13800138000"_s, u"123456"_s));
}

TEST_F(LoginPageTest, CountdownOnTheClockAndTabReset)
{
    auto root = window(1000);
    QTest::keyClicks(page->accountField(), u"13800138000"_s);
    page->consentBox()->click();
    QTest::mouseClick(page->sendCaptchaButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return page->model()->countdown() == 60; }));
    EXPECT_EQ(page->sendCaptchaButton()->text(), u"60s后重试"_s);
    // After a successful send the focus moves to the code field, ready for typing.
    EXPECT_EQ(root->focusWidget(), page->secretField());
    // Three seconds on the fake clock take the label from 60 to 57.
    clock.advance(3000);
    EXPECT_EQ(page->sendCaptchaButton()->text(), u"57s后重试"_s);

    // The click is checked through the callback. The test then plays the host and hands the chosen
    // tab back through setInputs(), which clears the number and the running countdown but keeps
    // the consent.
    QTest::mouseClick(page->findChild<QAbstractButton*>(u"login-business-tab-garment"_s), Qt::LeftButton);
    EXPECT_EQ(tabs, std::vector { LoginBusinessTab::Garment });
    auto next = inputs();
    next.businessTab = LoginBusinessTab::Garment;
    page->setInputs(next);
    EXPECT_TRUE(page->accountField()->text().isEmpty());
    EXPECT_EQ(page->sendCaptchaButton()->text(), u"发送验证码"_s);
    EXPECT_TRUE(page->consentBox()->isChecked());
}

TEST_F(LoginPageTest, TakeoverDeclinedAndConfirmed)
{
    auto root = window(1000);
    std::vector<bool> forced;
    auto in = inputs();
    // With no business tabs and a passwordLogin callback, the page asks for an account and a
    // password, so the secret field hides its text.
    in.businessTab.reset();
    in.businessTabs.clear();
    in.providerCode = BusinessProviderCode::Birch;
    in.passwordLogin = [&forced](QString, QString, bool force) -> Task<BusinessLoginOutcome> {
        forced.push_back(force);
        // The final `true` is what sets this refusal apart: it leads to a takeover question,
        // whereas the 401 without it in OtherFailuresAndTheSpinner is shown as an error text.
        if (!force)
            throw BusinessAuthException(BusinessAuthErrorKind::Unauthorized, u"该账号已在其他设备登录"_s, 401, true);
        co_return BusinessLoginOutcome(CrmBusinessLoginOutcome(test::v2Login(test::kStaffMeJson)));
    };
    page->setInputs(in);
    EXPECT_EQ(page->secretField()->echoMode(), QLineEdit::Password);
    QTest::keyClicks(page->accountField(), u"birch"_s);
    QTest::keyClicks(page->secretField(), u"pw"_s);
    page->consentBox()->click();

    for (const bool confirm : { false, true }) {
        QTest::keyClick(page->secretField(), Qt::Key_Return);
        ConfirmDialog* dialog = nullptr;
        // The predicate also stores the dialog it finds, so the pointer is set once the wait
        // succeeds.
        ASSERT_TRUE(test::runUntil([&] { return (dialog = root->window()->findChild<ConfirmDialog*>()) != nullptr; }));
        // The cast gives both branches of the conditional a common type, QWidget*.
        QTest::mouseClick(confirm ? static_cast<QWidget*>(dialog->confirmButton()) : dialog->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(test::runUntil([&] { return !page->model()->isLoggingIn(); }));
        // Lets events left by the closed dialog run before the next round searches for a dialog
        // again.
        test::drainEvents();
    }
    // The declined round makes one unforced call. The confirmed round starts unforced again,
    // because the earlier answer is not remembered, and then repeats with force. Only that last
    // call logs in.
    EXPECT_EQ(forced, (std::vector { false, false, true }));
    EXPECT_EQ(successes, 1);
}

TEST_F(LoginPageTest, LegalLinksOpenTheBrowserAndReportFailures)
{
    auto root = window(1000);
    auto* agreement = page->findChild<QLabel*>(u"login-service-agreement"_s);
    ASSERT_NE(agreement, nullptr);
    // Emitting the signal stands in for a click on the link. The page opens its own address, not
    // the "doc" carried by the signal.
    Q_EMIT agreement->linkActivated(u"doc"_s);
    ASSERT_TRUE(test::runUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0].toString(), u"https://docs.orbel.example/crm/privacy/1.1.0/pelicanServiceAgreement.html"_s);
    EXPECT_TRUE(snackText().isEmpty());

    // A browser that answers false and one that throws must end in the same message.
    for (const bool throws : { false, true }) {
        launchAnswer = false;
        launchThrows = throws;
        Q_EMIT page->findChild<QLabel*>(u"login-privacy-policy"_s)->linkActivated(u"doc"_s);
        ASSERT_TRUE(test::runUntil([&] { return snackText() == u"网页无法打开，请稍后重试"_s; }));
        // Without hiding it, the second round's wait would be met at once by the first round's
        // message.
        SnackBarHost::of(page)->controller()->hideCurrent();
    }
    EXPECT_EQ(opened.back().path(), u"/crm/privacy/1.2.0/pelicanPrivacy.html"_s);
}

TEST_F(LoginPageTest, OtherFailuresAndTheSpinner)
{
    // An empty `failure` lets the request succeed. `hostFails` then makes onLoginSuccess throw,
    // which covers a login the server accepts and the host refuses. Plain exceptions get the
    // general network text, while a BusinessAuthException shows its own message.
    struct Case {
        const char* name;
        bool send;
        std::exception_ptr failure;
        bool hostFails;
        QString shown;
    };
    const std::vector<Case> cases {
        { "login network", false, std::make_exception_ptr(std::runtime_error("reset")), false,
            u"网络异常，请检查网络后重试"_s },
        { "login refused", false,
            std::make_exception_ptr(BusinessAuthException(BusinessAuthErrorKind::Unauthorized, u"验证码错误"_s, 401)),
            false, u"验证码错误"_s },
        { "host refuses", false, {}, true, u"账号已停用"_s },
        { "send network", true, std::make_exception_ptr(std::runtime_error("reset")), false,
            u"网络异常，请检查网络后重试"_s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> root;
        auto held = heldPage(root, [&](BusinessLoginOutcome) -> Task<> {
            ++successes;
            if (c.hostFails)
                throw BusinessAuthException(BusinessAuthErrorKind::Unavailable, u"账号已停用"_s);
            co_return;
        });
        if (c.send) {
            QTest::mouseClick(page->sendCaptchaButton(), Qt::LeftButton);
            // Checked with no event pumping in between, so the label has to change within the
            // click itself.
            EXPECT_EQ(page->sendCaptchaButton()->text(), u"发送中…"_s);
        } else {
            QTest::mouseClick(page->loginButton(), Qt::LeftButton);
            test::drainEvents();
            EXPECT_TRUE(page->loginSpinner()->isVisible());
            EXPECT_TRUE(page->loginButton()->text().isEmpty());
            // The visible text is gone while the spinner turns, so the accessible name has to keep
            // saying what the button does.
            EXPECT_EQ(page->loginButton()->accessibleName(), u"登录"_s);
            // The white spinner turns on the dark fill, not on the pale disabled grey.
            EXPECT_FALSE(page->loginButton()->isEnabled());
            // Samples the painted button a sixth of the way across at half height, clear of the
            // outer edge. The position is a fraction of the image, so it also fits screens with a
            // higher pixel ratio.
            const QImage face = page->loginButton()->grab().toImage();
            EXPECT_EQ(
                face.pixelColor(face.width() / 6, face.height() / 2), theme().desktop.filledGround);
        }
        if (c.failure)
            held->gate.fail(c.failure);
        else
            held->gate.complete();
        ASSERT_TRUE(test::runUntil([&] { return page->errorLabel()->isVisible(); }));
        EXPECT_EQ(page->errorLabel()->text(), c.shown);
        EXPECT_FALSE(page->loginSpinner()->isVisible());
        EXPECT_FALSE(page->model()->isBusy());
        // A failed send must not start the countdown, or the user would have to wait before trying
        // again.
        EXPECT_EQ(page->model()->countdown(), 0);
    }
}

TEST_F(LoginPageTest, AnswersAfterCloseChangeNothing)
{
    for (const bool send : { false, true }) {
        SCOPED_TRACE(send);
        std::unique_ptr<QWidget> root;
        auto held = heldPage(root);
        QTest::mouseClick(send ? page->sendCaptchaButton() : page->loginButton(), Qt::LeftButton);
        // The request must be in flight before the window goes. Otherwise the test would close an
        // idle page and the late answer would have nobody to reach.
        ASSERT_TRUE(test::runUntil([&] { return held->sends + held->logins == 1; }));
        root.reset();
        page = nullptr;
        // The test's own pointer keeps the client and its gate alive after the page is destroyed,
        // so the pending call can still be answered.
        held->gate.complete();
        test::drainEvents();
        // Goes past a full 60 second countdown, so a timer started by the late answer would have
        // run by now.
        clock.advance(61'000);
        EXPECT_EQ(successes, 0);
    }
}

TEST_F(LoginPageTest, Gallery)
{
    const QString dir = qEnvironmentVariable("PELICAN_GALLERY_DIR");
    // The picture is always grabbed and checked, but written only when the directory variable is
    // set. Events are drained first so that the picture shows the settled state.
    const auto save = [&](QWidget& widget, const QString& name) {
        test::drainEvents();
        const QImage image = widget.grab().toImage();
        ASSERT_FALSE(image.isNull());
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            EXPECT_TRUE(image.save(QDir(dir).filePath(name + u".png"_s)));
        }
    };
    {
        auto root = window(1100);
        save(*root, u"login_desktop_empty"_s);
        QTest::keyClicks(page->accountField(), u"13800138000"_s);
        page->consentBox()->click();
        QTest::mouseClick(page->sendCaptchaButton(), Qt::LeftButton);
        test::runUntil([&] { return page->model()->countdown() == 60; });
        save(*root, u"login_desktop_countdown"_s);
    }
    {
        std::unique_ptr<QWidget> root;
        auto held = heldPage(root);
        QTest::mouseClick(page->loginButton(), Qt::LeftButton);
        save(*root, u"login_desktop_signing_in"_s);
        // Settles the login while the window still exists, so no call is left pending when the
        // block ends.
        held->gate.complete();
        test::runUntil([&] { return !page->model()->isBusy(); });
    }
    {
        auto root = window(420);
        QTest::keyClicks(page->accountField(), u"138001"_s);
        save(*root, u"login_mobile"_s);
    }
}

} // namespace
} // namespace pelican
