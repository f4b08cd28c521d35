#pragma once

#include "auth/identity/business_login_outcome.h"
#include "auth/identity/business_provider_code.h"
#include "auth/signin/business_auth_client.h"
#include "core/clock.h"
#include "core/life_guard.h"
#include "core/required.h"
#include "core/task.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace pelican {

/// The business tabs of the sign-in page, in the order shown.
enum class LoginBusinessTab { Garment, Crm };

/// "桦树 / 黑貂", "CRM".
QString loginBusinessTabLabel(LoginBusinessTab tab);
/// "garment", "crm".
QString loginBusinessTabName(LoginBusinessTab tab);

/// What the host gives the sign-in page. The host makes it only while a provider is chosen
/// under a current lease, so the provider's sign-in client is always there.
struct LoginPageInputs {
    /// Account-and-password sign-in with an optional takeover of a session elsewhere.
    using PasswordLogin = std::function<Task<BusinessLoginOutcome>(QString account, QString password, bool force)>;

    /// Sends the code and signs in off the garment tab, unless `passwordLogin` signs in.
    Required<std::shared_ptr<BusinessAuthClient>> authClient;
    /// Set when `authClient` signs in with a password (`passwordLoginOf`); without it the page
    /// asks for a mobile number and a text-message code.
    PasswordLogin passwordLogin {};
    /// Without it a sign-in off the garment tab ends with the outcome dropped.
    std::function<Task<>(BusinessLoginOutcome)> onLoginSuccess {};
    BusinessProviderCode providerCode = BusinessProviderCode::Crm;
    std::vector<BusinessProviderCode> providerOptions {};
    /// Without it no provider selector is shown.
    std::function<void(BusinessProviderCode)> onProviderSelected {};
    std::optional<LoginBusinessTab> businessTab {};
    std::vector<LoginBusinessTab> businessTabs {};
    /// Without it no business tabs are shown.
    std::function<void(LoginBusinessTab)> onBusinessTabChanged {};
    /// Without it sending a code on the garment tab shows "业务方接口未配置".
    std::function<Task<>(QString mobile)> onSendGarmentCaptcha {};
    /// Without it signing in on the garment tab shows "业务方接口未配置".
    std::function<Task<>(QString mobile, QString code)> onGarmentLogin {};
    std::optional<std::pair<QString, QString>> debugPrefill {};
};

/// The password sign-in of a Birch client; empty for any other client.
LoginPageInputs::PasswordLogin passwordLoginOf(const std::shared_ptr<BusinessAuthClient>& client);

/// What the screen does for the model: the consent reminder, the takeover question and moving
/// the focus to the secret field.
struct LoginPageHooks {
    /// Without it a tap before consent does nothing visible.
    std::function<void()> requestLegalConsent {};
    /// Without it giving consent leaves a shown reminder up.
    std::function<void()> legalConsentGiven {};
    /// The conflict text; answers whether to take the session over. Without it the session
    /// elsewhere is kept and the conflict text shown.
    std::function<Task<bool>(QString message)> confirmTakeover {};
    /// Without it the focus stays where it is after a code is sent.
    std::function<void()> focusSecret {};
};

/// The sign-in page without its widgets: two fields, the consent box, the code countdown and
/// two single-flight operations (sending a code, signing in). Every answer that arrives after
/// `dispose` is dropped. UI thread only.
class LoginPageModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kCountdownSeconds = 60;

    explicit LoginPageModel(LoginPageInputs inputs, LoginPageHooks hooks = {}, QObject* parent = nullptr);
    ~LoginPageModel() override;

    const LoginPageInputs& inputs() const { return m_inputs; }
    /// New inputs from the host; a new tab, provider (without tabs) or sign-in mode empties the form.
    void setInputs(LoginPageInputs inputs);
    void setHooks(LoginPageHooks hooks) { m_hooks = std::move(hooks); }

    const QString& accountText() const { return m_account; }
    const QString& secretText() const { return m_secret; }
    void setAccountText(QString text);
    void setSecretText(QString text);
    int countdown() const { return m_countdown; }
    bool isSendingCaptcha() const { return m_sendingCaptcha; }
    bool isLoggingIn() const { return m_loggingIn; }
    bool isBusy() const { return m_sendingCaptcha || m_loggingIn; }
    const std::optional<QString>& errorText() const { return m_error; }
    bool passwordVisible() const { return m_passwordVisible; }
    void togglePasswordVisible();
    bool legalAccepted() const { return m_legalAccepted; }
    void setLegalAccepted(bool accepted);

    bool usesGarmentLogin() const;
    bool usesPassword() const;
    QString account() const;
    bool mobileValid() const;
    bool canAttemptSendCaptcha() const;
    bool canSendCaptcha() const { return canAttemptSendCaptcha() && m_legalAccepted; }
    bool canAttemptLogin() const;
    bool canLogin() const { return canAttemptLogin() && m_legalAccepted; }
    bool showProviderSelector() const;
    bool showsBusinessTabs() const;
    QString subtitle() const;
    /// "60s后重试", "发送中…" or "发送验证码".
    QString sendCaptchaLabel() const;

    void selectBusinessTab(LoginBusinessTab tab);
    void selectProvider(BusinessProviderCode code);
    /// The send-code button; a task so tests can wait for its end.
    Task<> sendCaptchaTap();
    /// The login button and Enter in the secret field.
    Task<> loginTap();
    /// Stops the countdown; later answers change nothing.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    /// Whether a tap may go on; before consent it shows the reminder instead.
    bool passesConsentGate(bool canAttempt);
    Task<> sendCaptcha();
    Task<> login();
    Task<std::optional<BusinessLoginOutcome>> performLogin(LifeToken life);
    void startCountdown();
    void applyPrefill();
    void fail(const std::exception_ptr& error, bool& busyFlag);

    LoginPageInputs m_inputs;
    LoginPageHooks m_hooks;
    QString m_account;
    QString m_secret;
    int m_countdown = 0;
    Timer m_countdownTimer;
    bool m_sendingCaptcha = false;
    bool m_loggingIn = false;
    std::optional<QString> m_error;
    bool m_passwordVisible = false;
    bool m_legalAccepted = false;
    LifeGuard m_life;
};

} // namespace pelican
