#pragma once

#include "auth/signin/business_auth_client.h"

#include <memory>

namespace pelican {

class BusinessAuthException;
class SableConfcApi;
class SableConfcException;

/// Sable sign-in with mobile number and SMS code at the user centre.
class SableBusinessAuthClient final : public BusinessAuthClient {
public:
    explicit SableBusinessAuthClient(std::shared_ptr<SableConfcApi> api);

    /// A number that is not "1" and ten digits fails before any request.
    Task<> sendCaptcha(QString mobile) override;
    /// A `SableBusinessLoginOutcome` with the account sets to choose from, if any.
    Task<BusinessLoginOutcome> login(QString mobile, QString captcha) override;
    /// The outcome of one of `outcome`'s account sets ("请选择有效账套" for any other, no
    /// request); it carries no account sets.
    Task<SableBusinessLoginOutcome> selectTenant(
        SableBusinessLoginOutcome outcome, SableAccessibleTenant tenant);

    /// The kind of the same name, the code as status, the fixed text of the kind.
    static BusinessAuthException mapFailure(const SableConfcException& error);

private:
    std::shared_ptr<SableConfcApi> m_api;
};

} // namespace pelican
