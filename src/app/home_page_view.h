#pragma once

#include "assembly/home_screen_choice.h"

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
class ImFileActionsPlatform;
class ImPickerPlatform;
struct DesktopAssistantShellInputs;
class HomePage;
class LoginPage;
class Session;
class ShellOrganization;
class ShellWorkbench;
class WindowLifecycleEvents;
class WindowServicesScope;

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
    void lendPictures();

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
    /// The hooks' platforms the pickers and file actions above were made over.
    std::shared_ptr<ImPickerPlatform> m_pickersPlatform;
    std::shared_ptr<ImFileActionsPlatform> m_fileActionsPlatform;
    std::unique_ptr<ImClipboard> m_clipboard;
    std::unique_ptr<ImFileActions> m_fileActions;
    /// Outlives the shells it lends its page to.
    std::unique_ptr<ShellWorkbench> m_workbench;
    std::unique_ptr<ShellOrganization> m_organization;
    bool m_built = false;
    /// Where the page's pictures are lent: the scope on the window the view is in.
    QPointer<WindowServicesScope> m_lentPictures;
};

} // namespace pelican
