#pragma once

#include "state/identity/login_page_model.h"
#include "ui/signin/legal_documents.h"

#include <QLineEdit>
#include <QWidget>

#include <vector>

class QCheckBox;
class QLabel;
class QScrollArea;
class QStackedLayout;

namespace pelican {

class BusySpinner;
class StyledButton;

/// The mobile number field: reformats each edit as 3-4-4 digits and leaves the text alone
/// while an input method is composing.
class PhoneNumberLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit PhoneNumberLineEdit(QWidget* parent = nullptr);
    bool isComposing() const { return m_composing; }
    void setFormatting(bool on) { m_formatting = on; }

protected:
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void reformat();

    QString m_before;
    bool m_composing = false;
    bool m_formatting = true;
};

/// The sign-in screen over `LoginPageModel`: the desktop layout (brand sidebar and form) from
/// 900 px on Windows and macOS, else the mobile layout in a frosted panel. Enter in the secret
/// field signs in; the consent reminder and failures of opening a document go to the window's
/// snack bar.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDesktopMinWidth = 900;

    explicit LoginPage(LoginPageInputs inputs, ExternalUrlLauncher launcher = systemUrlLauncher(),
        QWidget* parent = nullptr);
    ~LoginPage() override;

    LoginPageModel* model() const { return m_model; }
    void setInputs(LoginPageInputs inputs);
    bool usesDesktopLayout() const { return m_desktop; }

    QLineEdit* accountField() const { return m_account; }
    QLineEdit* secretField() const { return m_secret; }
    StyledButton* sendCaptchaButton() const { return m_send; }
    StyledButton* loginButton() const { return m_login; }
    /// Shown in place of the login button's text while signing in.
    BusySpinner* loginSpinner() const { return m_loginSpinner; }
    QCheckBox* consentBox() const { return m_consent; }
    QLabel* errorLabel() const { return m_error; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildForm(QWidget* parent);
    void buildMobilePage();
    void chooseLayout();
    void useLayout(bool desktop);
    void sync();
    void submitLogin();

    LoginPageModel* m_model;
    ExternalUrlLauncher m_launcher;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_desktopPage = nullptr;
    QWidget* m_mobilePage = nullptr;
    QWidget* m_form = nullptr;
    QWidget* m_desktopSlot = nullptr;
    QScrollArea* m_contentScroll = nullptr;
    QWidget* m_mobileSlot = nullptr;
    QLabel* m_subtitleDesktop = nullptr;
    QLabel* m_subtitleMobile = nullptr;
    QWidget* m_selector = nullptr;
    std::vector<StyledButton*> m_segments;
    QString m_segmentKey = QStringLiteral("-");
    QLineEdit* m_account = nullptr;
    QLineEdit* m_secret = nullptr;
    StyledButton* m_eye = nullptr;
    StyledButton* m_send = nullptr;
    StyledButton* m_login = nullptr;
    BusySpinner* m_loginSpinner = nullptr;
    QCheckBox* m_consent = nullptr;
    QLabel* m_error = nullptr;
    bool m_desktop = false;
    bool m_layoutChosen = false;
    bool m_syncing = false;
};

} // namespace pelican
