/*
 * Holds the state of the login form and runs its two actions, sending a captcha and logging in. A
 * tap passes the consent gate, then a coroutine sets a busy flag, waits for the garment callbacks,
 * the auth client or the password login, and ends by clearing the flag or showing an error. Which
 * path is taken depends on the inputs, with the garment tab ahead of a password login. A life
 * token, ended by dispose, keeps late answers from touching the model.
 */
#include "state/identity/login_page_model.h"

#include "auth/signin/birch_business_auth_client.h"
#include "auth/signin/business_auth_exception.h"
#include "state/identity/phone_number_formatter.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

const QString kNotConfigured = u"业务方接口未配置"_s;
const QString kNetworkFailure = u"网络异常，请检查网络后重试"_s;

} // namespace

QString loginBusinessTabLabel(LoginBusinessTab tab)
{
    return tab == LoginBusinessTab::Garment ? u"桦树 / 黑貂"_s : u"CRM"_s;
}

QString loginBusinessTabName(LoginBusinessTab tab)
{
    return tab == LoginBusinessTab::Garment ? u"garment"_s : u"crm"_s;
}

// Yields an empty function for any client that is not a Birch one, and usesPassword reads that
// emptiness as captcha login. The closure's shared_ptr keeps the client alive.
LoginPageInputs::PasswordLogin passwordLoginOf(const std::shared_ptr<BusinessAuthClient>& client)
{
    auto birch = std::dynamic_pointer_cast<BirchBusinessAuthClient>(client);
    if (!birch)
        return {};
    return [birch](QString account, QString password, bool force) {
        return birch->loginWithPassword(std::move(account), std::move(password), force);
    };
}

LoginPageModel::LoginPageModel(LoginPageInputs inputs, LoginPageHooks hooks, QObject* parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_hooks(std::move(hooks))
{
    applyPrefill();
}

LoginPageModel::~LoginPageModel() { dispose(); }

void LoginPageModel::dispose()
{
    // Stops the ticks and ends the life token, so a login or captcha request still waiting returns
    // without changing the model.
    m_countdownTimer.cancel();
    m_life.kill();
}

void LoginPageModel::setInputs(LoginPageInputs inputs)
{
    const bool wasPassword = usesPassword();
    const bool tabChanged = inputs.businessTab != m_inputs.businessTab;
    // A provider change counts only when neither the old nor the new inputs have a business tab.
    // Since wasPassword was taken before the move, a switch between password and captcha login is
    // noticed as well and also clears the form.
    const bool providerChanged
        = !inputs.businessTab && !m_inputs.businessTab && inputs.providerCode != m_inputs.providerCode;
    m_inputs = std::move(inputs);
    if (tabChanged || providerChanged || wasPassword != usesPassword()) {
        m_countdownTimer.cancel();
        m_account.clear();
        m_secret.clear();
        m_countdown = 0;
        m_sendingCaptcha = false;
        m_error.reset();
        m_passwordVisible = false;
        applyPrefill();
    }
    Q_EMIT changed();
}

void LoginPageModel::applyPrefill()
{
    if (!m_inputs.debugPrefill)
        return;
    // Only empty fields are filled, so text already typed is kept.
    if (m_account.isEmpty())
        m_account = usesPassword() ? m_inputs.debugPrefill->first
                                   : PhoneNumberFormatter::format(m_inputs.debugPrefill->first);
    if (m_secret.isEmpty())
        m_secret = m_inputs.debugPrefill->second;
}

void LoginPageModel::setAccountText(QString text)
{
    if (text == m_account)
        return;
    m_account = std::move(text);
    Q_EMIT changed();
}

void LoginPageModel::setSecretText(QString text)
{
    if (text == m_secret)
        return;
    m_secret = std::move(text);
    Q_EMIT changed();
}

void LoginPageModel::togglePasswordVisible()
{
    if (m_loggingIn)
        return;
    m_passwordVisible = !m_passwordVisible;
    Q_EMIT changed();
}

void LoginPageModel::setLegalAccepted(bool accepted)
{
    if (isBusy())
        return;
    m_legalAccepted = accepted;
    if (accepted && m_hooks.legalConsentGiven)
        m_hooks.legalConsentGiven();
    Q_EMIT changed();
}

bool LoginPageModel::usesGarmentLogin() const { return m_inputs.businessTab == LoginBusinessTab::Garment; }

bool LoginPageModel::usesPassword() const { return !usesGarmentLogin() && bool(m_inputs.passwordLogin); }

// The value that is validated and sent: the trimmed name for a password login, otherwise the bare
// digits without display formatting.
QString LoginPageModel::account() const
{
    return usesPassword() ? m_account.trimmed() : PhoneNumberFormatter::digits(m_account);
}

bool LoginPageModel::mobileValid() const
{
    const QString value = account();
    return usesPassword() ? !value.isEmpty() : value.size() == PhoneNumberFormatter::kMaxDigits;
}

bool LoginPageModel::canAttemptSendCaptcha() const
{
    return !usesPassword() && mobileValid() && m_countdown == 0 && !isBusy();
}

bool LoginPageModel::canAttemptLogin() const
{
    return mobileValid() && !m_secret.trimmed().isEmpty() && !isBusy();
}

bool LoginPageModel::showsBusinessTabs() const
{
    return m_inputs.businessTab && !m_inputs.businessTabs.empty() && bool(m_inputs.onBusinessTabChanged);
}

bool LoginPageModel::showProviderSelector() const
{
    // Without tabs, a selector needs at least two options, as a single one leaves no choice.
    return showsBusinessTabs() || (m_inputs.providerOptions.size() >= 2 && bool(m_inputs.onProviderSelected));
}

QString LoginPageModel::subtitle() const
{
    if (usesGarmentLogin())
        return u"用用户中心手机号 + 短信验证码登录"_s;
    switch (m_inputs.providerCode) {
    case BusinessProviderCode::Birch:
        return u"用桦树测试环境账号 + 密码登录"_s;
    case BusinessProviderCode::Crm:
        return u"用瓦托手机号 + 短信验证码登录"_s;
    default:
        return u"用"_s + displayName(m_inputs.providerCode) + u"手机号 + 短信验证码登录"_s;
    }
}

QString LoginPageModel::sendCaptchaLabel() const
{
    if (m_countdown >= 1)
        return QString::number(m_countdown) + u"s后重试"_s;
    return m_sendingCaptcha ? u"发送中…"_s : u"发送验证码"_s;
}

void LoginPageModel::selectBusinessTab(LoginBusinessTab tab)
{
    // The model does not switch the tab itself; it reports the choice, and the new tab arrives
    // through setInputs.
    if (isBusy() || tab == m_inputs.businessTab || !m_inputs.onBusinessTabChanged)
        return;
    m_inputs.onBusinessTabChanged(tab);
}

void LoginPageModel::selectProvider(BusinessProviderCode code)
{
    if (isBusy() || code == m_inputs.providerCode || !m_inputs.onProviderSelected)
        return;
    m_inputs.onProviderSelected(code);
}

// Lets a tap through only when the action is possible and the legal terms are accepted. An
// impossible action never asks for consent, and asking for it ends the current tap.
bool LoginPageModel::passesConsentGate(bool canAttempt)
{
    if (!canAttempt)
        return false;
    if (m_legalAccepted)
        return true;
    if (!isBusy() && m_hooks.requestLegalConsent)
        m_hooks.requestLegalConsent();
    return false;
}

Task<> LoginPageModel::sendCaptchaTap()
{
    if (passesConsentGate(canAttemptSendCaptcha()))
        co_await sendCaptcha();
}

Task<> LoginPageModel::loginTap()
{
    if (passesConsentGate(canAttemptLogin()))
        co_await login();
}

// Rethrows the stored exception to sort it by type: a BusinessAuthException shows its own message,
// anything else the network text. busyFlag refers to the member of the action that failed.
void LoginPageModel::fail(const std::exception_ptr& error, bool& busyFlag)
{
    busyFlag = false;
    try {
        std::rethrow_exception(error);
    } catch (const BusinessAuthException& e) {
        m_error = e.message();
    } catch (...) {
        m_error = kNetworkFailure;
    }
    Q_EMIT changed();
}

Task<> LoginPageModel::sendCaptcha()
{
    if (!canSendCaptcha())
        co_return;
    if (m_hooks.focusSecret)
        m_hooks.focusSecret();
    m_sendingCaptcha = true;
    m_error.reset();
    Q_EMIT changed();
    const LifeToken life = m_life.token();
    std::exception_ptr failure;
    try {
        if (usesGarmentLogin()) {
            if (!m_inputs.onSendGarmentCaptcha)
                throw BusinessAuthException(BusinessAuthErrorKind::Unavailable, kNotConfigured);
            co_await m_inputs.onSendGarmentCaptcha(account());
        } else {
            co_await m_inputs.authClient->sendCaptcha(account());
        }
    } catch (...) {
        // Kept until after the life check, because showing the error writes to members.
        failure = std::current_exception();
    }
    if (!life)
        co_return;
    if (failure) {
        fail(failure, m_sendingCaptcha);
        co_return;
    }
    m_sendingCaptcha = false;
    startCountdown();
    Q_EMIT changed();
}

void LoginPageModel::startCountdown()
{
    m_countdownTimer.cancel();
    m_countdown = kCountdownSeconds;
    // Ticks once a second and stops itself at zero: from 2 the first tick shows 1, the second sets
    // 0 and cancels the timer. A count of N thus blocks a new captcha for N seconds.
    m_countdownTimer.startRepeating(1000, [this, life = m_life.token()] {
        if (!life) {
            m_countdownTimer.cancel();
            return;
        }
        if (m_countdown > 1) {
            --m_countdown;
        } else {
            m_countdown = 0;
            m_countdownTimer.cancel();
        }
        Q_EMIT changed();
    });
}

Task<> LoginPageModel::login()
{
    if (!canLogin())
        co_return;
    m_loggingIn = true;
    m_error.reset();
    Q_EMIT changed();
    const LifeToken life = m_life.token();
    std::exception_ptr failure;
    try {
        if (usesGarmentLogin()) {
            if (!m_inputs.onGarmentLogin)
                throw BusinessAuthException(BusinessAuthErrorKind::Unavailable, kNotConfigured);
            co_await m_inputs.onGarmentLogin(account(), m_secret.trimmed());
        } else {
            std::optional<BusinessLoginOutcome> outcome = co_await performLogin(life);
            // An empty outcome means the takeover was not confirmed; performLogin has then already
            // cleared the busy flag and set the error.
            if (!outcome || !life)
                co_return;
            // Copied first, because setInputs may replace m_inputs while the callback is still
            // running.
            const auto onSuccess = m_inputs.onLoginSuccess;
            if (onSuccess)
                co_await onSuccess(std::move(*outcome));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life)
        co_return;
    if (failure) {
        fail(failure, m_loggingIn);
        co_return;
    }
    m_loggingIn = false;
    Q_EMIT changed();
}

// Logs in through the auth client, or by password in up to two tries: first without force, then
// with it if the user agrees to take over a conflicting session.
Task<std::optional<BusinessLoginOutcome>> LoginPageModel::performLogin(LifeToken life)
{
    if (!m_inputs.passwordLogin)
        co_return co_await m_inputs.authClient->login(account(), m_secret.trimmed());
    // The password goes as typed: blanks around it are part of it.
    const auto passwordLogin = m_inputs.passwordLogin;
    // Taken before the first wait, so a forced second try sends the same credentials even if the
    // fields were edited meanwhile.
    const QString accountName = account();
    const QString password = m_secret;
    std::optional<QString> conflict;
    try {
        co_return co_await passwordLogin(accountName, password, false);
    } catch (const BusinessAuthException& e) {
        if (!e.sessionConflict() || !life)
            throw;
        // Only noted here, since C++ does not allow co_await inside a catch handler and the
        // confirmation has to be awaited.
        conflict = e.message();
    }
    bool takeOver = false;
    if (m_hooks.confirmTakeover) {
        const auto confirm = m_hooks.confirmTakeover;
        takeOver = co_await confirm(*conflict);
    }
    // A failure of the forced try is not handled here again; it reaches login, which shows it.
    if (takeOver)
        co_return co_await passwordLogin(accountName, password, true);
    // Reached when the user declines or no confirmation hook is set; the conflict message then
    // becomes the visible error.
    if (life) {
        m_loggingIn = false;
        m_error = conflict;
        Q_EMIT changed();
    }
    co_return std::nullopt;
}

} // namespace pelican
