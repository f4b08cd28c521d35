/*
 * Picks the home page's single screen and the text of its messages area from plain values, keeping
 * no state. The screen choice is a chain of early returns, so moving a test changes which screen
 * wins. The transition check sits in the middle, and the sign-in and shell rules below it rely on
 * it having passed.
 */
#include "assembly/home_screen_choice.h"

namespace pelican {

bool shouldShowIdentityTransitionLoading(const std::optional<QString>& assistantPrincipal,
    bool signedIn, bool identityResolved, const std::optional<QString>& namespacePrincipal)
{
    if (!signedIn)
        return !identityResolved;
    // A missing principal counts as a transition. Comparing the optionals directly would let two
    // empty ones pass as equal.
    return !namespacePrincipal || !assistantPrincipal || *namespacePrincipal != *assistantPrincipal;
}

HomeScreen chooseHomeScreen(const HomeScreenState& s)
{
    if (s.configurationError)
        return HomeScreen::ConfigurationError;
    if (!s.providerSelected)
        return HomeScreen::Loading;
    // Tested before the transition check, so these pages show even while no identity is resolved.
    // Other phases fall through to the rules below.
    if (s.garmentEnabled && s.tab == LoginBusinessTab::Garment) {
        if (s.garmentSelectionPending)
            return HomeScreen::ShopSelection;
        if (s.garmentPhase == GarmentLoginPhase::AwaitingTenant)
            return HomeScreen::TenantSelection;
        if (s.garmentPhase == GarmentLoginPhase::AwaitingEnterprise)
            return HomeScreen::EnterpriseSelection;
    }
    if (shouldShowIdentityTransitionLoading(
            s.assistantPrincipal, s.signedIn, s.identityResolved, s.namespacePrincipal))
        return HomeScreen::Loading;
    if (!s.signedIn) {
        if (!s.hasCurrentLease || !s.hasProviderRegistry)
            return HomeScreen::Loading;
        return HomeScreen::SignIn;
    }
    if (!s.hasAssistantController)
        return HomeScreen::Loading;
    return HomeScreen::Shell;
}

QString messagesUnavailableText(const std::optional<QString>& identityNotice, bool hasAppSession,
    bool crmRuntime, std::optional<bool> meHasIm)
{
    if (identityNotice && !identityNotice->isEmpty())
        return *identityNotice;
    if (!hasAppSession)
        return crmRuntime ? QStringLiteral("消息登录信息不完整，请重新登录。")
                          : QStringLiteral("当前账号尚未接入消息服务。");
    // An unknown value is treated like true, so the last text needs an explicit false.
    if (!meHasIm || *meHasIm)
        return QStringLiteral("消息连接已断开，请重新连接。");
    return QStringLiteral("当前账号暂未开通消息服务。");
}

} // namespace pelican
