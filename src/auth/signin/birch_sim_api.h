#pragma once

#include "auth/identity/birch_business_session.h"
#include "core/json.h"
#include "core/task.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace pelican {

class HttpClient;
class RequestScope;

/// Status and strictly decoded body of one Birch answer.
struct BirchHttpResponse {
    int statusCode = 0;
    QString body;
};

/// JSON posts to the Birch API: content type "application/json; charset=utf-8", "accept:
/// application/json", at most 20 s to connect, 45 s for the whole exchange and 30 s for the
/// body once it has begun, at most 1 MiB whatever the status. Transport failures
/// (`HttpException`, `FormatError` for a body that is not UTF-8 or too long) pass through.
/// Destroying the transport aborts its posts.
class IoBirchJsonTransport {
public:
    static constexpr qint64 kConnectTimeoutMs = 20000;
    static constexpr qint64 kOverallTimeoutMs = 45000;
    static constexpr qint64 kBodyTimeoutMs = 30000;
    static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

    explicit IoBirchJsonTransport(std::shared_ptr<HttpClient> http = nullptr);
    ~IoBirchJsonTransport();
    IoBirchJsonTransport(const IoBirchJsonTransport&) = delete;
    IoBirchJsonTransport& operator=(const IoBirchJsonTransport&) = delete;

    Task<BirchHttpResponse> postJson(QUrl uri, Json body);

private:
    std::shared_ptr<HttpClient> m_http;
    std::unique_ptr<RequestScope> m_requests;
};

/// The Birch account login ("/api/sim/login"). Every failure is a `BirchSimException` whose
/// text is shown to the person; the password never appears in a text.
class BirchSimApi {
public:
    /// `apiBaseUrl`: the Birch API; `erpBaseUrl`: the ERP server sent with every login.
    BirchSimApi(QString apiBaseUrl, QString erpBaseUrl,
        std::shared_ptr<IoBirchJsonTransport> transport = nullptr);

    /// A session, or `SessionConflict` (409) when the account is signed in elsewhere and
    /// `force` was not given.
    Task<BirchBusinessSession> login(QString account, QString password, bool force = false);

private:
    QString m_apiBaseUrl;
    QString m_erpBaseUrl;
    std::shared_ptr<IoBirchJsonTransport> m_transport;
};

} // namespace pelican
