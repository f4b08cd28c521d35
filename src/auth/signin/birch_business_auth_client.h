#pragma once

#include "auth/signin/business_auth_client.h"

#include <memory>

namespace pelican {

class BirchSimApi;
class BirchSimException;
class BusinessAuthException;

/// Birch sign-in with account and password; a session on another device can be taken over.
class BirchBusinessAuthClient final : public BusinessAuthClient {
public:
    explicit BirchBusinessAuthClient(std::shared_ptr<BirchSimApi> api);

    /// Always `invalidInput` without a request: Birch signs in with a password.
    Task<> sendCaptcha(QString mobile) override;
    /// `loginWithPassword(mobile, captcha)` without force.
    Task<BusinessLoginOutcome> login(QString mobile, QString captcha) override;
    /// A conflicting session fails as `unauthorized` with `sessionConflict`; calling again
    /// with `force` takes it over.
    Task<BusinessLoginOutcome> loginWithPassword(
        QString account, QString password, bool force = false);

    /// Text and status kept; a session conflict becomes `unauthorized` with the flag set.
    static BusinessAuthException mapFailure(const BirchSimException& error);

private:
    std::shared_ptr<BirchSimApi> m_api;
};

} // namespace pelican
