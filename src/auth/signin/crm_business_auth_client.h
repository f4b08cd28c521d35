#pragma once

#include "auth/signin/business_auth_client.h"

#include <memory>

namespace pelican {

class AuthApi;
class AuthException;
class BusinessAuthException;

/// CRM sign-in over the agent hub's `AuthApi`.
class CrmBusinessAuthClient final : public BusinessAuthClient {
public:
    explicit CrmBusinessAuthClient(std::shared_ptr<AuthApi> api);

    Task<> sendCaptcha(QString mobile) override;
    /// A result that is no usable login is `badResponse` (502).
    Task<BusinessLoginOutcome> login(QString mobile, QString captcha) override;

    /// Keeps text and status; the kind follows the status.
    static BusinessAuthException mapFailure(const AuthException& error);

private:
    std::shared_ptr<AuthApi> m_api;
};

} // namespace pelican
