#pragma once

#include "auth/signin/garment_login_coordinator.h"
#include "state/identity/login_page_model.h"

#include <QString>

#include <optional>

namespace pelican {

/// The one screen the home page shows.
enum class HomeScreen {
    ConfigurationError,
    Loading,
    ShopSelection,
    TenantSelection,
    EnterpriseSelection,
    SignIn,
    Shell,
};

/// What the choice reads of the identity side, the garment sign-in, the assistant binding and
/// the build configuration on each rebuild.
struct HomeScreenState {
    bool configurationError = false;
    bool providerSelected = false;
    /// The build allows a provider choice and the home page's garment option is on.
    bool garmentEnabled = true;
    LoginBusinessTab tab = LoginBusinessTab::Garment;
    bool garmentSelectionPending = false;
    GarmentLoginPhase garmentPhase = GarmentLoginPhase::Idle;
    /// Somebody is signed in (a provider runtime context exists).
    bool signedIn = false;
    bool identityResolved = false;
    /// The principal of the identity's cache namespace and of the assistant binding.
    std::optional<QString> namespacePrincipal;
    std::optional<QString> assistantPrincipal;
    bool hasCurrentLease = false;
    bool hasProviderRegistry = false;
    bool hasAssistantController = false;
};

/// True while an identity is applied or torn down, so that the shell never shows the assistant
/// of one principal beside the identity of another.
bool shouldShowIdentityTransitionLoading(const std::optional<QString>& assistantPrincipal,
    bool signedIn, bool identityResolved, const std::optional<QString>& namespacePrincipal);

/// The first rule that applies: configuration error, nothing selected, the garment pages (shop
/// selection before account sets before enterprises, on the garment tab only), a transition,
/// the sign-in page, a missing assistant, else the shell.
HomeScreen chooseHomeScreen(const HomeScreenState& state);

/// The messages area's text when IM is not there. `meHasIm` is none while `Me` is unknown.
QString messagesUnavailableText(const std::optional<QString>& identityNotice, bool hasAppSession,
    bool crmRuntime, std::optional<bool> meHasIm);

} // namespace pelican
