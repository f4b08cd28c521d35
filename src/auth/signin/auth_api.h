#pragma once

#include "auth/signin/auth_exception.h"
#include "auth/identity/login_result.h"
#include "core/json.h"
#include "core/task.h"

#include <QString>

#include <memory>
#include <optional>

namespace pelican {

class HttpClient;
class RequestScope;

/// The CRM sign-in endpoints served beside the agent hub: "/auth/send-captcha" and
/// "/auth/login", JSON bodies with "contract_version" 2. Every failure is an `AuthException`
/// whose Chinese text is shown as it is; texts never carry the mobile number or the code.
/// Each call is limited to 30 s as a whole. Destroying the client aborts its calls. UI thread
/// only.
class AuthApi {
public:
    static constexpr qint64 kTimeoutMs = 30000;
    static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

    /// `baseUrl`: the hub's HTTP(S) base (`HubConfig::authBaseFrom` of its WebSocket address);
    /// paths are appended as text. A request for `appReviewMobile` also carries
    /// "login_mode": "APP_REVIEW". Without `http` the client makes its own.
    AuthApi(QString baseUrl, QString appReviewMobile, std::shared_ptr<HttpClient> http = nullptr);
    /// Over the build's agent hub and app-review number.
    static std::unique_ptr<AuthApi> fromBuildSettings();
    ~AuthApi();
    AuthApi(const AuthApi&) = delete;
    AuthApi& operator=(const AuthApi&) = delete;

    const QString& baseUrl() const { return m_baseUrl; }
    /// The hub address of hub credentials in an answer: "wss" for an https base, "ws" for http
    /// (others kept), the base's host and explicit port, path "/ws". Throws `FormatError` for a
    /// base that is no URI.
    static QString hubUrlFor(const QString& baseUrl);

    /// Asks for an SMS code; whatever a 2xx answer holds (JSON or empty) is ignored.
    Task<> sendCaptcha(QString mobile);
    /// Exchanges number and code for a current-shape or team `LoginResult`; an answer that is
    /// neither fails with status 502.
    Task<LoginResult> login(QString mobile, QString captcha);

private:
    Json bodyFor(const QString& mobile) const;
    /// The answer's JSON object; none for an empty 2xx body or one that is not an object.
    Task<std::optional<Json>> post(QString path, Json body, AuthEndpoint endpoint);

    QString m_baseUrl;
    QString m_appReviewMobile;
    std::shared_ptr<HttpClient> m_http;
    std::unique_ptr<RequestScope> m_requests;
};

} // namespace pelican
