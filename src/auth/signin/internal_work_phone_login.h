#pragma once

#include "auth/identity/login_result.h"
#include "core/completer.h"
#include "core/task.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace pelican {

class HttpClient;
class PhoneSerialSource;
class RequestScope;

/// Signs a registered company work phone in to the CRM provider without an SMS code: the
/// device's serial goes to the CRM identity gateway, which answers with an app session and the
/// employee's identity. Without a serial (always, on a desktop) it signs nobody in and sends
/// nothing. Destroying it aborts its call. UI thread only.
class InternalWorkPhoneLogin {
public:
    /// Limit of the whole post; a post still running then is aborted.
    static constexpr qint64 kTimeoutMs = 15000;
    static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;
    /// The one text of every failure.
    static QString failureText();

    /// `gatewayUrl` is refused at sign-in unless it is one of `allowedGateways`.
    InternalWorkPhoneLogin(QString gatewayUrl, QStringList allowedGateways,
        std::shared_ptr<PhoneSerialSource> serials, std::shared_ptr<HttpClient> http = nullptr);
    /// The build's gateways and the desktop's serial source (none).
    static std::unique_ptr<InternalWorkPhoneLogin> forDesktop();
    ~InternalWorkPhoneLogin();
    InternalWorkPhoneLogin(const InternalWorkPhoneLogin&) = delete;
    InternalWorkPhoneLogin& operator=(const InternalWorkPhoneLogin&) = delete;

    /// The device serial or none. The first call starts the detection; later calls share it.
    Task<std::optional<QString>> phoneSn();
    /// The signed-in staff member, none without a serial. Fails with `BusinessAuthException`
    /// of kind `unavailable` and `failureText()` for every cause (gateway not allowed, network,
    /// time-out, status, code, malformed answer, an identity that is not staff).
    Task<std::optional<LoginResult>> login();

private:
    QString m_gatewayUrl;
    QStringList m_allowedGateways;
    std::shared_ptr<PhoneSerialSource> m_serials;
    std::shared_ptr<HttpClient> m_http;
    std::unique_ptr<RequestScope> m_requests;
    std::optional<SharedFuture<std::optional<QString>>> m_serial;
};

} // namespace pelican
