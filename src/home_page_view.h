#pragma once

#include "assembly/home_screen_choice.h"
#include "auth/identity/sable_business_session.h"
#include "core/task.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace pelican {

class AssistantController;
class DesktopAssistantPanel;
class DesktopAssistantShell;
class ImClipboard;
class ImFileActions;
class ImFilePickers;
struct DesktopAssistantShellInputs;
class HomePage;
class LoginPage;
class ShellOrganization;
class ShellWorkbench;
class WindowLifecycleEvents;

/// "应用配置错误": the full screen of a build whose provider configuration cannot be used.
/// Nothing on it can be operated.
class ProviderConfigurationErrorPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxColumnWidth = 420;
    explicit ProviderConfigurationErrorPage(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// "选择黑貂账套": one option per account set in the offered order and "取消"; a tap outside
/// does not close it.
class SableTenantDialog : public QWidget {
    Q_OBJECT
public:
    explicit SableTenantDialog(const QList<SableAccessibleTenant>& tenants, QWidget* parent = nullptr);
    QSize sizeHint() const override;

    /// The chosen set's business unit id; none for "取消".
    static Task<std::optional<qint64>> choose(QWidget* context, QList<SableAccessibleTenant> tenants);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// The home page's screen: exactly one of the screens `HomePage::screen()` names, chosen again
/// on every change. The sign-in page is made anew for each provider runtime lease. Feeds the
/// page's lifecycle handlers from the window and starts the provider bootstrap after its first
/// frame.
class HomePageView : public QWidget {
    Q_OBJECT
public:
    /// `page` must be initialised and outlive the view.
    explicit HomePageView(HomePage* page, QWidget* parent = nullptr);
    ~HomePageView() override;

    HomeScreen shownScreen() const { return m_shown; }
    QWidget* currentScreen() const { return m_screen; }

private:
    void rebuild();
    QWidget* makeScreen(HomeScreen screen);
    void showScreen(QWidget* screen);
    /// The shell's assistant: the panel over the bound controller, made once per controller.
    void applyAssistantInputs(DesktopAssistantShellInputs& in);
    /// The own profile card of the signed-in person.
    void openProfileCard();
    /// The shown shell's panel and controller stay until that shell is gone.
    void retireShellAssistant();

    /// The assistant panel of the shown shell and the controller it reads; both outlive the
    /// shell, the controller the panel.
    struct ShellAssistant {
        std::shared_ptr<AssistantController> controller;
        std::unique_ptr<DesktopAssistantPanel> panel;
        ~ShellAssistant();
    };

    HomePage* m_page;
    HomeScreen m_shown = HomeScreen::Loading;
    std::optional<quint64> m_loginKey;
    QPointer<QWidget> m_screen;
    std::unique_ptr<WindowLifecycleEvents> m_windowEvents;
    std::shared_ptr<ShellAssistant> m_shellAssistant;
    std::shared_ptr<ImFilePickers> m_pickers;
    std::unique_ptr<ImClipboard> m_clipboard;
    std::unique_ptr<ImFileActions> m_fileActions;
    /// Outlives the shells it lends its page to.
    std::unique_ptr<ShellWorkbench> m_workbench;
    std::unique_ptr<ShellOrganization> m_organization;
    bool m_built = false;
};

} // namespace pelican
