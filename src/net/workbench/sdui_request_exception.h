#pragma once

#include "core/errors.h"

#include <QString>

namespace pelican {

/// What went wrong with a workbench request, as the page's error view tells it.
enum class SduiErrorKind { Network, Auth, Server, Parse, Other };

/// Every failure of a workbench request: the HTTP status (0 when no answer came), a code and a
/// ready-to-show Chinese message (`message()`).
class SduiRequestException : public DomainException {
public:
    SduiRequestException(int status, QString code, QString message);

    /// The token provider failed: 401, "no_token".
    static SduiRequestException noToken();
    /// No HTTP answer (connect failure, time-out, broken body): 0, "network".
    static SduiRequestException network();
    /// A success answer whose body is not JSON: the status, "bad_response".
    static SduiRequestException badResponse(int status);

    int status() const { return m_status; }
    const QString& code() const { return m_code; }
    /// Decided in this order: status 0 or code "network" -> network; status 401 or code
    /// "no_token" -> auth; code "bad_response" -> parse; status below 500 -> other; else server.
    SduiErrorKind kind() const;
    /// Network, server and parse failures may pass on their own.
    bool isTransient() const;

    /// "SduiRequestException(<status>/<code>)".
    QString toString() const override;

private:
    int m_status;
    QString m_code;
};

} // namespace pelican
