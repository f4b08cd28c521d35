#pragma once

#include "auth/identity/business_provider_code.h"
#include "auth/identity/me.h"

#include <QPointer>

#include <optional>

class QWidget;

namespace pelican {

class HomePage;
class DesktopOrganizationPage;
class SduiPage;
class ShellLazyPage;
struct DesktopAssistantShellInputs;
struct HomePageViewHooks;

/// The screens the home page's features open over `context`: the workbench's native meeting
/// pages and the person pickers of new conversations and of groups from a direct chat.
void fillFeatureViewHooks(HomePageViewHooks& hooks, QWidget* context);

/// Sets the messages-area inputs of the desktop shell from the home page: the running IM
/// session's workspace, rows, stores and clients, the feature actions behind the list's menus
/// and the people search, and what the messages pane's room pages are made with (the timeline's
/// openers, the message actions and the composer). Every IM input is set, so a rebuild of the
/// shell may call it on the inputs it already has.
void fillShellImInputs(DesktopAssistantShellInputs& in, HomePage& page);

/// Whether the shell offers the workbench: the CRM runtime, a workbench client and the apps
/// tab among the signed-in person's app tabs.
bool shellOffersWorkbench(std::optional<BusinessProviderCode> provider, const std::optional<Me>& me, bool hasClient);

/// The desktop shell's workbench page: the workbench home "wb.home" over the home page's
/// workbench client. The shell is lent a holder; the page view in it is made the first time the
/// shell shows it and kept from then on, and a new workbench client starts a new one. Belongs to
/// the home page's view and outlives the shells it lends the holder to.
class ShellWorkbench {
public:
    ShellWorkbench() = default;
    ~ShellWorkbench();
    ShellWorkbench(const ShellWorkbench&) = delete;
    ShellWorkbench& operator=(const ShellWorkbench&) = delete;

    /// Sets `workbenchPage` (none while the workbench is not offered) and the pending to-do
    /// count of the workbench home.
    void fill(DesktopAssistantShellInputs& in, HomePage& page);
    /// Lets the page go (the shell is gone): a later `fill` starts afresh.
    void clear();
    /// What the shell hosts; null while not offered.
    QWidget* holder() const;
    /// The page view; null until the shell first showed the holder.
    SduiPage* page() const;

private:
    QPointer<ShellLazyPage> m_holder;
    const void* m_client = nullptr;
};

/// The desktop shell's organisation page over the identity API's directory, offered while the
/// signed-in session has an app session and may start conversations with people; a person
/// opens the direct chat in the messages area. Lent to the shells like the workbench page, made
/// on the first show, and made afresh for a new identity.
class ShellOrganization {
public:
    ShellOrganization() = default;
    ~ShellOrganization();
    ShellOrganization(const ShellOrganization&) = delete;
    ShellOrganization& operator=(const ShellOrganization&) = delete;

    /// Sets `organizationPage` (none while it is not offered).
    void fill(DesktopAssistantShellInputs& in, HomePage& page);
    void clear();
    QWidget* holder() const;
    /// Null until the shell first showed the holder.
    DesktopOrganizationPage* page() const;

private:
    QPointer<ShellLazyPage> m_holder;
    std::optional<quint64> m_epoch;
};

} // namespace pelican
