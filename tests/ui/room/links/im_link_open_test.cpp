/*
 * Checks where an opened link ends up: in the external browser, on an in-app page or at a refusal
 * dialog. The tests pass openImLink fake openers that count or record their calls, so no real
 * browser starts. The outcome is read from the awaited result together with those counters.
 * Platform, scheme and signed-in user are varied to reach the different branches.
 */
#include "core/spawn.h"
#include "protocol/identity/beacon_login_link_policy.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/style/target_platform.h"
#include "ui/room/links/im_link_open.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

ImLinkPresentation linkOf(const QString& text)
{
    // The result is dereferenced unchecked, so the text must be a link that tryParse accepts.
    return *ImLinkPresentation::tryParse(text);
}

TEST(OpenImLinkTest, OnTheDesktopTheBrowserTakesEveryLinkAndAPassedOpenerIsNeverCalled)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    QList<QUrl> launched;
    int offered = 0;
    auto launcherAnswering = [&](bool answer) {
        // The answer is captured by value because the parameter is gone once this factory returns,
        // while the list is shared by every launcher it makes.
        return [&launched, answer](QUrl url) -> Task<bool> {
            launched.append(url);
            co_return answer;
        };
    };
    const ImLinkDesktopOpener desktop = [&offered](ImLinkPresentation) -> Task<bool> {
        ++offered;
        co_return true;
    };
    const auto link = linkOf(QStringLiteral("https://example.com/x"));
    // The browser's answer is the result, with or without a desktop opener.
    EXPECT_TRUE(test::await(openImLink(&window, link, std::nullopt, desktop, { launcherAnswering(true), {} })));
    EXPECT_FALSE(test::await(openImLink(&window, link, std::nullopt, desktop, { launcherAnswering(false), {} })));
    EXPECT_TRUE(test::await(openImLink(&window, link, std::nullopt, {}, { launcherAnswering(true), {} })));
    ASSERT_EQ(launched.size(), 3);
    EXPECT_EQ(launched.front().toString(), u"https://example.com/x"_s);
    EXPECT_EQ(offered, 0);

    // The exception has to reach the caller and not turn into a false result. The unreachable
    // co_return makes the lambda a coroutine.
    ImLinkOpenOptions throwing { [](QUrl) -> Task<bool> {
                                    throw std::runtime_error("no handler");
                                    co_return true;
                                },
        {} };
    EXPECT_THROW(test::await(openImLink(&window, link, std::nullopt, desktop, throwing)), std::runtime_error);
    EXPECT_EQ(imLinkOpenTargetFor(link, TargetPlatform::Windows), ImLinkOpenTarget::ExternalBrowser);
    EXPECT_EQ(imLinkOpenTargetFor(link, TargetPlatform::Android), ImLinkOpenTarget::InAppWebView);
    // Plain http goes to the external browser even on a mobile platform.
    EXPECT_EQ(imLinkOpenTargetFor(linkOf(QStringLiteral("http://example.com")), TargetPlatform::IOS),
        ImLinkOpenTarget::ExternalBrowser);
}

TEST(OpenImLinkTest, MobileHttpsOpensInAppWhenAPageIsAvailable)
{
    QWidget window;
    // Makes the window count as Android whatever system the test runs on.
    TargetPlatformScope scope(TargetPlatform::Android, &window);
    window.show();
    int inApp = 0, launched = 0;
    ImLinkOpenOptions options { [&](QUrl) -> Task<bool> {
                                   ++launched;
                                   co_return true;
                               },
        [&](QWidget*, ImLinkPresentation) -> Task<> {
            ++inApp;
            co_return;
        } };
    EXPECT_TRUE(test::await(openImLink(&window, linkOf(QStringLiteral("https://m.example")), std::nullopt, {}, options)));
    // The same options serve both calls: https raises inApp to 1, and http raises launched to 1.
    EXPECT_TRUE(test::await(openImLink(&window, linkOf(QStringLiteral("http://m.example")), std::nullopt, {}, options)));
    EXPECT_EQ(inApp, 1);
    EXPECT_EQ(launched, 1);
}

TEST(OpenImLinkTest, SomeoneElsesLoginLinkIsRefusedWithADialog)
{
    // The host is part of the link below, so without one there is no login link to test.
    if (beaconWebHost().isEmpty())
        GTEST_SKIP() << "no Beacon web host in this build";
    QWidget window;
    window.resize(500, 400);
    window.show();
    int launched = 0;
    ImLinkOpenOptions options { [&](QUrl) -> Task<bool> {
                                   ++launched;
                                   co_return true;
                               },
        {} };
    // The link is meant for user 42 and is opened as user 7, and this mismatch triggers the
    // refusal.
    const auto link = linkOf(QStringLiteral("https://") + beaconWebHost() + QStringLiteral("/login?for=42"));
    bool done = false, result = false;
    // The call finishes when the dialog is answered, so it is spawned and reports through the two
    // pointers. Until the click, done stays false.
    spawn([](Task<bool> t, bool* d, bool* r) -> Task<> {
        *r = co_await std::move(t);
        *d = true;
    }(openImLink(&window, link, QStringLiteral("7"), {}, options), &done, &result));
    test::drainEvents();
    auto* ok = window.window()->findChild<StyledButton*>(QStringLiteral("im-link-refusal-ok"));
    ASSERT_NE(ok, nullptr);
    auto* text = window.window()->findChild<QWidget*>(QStringLiteral("im-link-refusal"))->findChild<QLabel*>();
    EXPECT_EQ(text->text(), u"这不是你的登录链接"_s);
    EXPECT_FALSE(done);
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    // A refused link counts as handled: the result is true although nothing was launched.
    EXPECT_TRUE(result);
    EXPECT_EQ(launched, 0);
}

} // namespace
} // namespace pelican
