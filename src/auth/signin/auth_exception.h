#pragma once

#include "core/errors.h"

#include <QString>

namespace pelican {

/// The agent-hub sign-in call that failed (only the text of HTTP 401 depends on it).
enum class AuthEndpoint {
    SendCaptcha,
    Login,
};

/// A failed agent-hub sign-in call, with the text shown to the person as it is.
class AuthException : public DomainException {
public:
    /// `statusCode`: the HTTP status; 0 when no usable answer arrived; 502 when a 2xx answer
    /// could not be read as a login.
    AuthException(int statusCode, QString message);

    int statusCode() const { return m_statusCode; }

    /// "AuthException(401): 验证码不正确或已过期".
    QString toString() const override;

private:
    int m_statusCode;
};

} // namespace pelican
