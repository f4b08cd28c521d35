#pragma once

#include "auth/identity/business_login_outcome.h"
#include "core/task.h"

#include <QString>

namespace pelican {

/// The one sign-in contract of the three business providers. Every expected failure is a
/// `BusinessAuthException` with the text for the person.
class BusinessAuthClient {
public:
    virtual ~BusinessAuthClient();

    /// Asks the provider to send an SMS code.
    virtual Task<> sendCaptcha(QString mobile) = 0;
    /// Signs in with the number (Birch: the account) and the code (Birch: the password).
    virtual Task<BusinessLoginOutcome> login(QString mobile, QString captcha) = 0;
};

} // namespace pelican
