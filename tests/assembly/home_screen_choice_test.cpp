/*
 * Checks two pure decisions of the home page: which screen a given state leads to, and which text
 * explains that messages are unavailable. The screen cases start from one of two complete states,
 * signed in or signed out, and change only the fields under test before calling chooseHomeScreen.
 * Several cases break more than one condition at once, which pins the order of the rules as well
 * as their results. The text cases pass their arguments directly and share no state.
 */
#include "assembly/home_screen_choice.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Signed in as "p1" with the assistant of "p1" bound: the shell.
HomeScreenState signedInState()
{
    HomeScreenState s;
    s.providerSelected = true;
    s.tab = LoginBusinessTab::Crm;
    s.signedIn = true;
    s.identityResolved = true;
    s.namespacePrincipal = u"p1"_s;
    s.assistantPrincipal = u"p1"_s;
    s.hasCurrentLease = true;
    s.hasProviderRegistry = true;
    s.hasAssistantController = true;
    return s;
}

// Nobody signed in, the bootstrap done: the sign-in page.
HomeScreenState signedOutState()
{
    // The tab and the garment fields keep their defaults here. The garment cases below that expect
    // a selection page rely on them, so a changed default shows up as a failure there.
    HomeScreenState s;
    s.providerSelected = true;
    s.identityResolved = true;
    s.hasCurrentLease = true;
    s.hasProviderRegistry = true;
    return s;
}

TEST(HomeScreenChoiceTest, TheFirstRuleThatAppliesWins)
{
    // Each row names its starting state and a change to it, so a row lists just what differs from
    // a state that already has a known screen.
    const struct {
        const char* name;
        std::function<void(HomeScreenState&)> change;
        bool fromSignedIn;
        HomeScreen expected;
    } cases[] = {
        { "signed in", [](auto&) {}, true, HomeScreen::Shell },
        { "signed out", [](auto&) {}, false, HomeScreen::SignIn },
        { "bad configuration beats all", [](auto& s) { s.configurationError = true; s.providerSelected = false; }, true,
            HomeScreen::ConfigurationError },
        { "nothing selected yet", [](auto& s) { s.providerSelected = false; }, false, HomeScreen::Loading },
        { "shop selection beats a pending enterprise",
            [](auto& s) { s.garmentSelectionPending = true; s.garmentPhase = GarmentLoginPhase::AwaitingEnterprise; },
            false, HomeScreen::ShopSelection },
        { "account sets", [](auto& s) { s.garmentPhase = GarmentLoginPhase::AwaitingTenant; }, false,
            HomeScreen::TenantSelection },
        { "enterprises", [](auto& s) { s.garmentPhase = GarmentLoginPhase::AwaitingEnterprise; }, false,
            HomeScreen::EnterpriseSelection },
        { "the crm tab never shows garment pages",
            [](auto& s) { s.tab = LoginBusinessTab::Crm; s.garmentSelectionPending = true;
                // Both garment conditions are set, so the expected SignIn shows that the tab is
                // checked before either of them.
                s.garmentPhase = GarmentLoginPhase::AwaitingTenant; },
            false, HomeScreen::SignIn },
        { "garment disabled", [](auto& s) { s.garmentEnabled = false; s.garmentSelectionPending = true; }, false,
            HomeScreen::SignIn },
        { "signed out, identity not resolved", [](auto& s) { s.identityResolved = false; }, false, HomeScreen::Loading },
        { "signed out without a lease", [](auto& s) { s.hasCurrentLease = false; }, false, HomeScreen::Loading },
        { "signed out without a registry", [](auto& s) { s.hasProviderRegistry = false; }, false,
            HomeScreen::Loading },
        { "assistant of another principal", [](auto& s) { s.assistantPrincipal = u"p2"_s; }, true,
            HomeScreen::Loading },
        { "no assistant binding principal", [](auto& s) { s.assistantPrincipal.reset(); }, true, HomeScreen::Loading },
        { "no namespace principal", [](auto& s) { s.namespacePrincipal.reset(); }, true, HomeScreen::Loading },
        { "no assistant controller", [](auto& s) { s.hasAssistantController = false; }, true, HomeScreen::Loading },
    };
    // A signed-in state that lacks a matching assistant or namespace principal gives Loading, not
    // SignIn: the user is not asked to sign in again.
    for (const auto& c : cases) {
        HomeScreenState s = c.fromSignedIn ? signedInState() : signedOutState();
        // The state is built anew for each row, so no change leaks into the next one.
        c.change(s);
        EXPECT_EQ(chooseHomeScreen(s), c.expected) << c.name;
    }
}

TEST(HomeScreenChoiceTest, MessagesUnavailableTexts)
{
    // A notice replaces the computed text, even with arguments that give another text in the next
    // check.
    const auto notice = std::optional<QString>(u"消息服务维护中"_s);
    EXPECT_EQ(messagesUnavailableText(notice, false, true, std::nullopt), u"消息服务维护中"_s);
    EXPECT_EQ(messagesUnavailableText(std::nullopt, false, true, std::nullopt), u"消息登录信息不完整，请重新登录。"_s);
    EXPECT_EQ(messagesUnavailableText(std::nullopt, false, false, true), u"当前账号尚未接入消息服务。"_s);
    // With the first flag true, an unknown last argument reads like true. Just an explicit false
    // gives the "not enabled" text, so nullopt must not be collapsed to false.
    EXPECT_EQ(messagesUnavailableText(std::nullopt, true, true, std::nullopt), u"消息连接已断开，请重新连接。"_s);
    EXPECT_EQ(messagesUnavailableText(std::nullopt, true, true, true), u"消息连接已断开，请重新连接。"_s);
    EXPECT_EQ(messagesUnavailableText(std::nullopt, true, true, false), u"当前账号暂未开通消息服务。"_s);
}

} // namespace
} // namespace pelican
